// pg_data_file.h -- one of the modules' data files, kept in the shared
// PostgreSQL store (tables data_files and data_records, pg_schema.h).
//
// Records are keyed by key 0 as in a data file of the data folder
// (datafile.h).  A find with hold begins a transaction and takes the
// store's lock of the file (an advisory lock, so a record not yet there
// is held too); the insert or update that follows writes within it and
// commits, and let_go() ends it writing nothing.  While a record is held
// a broken link ends the hold: the write that follows fails rather than
// writing outside the lock.  A find without hold is answered from what
// this host read or wrote in the last kFresh, so a web page asking for
// the table again and again costs the store a read a quarter-second at
// most.
//
// Threads: the host's calls into the module hold the entry lock, which
// serialises every use; the file's connection is its own.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PG_DATA_FILE_H
#define PILO_PLATFORM_STORE_PG_DATA_FILE_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/data/datafile.h"
#include "platform/store/pg_connection.h"

namespace pilo::store {

class PgDataFile final : public SharedDataFile {
 public:
  static constexpr std::chrono::milliseconds kFresh{250};

  // The store's file name with records of reclen bytes: made when the
  // store has none of that name.  Null with *error when the store holds
  // it with another record length or cannot be reached.
  static std::unique_ptr<PgDataFile> open(std::shared_ptr<PgConnection> db, const std::string &name,
                                          unsigned reclen, std::string *error);
  ~PgDataFile() override;

  unsigned reclen() const override { return reclen_; }
  DataStatus find(std::string_view key, void *rec, bool hold) override;
  DataStatus retake(void *rec) override;
  DataStatus insert(const void *rec) override;
  DataStatus update(const void *rec) override;
  void let_go() override;
  const std::string &last_error() const override { return last_error_; }

 private:
  PgDataFile(std::shared_ptr<PgConnection> db, std::string name, unsigned reclen)
      : db_(std::move(db)), name_(std::move(name)), reclen_(reclen) {}
  DataStatus fail(const char *what, const std::string &why);
  bool hold();                                   // the transaction and the lock
  DataStatus written(const PgResult &r, std::string_view key, const void *rec);
  std::string_view key_of(const void *rec) const;

  std::shared_ptr<PgConnection> db_;
  std::string name_;
  unsigned reclen_;
  bool held_ = false;                 // a transaction holds the file's lock
  unsigned long held_link_ = 0;       // ... begun on this link
  std::optional<std::string> current_;
  std::string last_error_;
  // The record last read or written, and when.
  std::optional<std::string> cached_key_;
  std::string cached_rec_;
  std::chrono::steady_clock::time_point cached_at_{};
};

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_DATA_FILE_H
