// recording_store.cc -- the recordings' folder, index, writer and
// retention (see the header).
#include "platform/server/replay/recording_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace pilo::server::replay {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDropEntryGap{60};

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes all of data at the file's end, or says why not.
bool write_all(int fd, std::string_view data, std::string *why) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // A signal before any byte was written is no failure; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero for data that isn't empty counts as a failure too, so the loop cannot spin without
    // progress.
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Syncing a file does not make its name durable; renames and unlinks need the directory synced as
// well. It is best effort: a folder that can't be opened is passed over.
void sync_folder(const fs::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

RecordingStore::RecordingStore(fs::path folder, RetentionLimits limits, Audit audit)
    : folder_(std::move(folder)), limits_(limits), audit_(std::move(audit)) {}

RecordingStore::~RecordingStore() { stop(); }

bool RecordingStore::open(std::string *error) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_)) {
    *error = folder_.string() + ": cannot make the recordings' folder: " + ec.message();
    return false;
  }
  ::chmod(folder_.c_str(), 0700);
  // This runs before the writer starts and before begin() hands out recordings, so each .part it
  // removes is left over from earlier.
  rebuild();
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  writer_ = std::thread([this] { run(); });
  return true;
}

// Fills a local index without the lock and swaps it in at the end, so lookups never see a
// half-built one.
void RecordingStore::rebuild() {
  DIR *d = ::opendir(folder_.c_str());
  if (d == nullptr) return;
  RecordingIndex found;
  std::vector<fs::path> stale;
  while (dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path file = folder_ / name;
    if (name.ends_with(kPartSuffix)) {
      stale.push_back(file);  // a game a stopped host never finished
      continue;
    }
    if (!name.ends_with(kDoneSuffix)) continue;
    const std::string id = name.substr(0, name.size() - std::strlen(kDoneSuffix));
    // A name whose id is not valid, a symbolic link or a file that can't be opened is skipped and
    // left in the folder; only a file opened and found not whole goes to stale.
    const int fd = valid_id(id) ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) continue;
    std::string head(kHeaderSize, '\0');
    struct stat st {};
    const bool read_ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    ::close(fd);
    std::optional<RecordingInfo> info = read_ok ? decode_header(head) : std::nullopt;
    // The id inside must match the name, since the index's ids are turned back into file names
    // when recordings are removed.
    if (!info || info->id != id) {
      stale.push_back(file);  // not a whole recording of ours
      continue;
    }
    // The size comes from the file itself rather than the header, so the index's total counts what
    // is really there.
    info->size = static_cast<uint64_t>(st.st_size);
    found.add(std::move(*info));
  }
  ::closedir(d);
  // The unlinks wait until the scan is over, so the folder is not changed while readdir walks it.
  for (const fs::path &f : stale) ::unlink(f.c_str());
  if (!stale.empty()) sync_folder(folder_);
  std::lock_guard<std::mutex> lock(mu_);
  index_ = std::move(found);
}

// A second call finds open_ false and returns, so the destructor may follow an explicit stop().
// The join is made without mu_, because the writer needs it for its last pass.
void RecordingStore::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_) return;
    open_ = false;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::shared_ptr<Recording> RecordingStore::begin(RecordingInfo info) {
  auto r = std::make_shared<Recording>(std::move(info), kMaxPending);
  std::lock_guard<std::mutex> lock(mu_);
  // Checked under the same lock as the push: once stop() has cleared open_, no game can join the
  // list behind the writer's last pass.
  if (!open_) return nullptr;
  writing_.push_back(r);
  return r;
}

void RecordingStore::note_table(std::vector<ScoreEntry> table) {
  std::lock_guard<std::mutex> lock(mu_);
  table_ = std::move(table);
}

std::vector<RecordingInfo> RecordingStore::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  return index_.all();
}

std::optional<RecordingInfo> RecordingStore::find(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mu_);
  const RecordingInfo *r = index_.find(id);
  return r ? std::optional<RecordingInfo>(*r) : std::nullopt;
}

std::vector<RecordingInfo> RecordingStore::games_of(std::string_view userid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return index_.of_player(userid);
}

std::optional<RecordingInfo> RecordingStore::game_of(const ScoreEntry &e) const {
  std::lock_guard<std::mutex> lock(mu_);
  const RecordingInfo *r = index_.game_of(e);
  return r ? std::optional<RecordingInfo>(*r) : std::nullopt;
}

RecordingStore::Totals RecordingStore::totals() const {
  Totals t;
  std::lock_guard<std::mutex> lock(mu_);
  t.games = index_.size();
  t.bytes = index_.bytes();
  t.dropped = dropped_;
  return t;
}

void RecordingStore::run() {
  // The folder as the host found it, kept within the limits first.
  apply_retention({}, true);
  auto full_at = Clock::now() + kFullPass;
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // stop() ends the wait early; the predicate also catches a stop set before the wait began,
      // whose notification would otherwise be lost.
      wake_.wait_for(lock, kPass, [this] { return stopping_; });
      stopping = stopping_;
    }
    // The flag was read before this pass, so a stop always gets one full pass after it is seen,
    // and games already finished are still written.
    const std::vector<std::string> players = write_pass(stopping);
    const bool every = Clock::now() >= full_at;
    if (every) full_at = Clock::now() + kFullPass;
    if (!players.empty() || every) apply_retention(players, every);
    if (stopping) return;
  }
}

std::vector<std::string> RecordingStore::write_pass(bool stopping) {
  std::vector<std::shared_ptr<Recording>> now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is copied so that the slow file work runs without mu_, and begin() can add games
    // meanwhile.
    now = writing_;
  }
  std::vector<std::string> players;
  std::vector<const Recording *> over;
  for (const auto &r : now) {
    bool done = false;
    if (write_some(*r, stopping, &done)) over.push_back(r.get());
    if (done) players.push_back(r->userid());
  }
  if (!players.empty()) sync_folder(folder_);  // the renames of this pass
  if (!over.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the games that are over are erased, by pointer; assigning the copy back would lose
    // games begun during the pass.
    std::erase_if(writing_, [&over](const std::shared_ptr<Recording> &r) {
      return std::find(over.begin(), over.end(), r.get()) != over.end();
    });
  }
  return players;
}

bool RecordingStore::write_some(Recording &r, bool stopping, bool *done) {
  Recording::Taken t = r.take();
  if (t.dropped) {
    give_up(r, "the writer fell behind the game");
    return true;
  }
  const fs::path part = folder_ / (r.id() + kPartSuffix);
  std::string why;
  if (r.fd < 0) {
    // O_EXCL makes an existing file of this name an error instead of writing into it.
    r.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // This first header holds the place of the block at the file's start, so frames can be
    // appended behind it before the end and score are known.
    if (r.fd < 0 || !write_all(r.fd, encode_header(t.info), &why)) {
      give_up(r, r.fd < 0 ? std::strerror(errno) : why);
      return true;
    }
    r.written = kHeaderSize;
  }
  if (!write_all(r.fd, t.frames, &why)) {
    give_up(r, why);
    return true;
  }
  r.written += t.frames.size();
  // The smaller limit rules: with a total of 10 MiB a game may reach 10 MiB, with 1 GiB it may
  // reach 64 MiB.
  if (r.written > std::min(limits_.total_bytes, kMaxGameBytes)) {
    give_up(r, "larger than a recording may be");
    return true;
  }
  if (!t.finished) {
    if (!stopping) return false;
    give_up(r, "the host stopped during the game");
    return true;
  }
  // written includes the header, so 1000 bytes of frames give 1512. It must be set before the
  // header is encoded.
  t.info.size = r.written;
  const std::string head = encode_header(t.info);
  if (::pwrite(r.fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
      ::fdatasync(r.fd) != 0) {
    give_up(r, std::strerror(errno));
    return true;
  }
  ::close(r.fd);
  // Cleared so that give_up(), if the rename fails, does not close the descriptor a second time.
  r.fd = -1;
  const fs::path whole = folder_ / (r.id() + kDoneSuffix);
  // The rename follows the sync, so the final name never stands for contents that have not reached
  // the disk.
  if (::rename(part.c_str(), whole.c_str()) != 0) {
    give_up(r, std::strerror(errno));
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    index_.add(t.info);
  }
  // Called after the lock is released: a listener that looks something up in the store would
  // otherwise deadlock on mu_.
  if (listener_.added) listener_.added(t.info);
  *done = true;
  return true;
}

void RecordingStore::give_up(Recording &r, const std::string &why) {
  r.drop();
  if (r.fd >= 0) {
    ::close(r.fd);
    r.fd = -1;
  }
  ::unlink((folder_ / (r.id() + kPartSuffix)).c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++dropped_;
  }
  const auto now = Clock::now();
  // Drops at 0, 10, 50 and 70 seconds give two entries: one at 0, and one at 70 that adds "2 more
  // since the last entry".
  if (dropped_said_ && now - *dropped_said_ < kDropEntryGap) {
    ++dropped_unsaid_;
    return;
  }
  dropped_said_ = now;
  std::string detail = "a game's recording was given up: " + why;
  if (dropped_unsaid_ > 0)
    detail +=
        "; " + std::to_string(std::exchange(dropped_unsaid_, 0)) + " more since the last entry";
  if (audit_) audit_("RECORDING DROPPED", detail);
}

void RecordingStore::apply_retention(const std::vector<std::string> &players, bool every) {
  // The players' rules first (their last games, the table's, versus), on
  // their own recordings; then the total, over all.
  RetentionLimits rules = limits_;
  // The total can't be judged from a few players' recordings, so it is lifted here and applied to
  // the whole index by over() below.
  rules.total_bytes = UINT64_MAX;
  std::vector<RecordingInfo> some;
  std::vector<ScoreEntry> table;
  {
    std::lock_guard<std::mutex> lock(mu_);
    table = table_;
    if (every) {
      some = index_.all();
    } else {
      // The set drops repeats: a player with two games ended in one pass would otherwise have each
      // recording listed twice.
      for (const std::string &p : std::set<std::string>(players.begin(), players.end())) {
        std::vector<RecordingInfo> theirs = index_.of_player(p);
        some.insert(some.end(), theirs.begin(), theirs.end());
      }
    }
  }
  std::vector<std::string> gone = choose_removals(some, table, rules, now_us());
  {
    // Out of the index first: a page asked for one meanwhile finds none.
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string &id : gone) index_.remove(id);
    // over() runs after the first removals, so it measures only what is left. It returns copies of
    // the ids, so the index may change inside the loop.
    for (std::string &id : index_.over(limits_.total_bytes, table)) {
      index_.remove(id);
      gone.push_back(std::move(id));
    }
  }
  if (gone.empty()) return;
  for (const std::string &id : gone) ::unlink((folder_ / (id + kDoneSuffix)).c_str());
  sync_folder(folder_);
  if (listener_.removed) listener_.removed(gone);
}

}  // namespace pilo::server::replay
