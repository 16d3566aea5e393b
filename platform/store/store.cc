// store.cc -- the data folder's store or the shared one.
#include "platform/store/store.h"

#include <mutex>
#include <regex>

#include "platform/store/pg_accounts.h"
#include "platform/store/pg_connection.h"
#include "platform/store/pg_data_file.h"
#include "platform/store/pg_failures.h"
#include "platform/store/pg_recordings.h"
#include "platform/store/pg_schema.h"

namespace pilo::store {

namespace {

// Failed logins are kept this long in the store: past any window the
// settings allow (fail-window-min at most a day).
constexpr std::chrono::hours kFailuresKept{25};

}  // namespace

std::string store_address(const std::string &conninfo) {
  // postgresql://user:secret@host/db, and password=secret in key=value words.
  std::string out = std::regex_replace(conninfo, std::regex("(://[^:/@]*):[^@]*@"), "$1:***@");
  return std::regex_replace(out, std::regex("password\\s*=\\s*('[^']*'|\\S+)"), "password=***");
}

std::unique_ptr<Store> Store::open(const std::string &setting, const std::filesystem::path &data,
                                   std::string *error) {
  std::unique_ptr<Store> s(new Store());
  if (setting.empty() || setting == kSqlite) {
    const std::filesystem::path db = data / "pilohost.db";
    std::string why;
    s->accounts_ = accounts::AccountStore::open(db, &why);
    if (!s->accounts_) {
      *error = db.string() + ": " + why;
      return nullptr;
    }
    s->where_ = db.string();
    return s;
  }
  s->shared_ = true;
  s->where_ = store_address(setting);
  std::string why;
  for (auto *part : {&s->logins_, &s->files_, &s->beats_, &s->recs_}) {
    std::unique_ptr<PgConnection> c = PgConnection::open(setting, &why);
    if (!c) {
      *error = "the store " + s->where_ + ": " + why;
      return nullptr;
    }
    *part = std::move(c);
  }
  if (!lay_out_store(*s->logins_, &why)) {
    *error = "the store " + s->where_ + ": " + why;
    return nullptr;
  }
  s->relay_key_ = store::relay_key(*s->logins_);
  s->accounts_ = std::make_unique<PgAccounts>(s->logins_);
  s->failures_ = std::make_unique<PgFailures>(s->logins_, kFailuresKept);
  return s;
}

Store::~Store() {
  if (presence_) presence_->stop();
}

server::SharedFailures *Store::failures() { return failures_.get(); }

void Store::prune_failures() {
  if (failures_) failures_->prune();
}

Presence *Store::presence(const std::string &host_id, const std::string &web) {
  if (!shared_) return nullptr;
  if (!presence_) presence_ = std::make_unique<Presence>(beats_, host_id, web);
  return presence_.get();
}

PgRecordings *Store::recordings(const std::string &host_id,
                                std::function<std::vector<RecordingRow>()> all) {
  if (!shared_) return nullptr;
  if (!recordings_) recordings_ = std::make_unique<PgRecordings>(recs_, host_id, std::move(all));
  return recordings_.get();
}

SharedFileOpener Store::files(std::vector<std::string> names) {
  if (!shared_) return nullptr;
  return [db = files_, names = std::move(names)](const std::string &name, unsigned reclen,
                                                 std::string *error) -> std::unique_ptr<SharedDataFile> {
    bool kept = false;
    for (const std::string &n : names) kept = kept || n == name;
    if (!kept) return nullptr;
    return PgDataFile::open(db, name, reclen, error);
  };
}

void Store::on_link(std::function<void(const std::string &why)> fn) {
  if (!shared_) return;
  // Said once when the first connection loses the store, and once when
  // the last is back.
  struct Links {
    std::mutex mu;
    int down = 0;
    std::function<void(const std::string &)> fn;
  };
  auto links = std::make_shared<Links>();
  links->fn = std::move(fn);
  for (const auto &c : {logins_, files_, beats_, recs_})
    c->on_link([links](const std::string &why) {
      std::lock_guard<std::mutex> lock(links->mu);
      if (!why.empty() && links->down++ == 0) links->fn(why);
      if (why.empty() && --links->down == 0) links->fn("");
    });
}

bool Store::reachable() const { return !shared_ || (logins_->up() && files_->up()); }

}  // namespace pilo::store
