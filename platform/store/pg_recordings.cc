// pg_recordings.cc -- the store's list of every host's recordings.
#include "platform/store/pg_recordings.h"

#include <utility>

#include "platform/store/pg_accounts.h"

namespace pilo::store {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBatch = 500;  // rows one statement puts in

// The player's key in the table: the user-id in lower case, in hex, so
// that no byte of a stored user-id can be one the store's text refuses.
std::string player_key(const std::string &userid) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : userid_key_of(userid)) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

// The rows an answer of the columns id, end_us, head, host, web gives.
std::vector<RecordingRow> rows_of(const PgResult &r) {
  std::vector<RecordingRow> out;
  for (int i = 0; i < r.rows(); ++i) {
    RecordingRow row;
    row.id = r.text(i, 0);
    row.end_us = r.integer(i, 1);
    row.head = r.text(i, 2);
    row.host = r.text(i, 3);
    row.web = r.text(i, 4);
    out.push_back(std::move(row));
  }
  return out;
}

// The columns rows_of reads, of other live or dead hosts' rows.
constexpr const char *kSelect =
    "SELECT r.id, r.end_us, r.head, r.host, coalesce(h.web, '') "
    "FROM recordings r LEFT JOIN hosts h ON h.id = r.host WHERE r.host <> $1 AND ";

}  // namespace

PgRecordings::PgRecordings(std::shared_ptr<PgConnection> db, std::string host_id,
                           std::function<std::vector<RecordingRow>()> all)
    : db_(std::move(db)), host_id_(std::move(host_id)), all_(std::move(all)) {}

void PgRecordings::added(RecordingRow row) {
  std::lock_guard<std::mutex> lock(mu_);
  if (resync_) return;  // the resync takes it along
  if (queued_.size() >= kMaxQueued) {
    resync_ = true;
    queued_.clear();
    return;
  }
  queued_.push_back({true, std::move(row)});
}

void PgRecordings::removed(std::vector<std::string> ids) {
  // Kept while a resync is due too: a removed file's row may be one an
  // earlier id of this host left, which the resync does not see.
  std::lock_guard<std::mutex> lock(mu_);
  for (std::string &id : ids) {
    if (queued_.size() >= kMaxQueued) {
      resync_ = true;
      queued_.clear();
      return;
    }
    RecordingRow row;
    row.id = std::move(id);
    queued_.push_back({false, std::move(row)});
  }
}

void PgRecordings::flush() {
  if (!db_->up()) return;  // the queue waits for the store
  bool whole = false;
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    whole = std::exchange(resync_, false);
    changes.swap(queued_);
  }
  // A resync's index is taken after the queue: every change queued
  // before is in it, but for the removals, which follow it.
  const bool ok = whole ? resync_all() && send(changes) : send(changes);
  if (!ok) {
    std::lock_guard<std::mutex> lock(mu_);
    resync_ = true;
    queued_.clear();
  }
}

bool PgRecordings::put(const std::vector<const RecordingRow *> &rows) {
  for (size_t from = 0; from < rows.size(); from += kBatch) {
    std::vector<std::string> ids, keys, ends, scores, heads;
    for (size_t i = from; i < rows.size() && i < from + kBatch; ++i) {
      ids.push_back(rows[i]->id);
      keys.push_back(player_key(rows[i]->userid));
      ends.push_back(std::to_string(rows[i]->end_us));
      scores.push_back(std::to_string(rows[i]->score));
      heads.push_back(rows[i]->head);
    }
    PgResult r = db_->exec(
        "INSERT INTO recordings (id, host, ukey, end_us, score, head) "
        "SELECT i, $1, u, e, s, h FROM unnest($2::text[], $3::text[], $4::bigint[], $5::integer[], "
        "$6::text[]) AS t(i, u, e, s, h) "
        "ON CONFLICT (id) DO UPDATE SET host = EXCLUDED.host, ukey = EXCLUDED.ukey, "
        "end_us = EXCLUDED.end_us, score = EXCLUDED.score, head = EXCLUDED.head",
        {host_id_, pg_text_array(ids), pg_text_array(keys), pg_text_array(ends), pg_text_array(scores),
         pg_text_array(heads)});
    if (!r.ok()) return false;
  }
  return true;
}

bool PgRecordings::resync_all() {
  const std::vector<RecordingRow> all = all_ ? all_() : std::vector<RecordingRow>{};
  std::vector<const RecordingRow *> rows;
  std::vector<std::string> ids;
  for (const RecordingRow &r : all) {
    rows.push_back(&r);
    ids.push_back(r.id);
  }
  PgConnection::Txn txn(*db_);
  if (!txn.begun().ok()) return false;
  if (!db_->exec("DELETE FROM recordings WHERE host = $1 AND NOT (id = ANY ($2::text[]))",
                 {host_id_, pg_text_array(ids)})
           .ok())
    return false;
  return put(rows) && txn.commit().ok();
}

bool PgRecordings::send(const std::vector<Change> &changes) {
  // In their order, a run of one kind a statement.
  for (size_t at = 0; at < changes.size();) {
    const bool in = changes[at].in;
    std::vector<const RecordingRow *> rows;
    std::vector<std::string> ids;
    for (; at < changes.size() && changes[at].in == in; ++at) {
      rows.push_back(&changes[at].row);
      ids.push_back(changes[at].row.id);
    }
    if (in ? !put(rows)
           : !db_->exec("DELETE FROM recordings WHERE id = ANY ($1::text[])", {pg_text_array(ids)})
                  .ok())
      return false;
  }
  return true;
}

std::optional<RecordingRow> PgRecordings::find(const std::string &id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (found_.key == id && Clock::now() - found_.at < kFresh)
      return found_.rows.empty() ? std::nullopt : std::optional<RecordingRow>(found_.rows[0]);
  }
  PgResult r = db_->exec(std::string(kSelect) + "r.id = $2", {host_id_, id});
  if (!r.ok()) return std::nullopt;
  std::vector<RecordingRow> rows = rows_of(r);
  std::lock_guard<std::mutex> lock(mu_);
  found_ = {id, rows, Clock::now()};
  return rows.empty() ? std::nullopt : std::optional<RecordingRow>(rows[0]);
}

std::vector<RecordingRow> PgRecordings::of_players(const std::vector<std::string> &userids,
                                                   bool scored) {
  std::vector<std::string> keys;
  std::string key = scored ? "s\n" : "\n";
  for (const std::string &u : userids) {
    keys.push_back(player_key(u));
    key += keys.back() + '\n';
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (players_.key == key && Clock::now() - players_.at < kFresh) return players_.rows;
  }
  PgResult r = db_->exec(std::string(kSelect) +
                             "r.ukey = ANY ($2::text[]) " + (scored ? "AND r.score > 0 " : "") +
                             "ORDER BY r.end_us DESC LIMIT " +
                             std::to_string(kMostRows),
                         {host_id_, pg_text_array(keys)});
  if (!r.ok()) return {};
  std::vector<RecordingRow> rows = rows_of(r);
  std::lock_guard<std::mutex> lock(mu_);
  players_ = {key, rows, Clock::now()};
  return rows;
}

}  // namespace pilo::store
