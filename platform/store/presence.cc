// presence.cc -- the hosts' beats and the user-ids' claims.
#include "platform/store/presence.h"

#include <cstdlib>
#include <sstream>

#include "platform/store/pg_accounts.h"

namespace pilo::store {

namespace {

constexpr const char *kForeignKey = "23503";  // SQLSTATE: the host's row is gone

std::string dead_after() { return std::to_string(Presence::kDeadAfter.count()); }

}  // namespace

// One line a caller, six fields parted by tabs: user-id, playing, watchable, watchers, columns,
// rows. A caller in a game, not watchable, with no watchers at 80 by 24 gives the user-id followed
// by 1, 0, 0, 80, 24. Nothing is escaped, so the format relies on user-ids without tab or newline.
// callers_of must change along with it.
std::string callers_text(const std::vector<OnlineCaller> &callers) {
  std::string out;
  for (const OnlineCaller &c : callers) {
    out += c.userid;
    out += '\t';
    out += c.playing ? '1' : '0';
    out += '\t';
    out += c.watchable ? '1' : '0';
    out += '\t' + std::to_string(c.watchers) + '\t' + std::to_string(c.cols) + '\t' +
           std::to_string(c.rows) + '\n';
  }
  return out;
}

std::vector<OnlineCaller> callers_of(const std::string &text) {
  std::vector<OnlineCaller> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    // The test lets start equal the line's length so that an empty last field is kept: a line
    // ending in a tab gives one more, empty, field.
    while (start <= line.size()) {
      size_t tab = line.find('\t', start);
      if (tab == std::string::npos) tab = line.size();
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (f.size() != 6 || f[0].empty()) continue;
    OnlineCaller c;
    c.userid = f[0];
    c.playing = f[1] == "1";
    c.watchable = f[2] == "1";
    c.watchers = std::strtoul(f[3].c_str(), nullptr, 10);
    c.cols = std::atoi(f[4].c_str());
    c.rows = std::atoi(f[5].c_str());
    out.push_back(std::move(c));
  }
  return out;
}

Presence::Presence(std::shared_ptr<PgConnection> db, std::string host_id, std::string web)
    : db_(std::move(db)), host_id_(std::move(host_id)), web_(std::move(web)) {}

Presence::~Presence() { stop(); }

bool Presence::write_row() {
  std::string online = hooks_.callers ? callers_text(hooks_.callers()) : std::string();
  PgResult r = db_->exec(
      "INSERT INTO hosts (id, beat, web, online) VALUES ($1, now(), $2, $3) "
      "ON CONFLICT (id) DO UPDATE SET beat = now(), web = $2, online = $3",
      {host_id_, web_, online});
  return r.ok();
}

bool Presence::start(Hooks hooks, std::string *error) {
  hooks_ = std::move(hooks);
  // A row of this host's id from before (a host killed and started again)
  // goes with its callers' rows.
  PgResult r = db_->exec("DELETE FROM hosts WHERE id = $1", {host_id_});
  if (!r.ok() || !write_row()) {
    *error = "cannot write this host's row in the store: " + (r.ok() ? "the store failed" : r.error());
    return false;
  }
  // Set before the thread exists, so others() and host_of() count their kDeadAfter from here until
  // the first beat gets through.
  heard_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { run(); });
  return true;
}

void Presence::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    // Set under the lock so that run() cannot miss it between its test and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    // Only after the join: a beat still under way would insert the row again.
    db_->exec("DELETE FROM hosts WHERE id = $1", {host_id_});
  }
}

Presence::Claim Presence::claim(const std::string &userid) {
  const std::string key = userid_key_of(userid);
  const std::vector<PgParam> params = {key, userid, host_id_, dead_after()};
  // The update's WHERE decides the claim. When it is false no row is returned, and 0 rows mean
  // kElsewhere: a holder whose beat is 3 seconds old keeps the user-id, one at 6 seconds loses it.
  const char *sql =
      "INSERT INTO presence (ukey, userid, host) VALUES ($1, $2, $3) "
      "ON CONFLICT (ukey) DO UPDATE SET host = EXCLUDED.host, userid = EXCLUDED.userid, "
      "since = now() WHERE presence.host = EXCLUDED.host OR NOT EXISTS (SELECT 1 FROM hosts h "
      "WHERE h.id = presence.host AND h.beat > now() - make_interval(secs => $4)) "
      "RETURNING host";
  PgResult r = db_->exec(sql, params);
  // A presence row needs its host's row in hosts, which another host's beat may have removed after
  // a pause. That row is written again and the claim tried once more.
  if (!r.ok() && r.sqlstate() == kForeignKey && write_row()) r = db_->exec(sql, params);
  if (!r.ok()) return Claim::kDown;
  return r.rows() == 1 ? Claim::kClaimed : Claim::kElsewhere;
}

void Presence::release(const std::string &userid) {
  if (hooks_.on_here && hooks_.on_here(userid)) return;  // on here again meanwhile
  // The host in the condition spares a row that another host has claimed since.
  db_->exec("DELETE FROM presence WHERE ukey = $1 AND host = $2", {userid_key_of(userid), host_id_});
}

std::vector<OnlineCaller> Presence::others() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<OnlineCaller> out;
  if (std::chrono::steady_clock::now() - heard_ > kDeadAfter) return out;
  for (const Other &o : others_) out.insert(out.end(), o.callers.begin(), o.callers.end());
  return out;
}

std::optional<std::string> Presence::host_of(const std::string &userid) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::chrono::steady_clock::now() - heard_ > kDeadAfter) return std::nullopt;
  auto it = where_.find(userid_key_of(userid));
  // A host without a web page gives the same answer as a user-id not found.
  if (it == where_.end() || others_[it->second].web.empty()) return std::nullopt;
  return others_[it->second].web;
}

void Presence::run() {
  int n = 0;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // beat() takes mu_ itself and waits on the store, so the lock is let go meanwhile; readers are
    // not held up by a slow round trip either.
    lock.unlock();
    beat(++n % kReconcile == 0);
    if (hooks_.chores) hooks_.chores();
    lock.lock();
    wake_.wait_for(lock, kBeat, [this] { return stopping_; });
  }
}

void Presence::beat(bool reconcile) {
  std::vector<OnlineCaller> mine = hooks_.callers ? hooks_.callers() : std::vector<OnlineCaller>{};
  PgResult r = db_->exec(
      "INSERT INTO hosts (id, beat, web, online) VALUES ($1, now(), $2, $3) "
      "ON CONFLICT (id) DO UPDATE SET beat = now(), web = $2, online = $3",
      {host_id_, web_, callers_text(mine)});
  if (!r.ok()) return;  // the store is away: the next beat tries again
  db_->exec("DELETE FROM hosts WHERE beat < now() - make_interval(secs => $1)", {dead_after()});
  if (reconcile) {
    std::vector<std::string> ids, keys;
    for (const OnlineCaller &c : mine) {
      ids.push_back(c.userid);
      keys.push_back(userid_key_of(c.userid));
    }
    db_->exec("DELETE FROM presence WHERE host = $1 AND NOT (ukey = ANY ($2::text[]))",
              {host_id_, pg_text_array(keys)});
    // DO NOTHING leaves a row that another host holds, so putting back never takes a user-id away
    // from it.
    db_->exec(
        "INSERT INTO presence (ukey, userid, host) SELECT lower(u), u, $1 FROM unnest($2::text[]) u "
        "ON CONFLICT (ukey) DO NOTHING",
        {host_id_, pg_text_array(ids)});
  }
  PgResult o = db_->exec(
      "SELECT id, web, online FROM hosts WHERE id <> $1 AND beat > now() - make_interval(secs => $2)",
      {host_id_, dead_after()});
  if (!o.ok()) return;
  std::vector<Other> others;
  std::unordered_map<std::string, size_t> where;
  for (int i = 0; i < o.rows(); ++i) {
    Other h{o.text(i, 1), callers_of(o.text(i, 2))};
    // others.size() is the index h gets on the next line.
    for (const OnlineCaller &c : h.callers) where[userid_key_of(c.userid)] = others.size();
    others.push_back(std::move(h));
  }
  // Both are replaced under one lock because where_ holds indexes into others_. An earlier return
  // leaves the old lists and heard_ as they were, so they lapse once kDeadAfter has passed.
  std::lock_guard<std::mutex> lock(mu_);
  others_ = std::move(others);
  where_ = std::move(where);
  heard_ = std::chrono::steady_clock::now();
}

}  // namespace pilo::store
