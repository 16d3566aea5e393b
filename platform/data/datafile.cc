// datafile.cc -- data files on SQLite, and the host's dfa* calls on them.
//
// The layout (docs/data-files.md): PRAGMA application_id marks the file as
// ours; the one-row table meta holds the record length and the layout
// version; the table records holds each record's key and its bytes.
#include "platform/data/datafile.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "module/host/hostif.h"
#include "platform/host/core.h"

namespace pilo {

void SqliteCloser::operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }

namespace fs = std::filesystem;

namespace {

// A 0-length blob must be bound from a non-null pointer, or it binds NULL.
constexpr char kNoBytes[1] = {0};

constexpr const char *kSchema =
    "CREATE TABLE meta("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " reclen INTEGER NOT NULL,"
    " version INTEGER NOT NULL);"
    "CREATE TABLE records("
    " key BLOB PRIMARY KEY NOT NULL,"
    " rec BLOB NOT NULL) WITHOUT ROWID;";

// Resets a statement for its next use when the scope ends.
class StmtUse {
 public:
  explicit StmtUse(sqlite3_stmt *st) : st_(st) {}
  ~StmtUse() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  StmtUse(const StmtUse &) = delete;
  StmtUse &operator=(const StmtUse &) = delete;

 private:
  sqlite3_stmt *st_;
};

int bind_bytes(sqlite3_stmt *st, int index, std::string_view bytes) {
  return sqlite3_bind_blob(st, index, bytes.empty() ? kNoBytes : bytes.data(),
                           static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::string message_of(sqlite3 *db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Is rc SQLite saying that the bytes are no database (or a broken one)?
bool is_foreign(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

DataFileError foreign_or_storage(sqlite3 *db, int rc) {
  if ((rc & 0xff) == SQLITE_NOTADB)
    return {DataFileError::Kind::kNotDataFile, "not an SQLite database", 0};
  if (is_foreign(rc))
    return {DataFileError::Kind::kNotDataFile, "damaged database: " + message_of(db), 0};
  return {DataFileError::Kind::kStorage, message_of(db), 0};
}

// Runs one statement that yields one integer (a pragma, a count).
// Returns SQLITE_OK and sets *value, or SQLite's error code (SQLITE_DONE
// when it yielded no row).
int query_int(sqlite3 *db, const char *sql, sqlite3_int64 *value) {
  sqlite3_stmt *raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  SqliteStmt st(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) return rc;
  *value = sqlite3_column_int64(st.get(), 0);
  return SQLITE_OK;
}

bool valid_reclen(unsigned reclen) { return reclen >= 1 && reclen <= kMaxRecordLength; }

DataFileError bad_length(unsigned reclen) {
  return {DataFileError::Kind::kBadLength,
          "a record length of " + std::to_string(reclen) + " bytes is not allowed (1 to " +
              std::to_string(kMaxRecordLength) + ")",
          0};
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Opens a database file with the given flags.  Relative names are taken
// as files under the working directory, never as SQLite's special names.
SqliteDb open_db(const fs::path &path, int flags, DataFileError *error) {
  fs::path name = path.is_relative() ? fs::path(".") / path : path;
  sqlite3 *raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    std::string reason = message_of(raw);
    if (int err = raw ? sqlite3_system_errno(raw) : 0; err != 0)
      reason += " (" + std::system_category().message(err) + ")";
    *error = {DataFileError::Kind::kStorage, reason, 0};
    return nullptr;
  }
  return db;
}

// Decides whether the open database holds one of our data files.
// Returns kNone and sets *reclen, or why not.
DataFileError identify(sqlite3 *db, unsigned *reclen) {
  sqlite3_int64 app = 0;
  int rc = query_int(db, "PRAGMA application_id", &app);
  if (rc != SQLITE_OK) return foreign_or_storage(db, rc);
  auto id = static_cast<std::uint32_t>(app);
  if (id != kDataFileApplicationId)
    return {DataFileError::Kind::kNotDataFile,
            "application id " + hex32(id) + ", not " + hex32(kDataFileApplicationId), 0};

  for (const char *table : {"meta", "records"}) {
    sqlite3_int64 found = 0;
    std::string sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '";
    sql += table;
    sql += "'";
    rc = query_int(db, sql.c_str(), &found);
    if (rc != SQLITE_OK) return foreign_or_storage(db, rc);
    if (found == 0)
      return {DataFileError::Kind::kNotDataFile, std::string("no ") + table + " table", 0};
  }

  sqlite3_int64 version = 0, length = 0;
  rc = query_int(db, "SELECT version FROM meta WHERE id = 1", &version);
  if (rc == SQLITE_OK) rc = query_int(db, "SELECT reclen FROM meta WHERE id = 1", &length);
  if (rc == SQLITE_DONE) return {DataFileError::Kind::kNotDataFile, "empty meta table", 0};
  if (rc == SQLITE_ERROR)  // a column is missing
    return {DataFileError::Kind::kNotDataFile, "meta table: " + message_of(db), 0};
  if (rc != SQLITE_OK) return foreign_or_storage(db, rc);
  if (version != kDataFileFormatVersion)
    return {DataFileError::Kind::kNotDataFile,
            "format version " + std::to_string(version) + ", not " +
                std::to_string(kDataFileFormatVersion),
            0};
  if (length < 1 || length > kMaxRecordLength)
    return {DataFileError::Kind::kNotDataFile,
            "record length " + std::to_string(length) + " in meta table", 0};
  *reclen = static_cast<unsigned>(length);
  return {};
}

// Runs SQL text without results.  Returns SQLITE_OK or the error code.
int exec(sqlite3 *db, const std::string &sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Sets what every connection to a data file uses: the rollback journal,
// deleted after each transaction, and a sync at every commit.
int set_durability(sqlite3 *db) {
  int rc = exec(db, "PRAGMA journal_mode = DELETE");
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous = FULL");
  return rc;
}

// Lays out an empty data file in an empty database, in one transaction.
int lay_out(sqlite3 *db, unsigned reclen) {
  std::string sql = "BEGIN IMMEDIATE;";
  sql += "PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(kDataFileApplicationId)) + ";";
  sql += kSchema;
  sql += "INSERT INTO meta(id, reclen, version) VALUES(1, " + std::to_string(reclen) + ", " +
         std::to_string(kDataFileFormatVersion) + ");";
  sql += "COMMIT;";
  int rc = exec(db, sql);
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
  return rc;
}

// Prepares one of a data file's statements.
SqliteStmt prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *raw = nullptr;
  sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  return SqliteStmt(raw);
}

}  // namespace

DataFile::DataFile(SqliteDb db, unsigned reclen) : db_(std::move(db)), reclen_(reclen) {}

DataFile::~DataFile() = default;

DataFile::Opened DataFile::open(const fs::path &path, unsigned reclen) {
  Opened out;
  if (!valid_reclen(reclen)) {
    out.error = bad_length(reclen);
    return out;
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  bool fresh = !fs::exists(st);
  if (!fresh && !fs::is_regular_file(st)) {
    out.error = {DataFileError::Kind::kNotDataFile, "not a regular file", 0};
    return out;
  }
  if (!fresh) {
    auto size = fs::file_size(path, ec);
    fresh = !ec && size == 0;
  }

  SqliteDb db = open_db(path, SQLITE_OPEN_READWRITE | (fresh ? SQLITE_OPEN_CREATE : 0), &out.error);
  if (!db) return out;

  // An empty database (a new or 0-byte file) gets the layout; anything
  // else must already be one of ours.  The check comes first, so that a
  // foreign file is not touched by the pragmas below.
  sqlite3_int64 pages = 0;
  int rc = query_int(db.get(), "PRAGMA page_count", &pages);
  if (rc != SQLITE_OK) {
    out.error = foreign_or_storage(db.get(), rc);
    return out;
  }
  if (pages > 0) {
    unsigned file_reclen = 0;
    out.error = identify(db.get(), &file_reclen);
    if (out.error.kind != DataFileError::Kind::kNone) return out;
    if (file_reclen != reclen) {
      out.error = {DataFileError::Kind::kRecordLength,
                   "records of " + std::to_string(file_reclen) + " bytes, not " +
                       std::to_string(reclen),
                   file_reclen};
      return out;
    }
  }
  rc = set_durability(db.get());
  if (rc == SQLITE_OK && pages == 0) rc = lay_out(db.get(), reclen);
  if (rc != SQLITE_OK) {
    out.error = foreign_or_storage(db.get(), rc);
    return out;
  }

  std::unique_ptr<DataFile> file(new DataFile(std::move(db), reclen));
  sqlite3 *raw = file->db_.get();
  file->select_ = prepare(raw, "SELECT rec FROM records WHERE key = ?1");
  file->insert_ = prepare(raw, "INSERT INTO records(key, rec) VALUES(?1, ?2)");
  file->update_ = prepare(raw, "UPDATE records SET key = ?1, rec = ?2 WHERE key = ?3");
  if (!file->select_ || !file->insert_ || !file->update_) {
    out.error = foreign_or_storage(raw, sqlite3_errcode(raw));
    return out;
  }
  out.file = std::move(file);
  return out;
}

std::string_view DataFile::key_of(const void *rec) const {
  const char *bytes = static_cast<const char *>(rec);
  return {bytes, ::strnlen(bytes, reclen_)};
}

DataStatus DataFile::fail(const char *what, std::string message) {
  if (message.empty()) message = message_of(db_.get());
  last_error_ = std::string(what) + " failed: " + message;
  return DataStatus::kFailed;
}

DataStatus DataFile::find(std::string_view key, void *rec) {
  current_.reset();
  if (key.size() > reclen_) return DataStatus::kNotFound;
  StmtUse use(select_.get());
  if (bind_bytes(select_.get(), 1, key) != SQLITE_OK) return fail("find");
  int rc = sqlite3_step(select_.get());
  if (rc == SQLITE_DONE) return DataStatus::kNotFound;
  if (rc != SQLITE_ROW) return fail("find");
  auto size = static_cast<unsigned>(sqlite3_column_bytes(select_.get(), 0));
  if (size != reclen_)
    return fail("find", "stored record of " + std::to_string(size) + " bytes, not " +
                            std::to_string(reclen_));
  if (rec) std::memcpy(rec, sqlite3_column_blob(select_.get(), 0), reclen_);
  current_.emplace(key);
  return DataStatus::kDone;
}

DataStatus DataFile::retake(void *rec) {
  if (!current_) return DataStatus::kNoCurrent;
  std::string key = *current_;
  return find(key, rec);
}

DataStatus DataFile::insert(const void *rec) {
  std::string_view key = key_of(rec);
  StmtUse use(insert_.get());
  if (bind_bytes(insert_.get(), 1, key) != SQLITE_OK ||
      bind_bytes(insert_.get(), 2, {static_cast<const char *>(rec), reclen_}) != SQLITE_OK)
    return fail("insert");
  int rc = sqlite3_step(insert_.get());
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return DataStatus::kDuplicate;
  if (rc != SQLITE_DONE) return fail("insert");
  current_.emplace(key);
  return DataStatus::kDone;
}

DataStatus DataFile::update(const void *rec) {
  if (!current_) return DataStatus::kNoCurrent;
  std::string_view key = key_of(rec);
  StmtUse use(update_.get());
  if (bind_bytes(update_.get(), 1, key) != SQLITE_OK ||
      bind_bytes(update_.get(), 2, {static_cast<const char *>(rec), reclen_}) != SQLITE_OK ||
      bind_bytes(update_.get(), 3, *current_) != SQLITE_OK)
    return fail("update");
  int rc = sqlite3_step(update_.get());
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return DataStatus::kDuplicate;
  if (rc != SQLITE_DONE) return fail("update");
  if (sqlite3_changes(db_.get()) == 0) {
    current_.reset();
    return DataStatus::kNotFound;
  }
  current_.emplace(key);
  return DataStatus::kDone;
}

std::string create_data_file(const fs::path &path, unsigned reclen, bool replace) {
  if (!valid_reclen(reclen)) return bad_length(reclen).reason;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (fs::exists(st)) {
    if (!replace) return "already exists";
    if (!fs::is_regular_file(st)) return "exists and is not a regular file";
  }

  // Built under a name of its own beside path, then moved into place.
  fs::path temp = path;
  temp += ".new-" + std::to_string(::getpid());
  fs::remove(temp, ec);
  struct TempGuard {
    fs::path p;
    ~TempGuard() {
      std::error_code ignored;
      fs::remove(p, ignored);
      fs::path journal = p;
      journal += "-journal";
      fs::remove(journal, ignored);
    }
  } guard{temp};

  {
    DataFileError error;
    SqliteDb db = open_db(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (!db) return error.reason;
    int rc = set_durability(db.get());
    if (rc == SQLITE_OK) rc = lay_out(db.get(), reclen);
    if (rc != SQLITE_OK) return message_of(db.get());
  }  // closed: the journal is gone, the file is whole

  if (replace) {
    fs::rename(temp, path, ec);
    if (ec) return ec.message();
    return {};
  }
  // link() refuses an existing path, so a file that appeared meanwhile
  // is not overwritten either.
  if (::link(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) return "already exists";
    return std::system_category().message(err);
  }
  return {};
}

DataFileCheck check_data_file(const fs::path &path) {
  DataFileCheck out;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    out.reason = "no such file";
    return out;
  }
  if (!fs::is_regular_file(st)) {
    out.reason = "not a regular file";
    return out;
  }
  if (fs::file_size(path, ec) == 0 && !ec) {
    out.reason = "empty file";
    return out;
  }
  DataFileError error;
  SqliteDb db = open_db(path, SQLITE_OPEN_READONLY, &error);
  if (db) error = identify(db.get(), &out.reclen);
  out.is_data_file = error.kind == DataFileError::Kind::kNone;
  out.reason = error.reason;
  return out;
}

DataRecordRead read_data_record(const fs::path &path, unsigned reclen, std::string_view key) {
  DataRecordRead out;
  DataFileCheck check = check_data_file(path);
  if (!check.is_data_file) {
    out.reason = check.reason;
    return out;
  }
  if (check.reclen != reclen) {
    out.reason = "records of " + std::to_string(check.reclen) + " bytes, not " + std::to_string(reclen);
    return out;
  }
  DataFileError error;
  SqliteDb db = open_db(path, SQLITE_OPEN_READONLY, &error);
  if (!db) {
    out.reason = error.reason;
    return out;
  }
  // A writer holds its lock for one short transaction at most.
  sqlite3_busy_timeout(db.get(), 100);
  SqliteStmt st = prepare(db.get(), "SELECT rec FROM records WHERE key = ?1");
  if (!st || bind_bytes(st.get(), 1, key) != SQLITE_OK) {
    out.reason = message_of(db.get());
    return out;
  }
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) {
    out.reason = rc == SQLITE_DONE ? "no record" : message_of(db.get());
    return out;
  }
  const void *blob = sqlite3_column_blob(st.get(), 0);
  int n = sqlite3_column_bytes(st.get(), 0);
  if (blob == nullptr || n != static_cast<int>(reclen)) {
    out.reason = "record of " + std::to_string(n) + " bytes";
    return out;
  }
  out.rec.assign(static_cast<const char *>(blob), static_cast<size_t>(n));
  out.found = true;
  return out;
}

DataRecordsRead read_data_records(const fs::path &path) {
  DataRecordsRead out;
  DataFileCheck check = check_data_file(path);
  if (!check.is_data_file) {
    out.reason = check.reason;
    return out;
  }
  out.reclen = check.reclen;
  DataFileError error;
  SqliteDb db = open_db(path, SQLITE_OPEN_READONLY, &error);
  if (!db) {
    out.reason = error.reason;
    return out;
  }
  sqlite3_busy_timeout(db.get(), 2000);
  SqliteStmt st = prepare(db.get(), "SELECT rec FROM records ORDER BY key");
  if (!st) {
    out.reason = message_of(db.get());
    return out;
  }
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const void *blob = sqlite3_column_blob(st.get(), 0);
    const int n = sqlite3_column_bytes(st.get(), 0);
    if (blob == nullptr || n != static_cast<int>(out.reclen)) {
      out.reason = "a record of " + std::to_string(n) + " bytes";
      return out;
    }
    out.recs.emplace_back(static_cast<const char *>(blob), static_cast<size_t>(n));
  }
  if (rc != SQLITE_DONE) out.reason = message_of(db.get());
  return out;
}

}  // namespace pilo

// ---------------------------------------------------------------------
// The host's calls (module/host/hostif.h).  The host keeps every handle it gave
// out until dfaClose, so a handle that is not open (closed already, or
// never given) is recognised and ignored instead of being used.

struct dfafile {
  std::string name;                   // as given to dfaOpen, for messages
  std::unique_ptr<pilo::DataFile> file;          // a file of the data folder, or
  std::unique_ptr<pilo::SharedDataFile> shared;  // one the store keeps
  std::string told;                   // the store's failure last put on the console
};

namespace {

struct OpenFiles {
  std::vector<std::unique_ptr<dfafile>> open;  // every handle not yet closed
  dfafile *current = nullptr;                  // the current data file, or none
  pilo::SharedFileOpener shared;               // the store's files, when several hosts share one
};

OpenFiles &files() {
  static OpenFiles f;
  return f;
}

bool is_open(const dfafile *df) {
  for (const auto &h : files().open)
    if (h.get() == df) return true;
  return false;
}

// Runs body and turns any exception into the fallback: nothing thrown in
// here reaches the module.
template <class R, class F>
R guarded(R fallback, F &&body) noexcept {
  try {
    return body();
  } catch (const std::exception &e) {
    try {
      pilo::audit("DATA FILE", std::string("internal error: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return fallback;
}

// 1 when done; a failure of SQLite also goes to the console, and one of
// the store once a spell (until a call works again).
int result_of(dfafile *df, pilo::DataStatus status) {
  if (status == pilo::DataStatus::kFailed) {
    if (!df->shared) {
      pilo::audit("DATA FILE", df->name + ": " + df->file->last_error());
    } else if (df->told != df->shared->last_error()) {
      df->told = df->shared->last_error();
      pilo::audit("DATA FILE", df->name + ": " + df->told);
    }
  } else if (df->shared) {
    df->told.clear();
  }
  return status == pilo::DataStatus::kDone ? 1 : 0;
}

}  // namespace

void pilo::set_shared_files(SharedFileOpener opener) { files().shared = std::move(opener); }

extern "C" {

DFAFILE *dfaOpen(const char *name, unsigned reclen, int /*flags*/) {
  return guarded<DFAFILE *>(nullptr, [&]() -> DFAFILE * {
    // A failed open leaves no file current, so the calls that follow it
    // cannot land in another module's file.
    files().current = nullptr;
    if (!name) return nullptr;
    if (files().shared) {
      std::string error;
      std::unique_ptr<pilo::SharedDataFile> shared = files().shared(name, reclen, &error);
      if (!error.empty()) {
        pilo::audit("DATA FILE", std::string(name) + ": open failed: " + error);
        return nullptr;
      }
      if (shared) {
        auto df = std::make_unique<dfafile>();
        df->name = name;
        df->shared = std::move(shared);
        files().open.push_back(std::move(df));
        files().current = files().open.back().get();
        return files().current;
      }
    }
    auto opened = pilo::DataFile::open(name, reclen);
    if (!opened.file) {
      using Kind = pilo::DataFileError::Kind;
      const auto &e = opened.error;
      if (e.kind == Kind::kStorage)
        pilo::audit("DATA FILE", std::string(name) + ": open failed: " + e.reason);
      else if (e.kind == Kind::kNotDataFile)
        pilo::fatal(std::string(name) + ": not a data file (" + e.reason + ")");
      else
        pilo::fatal(std::string(name) + ": " + e.reason);
      return nullptr;
    }
    auto df = std::make_unique<dfafile>();
    df->name = name;
    df->file = std::move(opened.file);
    files().open.push_back(std::move(df));
    files().current = files().open.back().get();
    return files().current;
  });
}

void dfaSetBlk(DFAFILE *df) { files().current = is_open(df) ? df : nullptr; }

void dfaClose(DFAFILE *df) {
  auto &open = files().open;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->get() != df) continue;
    if (files().current == df) files().current = nullptr;
    if ((*it)->shared) (*it)->shared->let_go();
    open.erase(it);  // closes the database
    return;
  }
}

int16_t dfaAcqLock(void *rec, const void *key, int keynum, int op, int lock) {
  return guarded<int16_t>(0, [&]() -> int16_t {
    dfafile *df = files().current;
    if (!df || keynum != 0) return 0;
    pilo::SharedDataFile *shared = df->shared.get();
    if (shared && lock == 0) shared->let_go();
    if (op == DFA_GETEQ) {
      if (!rec || !key) return 0;
      const char *text = static_cast<const char *>(key);
      // A key longer than a record cannot match; reading stops there.
      const unsigned reclen = shared ? shared->reclen() : df->file->reclen();
      std::string_view k(text, ::strnlen(text, reclen + 1));
      return static_cast<int16_t>(
          result_of(df, shared ? shared->find(k, rec, lock != 0) : df->file->find(k, rec)));
    }
    if (op == DFA_RETAKE)
      return static_cast<int16_t>(result_of(df, shared ? shared->retake(rec) : df->file->retake(rec)));
    return 0;
  });
}

int dfaShared(DFAFILE *df) { return is_open(df) && df->shared ? 1 : 0; }

int dfaInsert(const void *rec) {
  return guarded(0, [&] {
    dfafile *df = files().current;
    if (!df || !rec) return 0;
    return result_of(df, df->shared ? df->shared->insert(rec) : df->file->insert(rec));
  });
}

int dfaUpdate(const void *rec) {
  return guarded(0, [&] {
    dfafile *df = files().current;
    if (!df || !rec) return 0;
    return result_of(df, df->shared ? df->shared->update(rec) : df->file->update(rec));
  });
}

}  // extern "C"
