// pg_data_file.cc -- a data file's records in the store, with its lock.
#include "platform/store/pg_data_file.h"

#include <cstring>

namespace pilo::store {

namespace {

// Keeps the fixed-length records of one named data file as rows, each keyed by the bytes before
// its first NUL. A find makes a record current, and update replaces the current one. A find that
// holds opens a transaction with a lock on the data file, which lasts until written() commits it
// or let_go() rolls it back. held_link_ names the connection that carries the transaction, so a
// reconnect in between is noticed. Finds that do not hold may be answered from a cache of one
// record.
constexpr const char *kUniqueTaken = "23505";
using Clock = std::chrono::steady_clock;

}  // namespace

std::unique_ptr<PgDataFile> PgDataFile::open(std::shared_ptr<PgConnection> db,
                                             const std::string &name, unsigned reclen,
                                             std::string *error) {
  // The first open registers the name and its reclen; a later one leaves the row alone and is
  // checked against it. A name registered with 128 is refused when opened with 256. error must not
  // be null.
  PgResult r = db->exec(
      "INSERT INTO data_files (name, reclen) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
      {name, std::to_string(reclen)});
  if (r.ok()) r = db->exec("SELECT reclen FROM data_files WHERE name = $1", {name});
  if (!r.ok()) {
    *error = r.error();
    return nullptr;
  }
  if (r.rows() != 1 || r.integer(0, 0) != static_cast<long long>(reclen)) {
    *error = "the store holds it with records of " + r.text(0, 0) + " bytes, not " +
             std::to_string(reclen);
    return nullptr;
  }
  return std::unique_ptr<PgDataFile>(new PgDataFile(std::move(db), name, reclen));
}

PgDataFile::~PgDataFile() { let_go(); }

DataStatus PgDataFile::fail(const char *what, const std::string &why) {
  last_error_ = std::string(what) + " failed: " + why;
  return DataStatus::kFailed;
}

// A record with no NUL has all reclen_ bytes as its key. The view points into rec, so rec must
// outlive it.
std::string_view PgDataFile::key_of(const void *rec) const {
  const char *bytes = static_cast<const char *>(rec);
  return {bytes, ::strnlen(bytes, reclen_)};
}

bool PgDataFile::hold() {
  if (held_) return db_->link() == held_link_;
  PgResult r = db_->begin();
  // The lock ends with the transaction, so no unlock call is needed. It covers the whole data
  // file, but keeps out only those who ask for it too. Waiting for it counts towards the session's
  // statement timeout.
  if (r.ok()) r = db_->exec("SELECT pg_advisory_xact_lock(hashtext($1))", {"pilo data file " + name_});
  if (!r.ok()) {
    db_->rollback();
    last_error_ = "lock failed: " + r.error();
    return false;
  }
  held_ = true;
  held_link_ = db_->link();
  return true;
}

void PgDataFile::let_go() {
  if (!held_) return;
  held_ = false;
  // On a newer link the old transaction is already gone, and a rollback there could end one that
  // is not ours.
  if (db_->link() == held_link_) db_->rollback();
}

DataStatus PgDataFile::find(std::string_view key, void *rec, bool hold_it) {
  current_.reset();
  if (key.size() > reclen_) return DataStatus::kNotFound;
  const auto now = Clock::now();
  // A holding find skips the cache, since a change must start from the store's row and not from a
  // copy up to kFresh old.
  if (!hold_it && cached_key_ && *cached_key_ == key && now - cached_at_ < kFresh) {
    if (rec) std::memcpy(rec, cached_rec_.data(), reclen_);
    current_.emplace(key);
    return DataStatus::kDone;
  }
  if (hold_it && !hold()) {
    // hold() also fails when the link changed under a held lock; clearing held_ lets the next call
    // begin afresh.
    held_ = false;
    return DataStatus::kFailed;
  }
  PgResult r = db_->exec("SELECT rec FROM data_records WHERE name = $1 AND key = $2",
                         {name_, PgParam::of_bytes(key)});
  if (!r.ok()) {
    let_go();
    return fail("find", r.error());
  }
  if (r.rows() == 0) {
    cached_key_.reset();
    return DataStatus::kNotFound;
  }
  std::string bytes = r.bytes(0, 0);
  if (bytes.size() != reclen_)
    return fail("find", "stored record of " + std::to_string(bytes.size()) + " bytes, not " +
                            std::to_string(reclen_));
  if (rec) std::memcpy(rec, bytes.data(), reclen_);
  cached_key_.emplace(key);
  cached_rec_ = std::move(bytes);
  cached_at_ = now;
  current_.emplace(key);
  return DataStatus::kDone;
}

DataStatus PgDataFile::retake(void *rec) {
  if (!current_) return DataStatus::kNoCurrent;
  // A copy, because find() resets current_ before it uses the key.
  std::string key = *current_;
  return find(key, rec, held_);
}

DataStatus PgDataFile::written(const PgResult &r, std::string_view key, const void *rec) {
  if (r.sqlstate() == kUniqueTaken) {
    let_go();
    return DataStatus::kDuplicate;
  }
  PgResult done = r;
  if (done.ok() && held_) {
    // The write and its lock end together; a link lost meanwhile loses
    // the transaction, and the write with it.
    if (db_->link() != held_link_) {
      held_ = false;
      return fail("write", "the link to the store broke while the record was held");
    }
    // Cleared before the commit, so let_go() below does nothing after a failed one.
    held_ = false;
    done = db_->commit();
    if (!done.ok()) db_->rollback();
  }
  if (!done.ok()) {
    let_go();
    cached_key_.reset();
    return fail("write", done.error());
  }
  // An update may change the key: with A current and a record keyed B, the row moves to B and B
  // becomes current.
  current_.emplace(key);
  cached_key_.emplace(key);
  cached_rec_.assign(static_cast<const char *>(rec), reclen_);
  cached_at_ = Clock::now();
  return DataStatus::kDone;
}

DataStatus PgDataFile::insert(const void *rec) {
  std::string_view key = key_of(rec);
  // On a new link the insert would run outside the lost transaction and without its lock, so it is
  // refused.
  if (held_ && db_->link() != held_link_) {
    held_ = false;
    return fail("insert", "the link to the store broke while the record was held");
  }
  PgResult r = db_->exec("INSERT INTO data_records (name, key, rec) VALUES ($1, $2, $3)",
                         {name_, PgParam::of_bytes(key),
                          PgParam::of_bytes({static_cast<const char *>(rec), reclen_})});
  return written(r, key, rec);
}

DataStatus PgDataFile::update(const void *rec) {
  if (!current_) {
    let_go();
    return DataStatus::kNoCurrent;
  }
  if (held_ && db_->link() != held_link_) {
    held_ = false;
    return fail("update", "the link to the store broke while the record was held");
  }
  std::string_view key = key_of(rec);
  PgResult r = db_->exec("UPDATE data_records SET key = $2, rec = $3 WHERE name = $1 AND key = $4",
                         {name_, PgParam::of_bytes(key),
                          PgParam::of_bytes({static_cast<const char *>(rec), reclen_}),
                          PgParam::of_bytes(*current_)});
  // No row has the current key any more, so the lock is dropped and nothing stays current.
  if (r.ok() && r.changed() == 0) {
    let_go();
    current_.reset();
    return DataStatus::kNotFound;
  }
  return written(r, key, rec);
}

}  // namespace pilo::store
