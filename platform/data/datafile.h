// datafile.h -- data files of fixed-length records, kept in SQLite.
//
// One data file is one SQLite database file.  It holds records of one
// fixed length, each found by its key 0: the bytes at the start of the
// record up to the first NUL (the whole record when it holds none).  Keys
// compare byte for byte.  docs/data-files.md describes the layout on disk.
//
// Every insert and update is one durable transaction (synchronous=FULL)
// through the rollback journal (journal_mode=DELETE, never WAL): between
// calls, and always once closed, the data file is the single database
// file, which an operator or a module may copy byte for byte.
//
// Threads: everything here, the C calls dfaOpen ... dfaUpdate of
// module/host/hostif.h included, runs on the host's thread only.  A DataFile is
// not shared between threads.
//
// The C calls (defined in datafile.cc) work on DataFiles like this:
// - dfaOpen(name, reclen, flags) opens name relative to the working
//   directory (DataFile::open; flags are not used) and makes it the current
//   data file.  On failure it returns NULL and leaves no file current:
//   a file that is not a data file, or has another record length, or a
//   record length out of range, is a fatal stop (pilo::fatal, "NAME: not
//   a data file (REASON)", "NAME: records of N bytes, not M"); a failure of
//   SQLite or of the file system is a console entry (pilo::audit, "DATA
//   FILE", "NAME: open failed: MESSAGE").
// - dfaSetBlk(df) makes df current; dfaClose(df) closes it, and if it was
//   current none is afterwards.  The host keeps every handle until its
//   dfaClose: NULL, or a handle already closed, leaves no file current in
//   dfaSetBlk and does nothing in dfaClose.
// - dfaAcqLock (DFA_GETEQ with key number 0, or DFA_RETAKE), dfaInsert and
//   dfaUpdate act on the current file's find, retake, insert and update and
//   return 1 for kDone, else 0.  With no current file, a NULL buffer or
//   another operation or key number they do nothing and return 0.  Each
//   kFailed also writes one console entry: "DATA FILE", "NAME: WHAT failed:
//   MESSAGE".  The lock argument is not used for a file of the data
//   folder: one thread uses the files.
// - A data file the host keeps in the store several hosts share
//   (set_shared_files; platform/store/) is worked on by the same calls.
//   There a nonzero lock with DFA_GETEQ holds the record for this host
//   alone (the store's lock) until the next dfaInsert or dfaUpdate of the
//   file, which writes within it and lets go, or the next dfaAcqLock
//   with lock 0, or the file's dfaClose; a further one with a nonzero
//   lock keeps holding it.  A read and the write it leads to are so one
//   step against every other host.  dfaShared(df) is 1 for such a file,
//   0 for a file of the data folder (or a handle not open).  A failure of the store is one console
//   entry a spell, not one a call.
#ifndef PILO_PLATFORM_DATA_DATAFILE_H
#define PILO_PLATFORM_DATA_DATAFILE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pilo {

// The PRAGMA application_id that marks our data files ("PILO").
inline constexpr std::uint32_t kDataFileApplicationId = 0x50494C4F;
// The layout version kept in the metadata table.
inline constexpr int kDataFileFormatVersion = 1;
// Record lengths a data file may have: 1 .. kMaxRecordLength bytes.
inline constexpr unsigned kMaxRecordLength = 1u << 20;

// Owners of SQLite handles: a statement is finalised, a database closed.
struct SqliteCloser {
  void operator()(sqlite3 *db) const;
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt *st) const;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Why opening or making a data file failed.
struct DataFileError {
  enum class Kind {
    kNone,          // no failure
    kNotDataFile,   // the file is not one of our data files (reason says why)
    kRecordLength,  // one of ours, but its records are file_reclen bytes long
    kExists,        // create_data_file: something is already at the path
    kBadLength,     // the record length asked for is 0 or above kMaxRecordLength
    kStorage,       // SQLite or the file system failed (reason holds its message)
  };
  Kind kind = Kind::kNone;
  std::string reason;        // for the operator, without the file's name
  unsigned file_reclen = 0;  // with kRecordLength: the file's record length
};

// What check_data_file found.
struct DataFileCheck {
  bool is_data_file = false;  // one of our data files, readable
  std::string reason;         // why not, when !is_data_file
  unsigned reclen = 0;        // its record length, when is_data_file
};

// Makes a new data file at path, with records of reclen bytes and no record
// in it, and leaves it closed.  The file is built beside path and moved
// into place whole, so path never holds a half-made file.  Without replace
// an existing path is left alone and refused ("already exists"); with
// replace an existing file is overwritten.  Returns an empty text on
// success, else the reason (without the path).
std::string create_data_file(const std::filesystem::path &path, unsigned reclen,
                             bool replace = false);

// Examines path, read-only, without changing it.  Says whether it is one of
// our data files and its record length, or the reason it is not ("no such
// file", "empty file", "not an SQLite database", "application id 0x...",
// "no meta table", ...).
DataFileCheck check_data_file(const std::filesystem::path &path);

// What read_data_record found.
struct DataRecordRead {
  bool found = false;   // the record is in rec
  std::string rec;      // its bytes, when found
  std::string reason;   // why not, when !found ("no such file", "no record", ...)
};

// Reads the record of key from the data file at path, read-only and
// without changing the file or making it: for a look from beside the
// module that owns the file, which may hold it open meanwhile.  The file
// must be one of ours with records of reclen bytes.
DataRecordRead read_data_record(const std::filesystem::path &path, unsigned reclen,
                                std::string_view key);

// Every record of the data file at path, read-only, in key order: for a
// copy of the file elsewhere (the store several hosts share).  Empty
// reason and the records, or why not.
struct DataRecordsRead {
  unsigned reclen = 0;
  std::vector<std::string> recs;
  std::string reason;
};
DataRecordsRead read_data_records(const std::filesystem::path &path);

// The result of a record operation.
enum class DataStatus {
  kDone,       // the operation was carried out
  kNotFound,   // no record with that key (or the current one is gone)
  kNoCurrent,  // there is no current record
  kDuplicate,  // another record already has that key
  kFailed,     // SQLite failed; DataFile::last_error() says how
};

// One open data file.  It remembers a current record (by key): the record
// last found, retaken, inserted or updated.  Closing is destruction.
class DataFile {
 public:
  struct Opened;

  // Opens the data file at path, or makes it when nothing or an empty
  // (0-byte) file is there.  A file that is not one of our data files, or
  // whose records are not reclen bytes long, is refused and left untouched.
  static Opened open(const std::filesystem::path &path, unsigned reclen);

  ~DataFile();
  DataFile(const DataFile &) = delete;
  DataFile &operator=(const DataFile &) = delete;

  unsigned reclen() const { return reclen_; }

  // Reads the record whose key equals key into rec (reclen() bytes) and
  // makes it current: kDone.  kNotFound when there is none (or key is
  // longer than a record): rec is untouched and no record is current.
  DataStatus find(std::string_view key, void *rec);

  // Takes the current record again: kDone when it still exists, copying it
  // into rec unless rec is null.  kNoCurrent without a current record;
  // kNotFound when it has gone (then none is current).
  DataStatus retake(void *rec);

  // Adds rec (reclen() bytes), keyed by its own key, and makes it current:
  // kDone.  kDuplicate when that key exists already; nothing changes.
  DataStatus insert(const void *rec);

  // Replaces the current record with rec (reclen() bytes) in one
  // transaction; when rec's key differs the record's key changes with it.
  // kDone, and rec's key is the current one.  kNoCurrent without a current
  // record, kNotFound when it has gone, kDuplicate when rec's new key
  // belongs to another record (nothing changes).
  DataStatus update(const void *rec);

  // After kFailed: what failed and SQLite's message ("insert failed: ...").
  const std::string &last_error() const { return last_error_; }

 private:
  DataFile(SqliteDb db, unsigned reclen);
  DataStatus fail(const char *what, std::string message = {});
  std::string_view key_of(const void *rec) const;

  // Destroyed in reverse order: the statements are finalised before the
  // database closes.
  SqliteDb db_;
  unsigned reclen_;
  SqliteStmt select_;  // the record of a key
  SqliteStmt insert_;  // a new record
  SqliteStmt update_;  // a record's key and bytes, by its old key
  std::optional<std::string> current_;  // key of the current record
  std::string last_error_;
};

// What DataFile::open gives: the open file, or why there is none.
struct DataFile::Opened {
  std::unique_ptr<DataFile> file;  // null on failure
  DataFileError error;             // kNone on success
};

// A data file kept in the store several hosts share rather than in the
// data folder: the dfa* calls work on it as on a DataFile (see above for
// what hold means).
class SharedDataFile {
 public:
  virtual ~SharedDataFile() = default;
  virtual unsigned reclen() const = 0;
  virtual DataStatus find(std::string_view key, void *rec, bool hold) = 0;
  virtual DataStatus retake(void *rec) = 0;
  virtual DataStatus insert(const void *rec) = 0;
  virtual DataStatus update(const void *rec) = 0;
  // Lets go of a record held, writing nothing.
  virtual void let_go() = 0;
  virtual const std::string &last_error() const = 0;
};

// Opens a data file by the name the module gives: the store's own file
// when the store keeps that name, or null for a file of the data folder
// (and *error set when the store keeps it but cannot open it now).
using SharedFileOpener = std::function<std::unique_ptr<SharedDataFile>(
    const std::string &name, unsigned reclen, std::string *error)>;
// Sets (or, with null, ends) the store's files for the dfaOpen calls
// that follow.  The host's thread, before the modules start.
void set_shared_files(SharedFileOpener opener);

}  // namespace pilo

#endif  // PILO_PLATFORM_DATA_DATAFILE_H
