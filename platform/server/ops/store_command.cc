// store_command.cc -- the move of a data folder into the shared store.
#include "platform/server/ops/store_command.h"

#include <cstdio>
#include <cstring>

#include "platform/accounts/account_store.h"
#include "platform/data/datafile.h"
#include "platform/server/call/known_logons.h"
#include "platform/store/pg_accounts.h"
#include "platform/store/pg_connection.h"
#include "platform/store/pg_data_file.h"
#include "platform/store/pg_schema.h"
#include "platform/store/store.h"

namespace pilo::server {

namespace {

// Copies the accounts, their public keys, the known logons and the records of data files from a
// data folder into a PostgreSQL store. run_store_move opens both sides, lays out the store and
// refuses one that is not empty before it copies anything. Any failure goes through fail and ends
// the run at once, so the summary is printed only when every step has succeeded.
constexpr int kOk = 0;
constexpr int kFailed = 1;

// Returns the exit code as well as printing, so a caller can report and leave in one statement.
int fail(const std::string &what) {
  std::fprintf(stderr, "pilohost: %s\n", what.c_str());
  return kFailed;
}

}  // namespace

int run_store_move(const std::filesystem::path &data, const std::string &to,
                   std::vector<std::string> files) {
  if (files.empty()) files = store::kDefaultSharedFiles;
  const std::filesystem::path db = data / "pilohost.db";
  std::error_code ec;
  // With ec a path that cannot be examined counts as no file instead of throwing.
  if (!std::filesystem::is_regular_file(db, ec)) return fail(db.string() + ": no account database");
  std::string why;
  std::unique_ptr<accounts::AccountStore> from = accounts::AccountStore::open(db, &why);
  if (!from) return fail(db.string() + ": " + why);
  const std::string where = store::store_address(to);
  std::shared_ptr<store::PgConnection> pg = store::PgConnection::open(to, &why);
  if (!pg) return fail("the store " + where + ": " + why);
  if (!store::lay_out_store(*pg, &why)) return fail("the store " + where + ": " + why);
  // Three outcomes: negative is a failed read, 0 a store already in use, and anything above 0 an
  // empty one that may be filled.
  const int empty = store::store_is_empty(*pg);
  if (empty < 0) return fail("the store " + where + ": cannot be read");
  if (empty == 0) return fail("the store " + where + " holds accounts or records already: nothing moved");
  store::PgAccounts into(pg);

  accounts::StoreResult res;
  std::vector<accounts::StoredAccount> all = from->list(&res);
  // The list alone cannot tell a folder without accounts from a failed read, so res decides.
  if (!res.ok()) return fail(db.string() + ": " + res.message);
  size_t keys = 0;
  for (const accounts::StoredAccount &a : all) {
    // Each account goes in ahead of its keys, which are added under its user-id.
    if (accounts::StoreResult r = into.add(a); !r.ok()) return fail(a.userid + ": " + r.message);
    for (const accounts::PublicKey &k : from->public_keys(a.userid, &res)) {
      if (accounts::StoreResult r = into.add_public_key(a.userid, k); !r.ok())
        return fail(a.userid + ": key: " + r.message);
      ++keys;
    }
    // Checks the read of this account's keys, whose failure could otherwise pass for an account
    // with none.
    if (!res.ok()) return fail(db.string() + ": " + res.message);
  }
  std::vector<accounts::KnownLogon> known = from->known_logons(0, &res);
  if (!res.ok()) return fail(db.string() + ": " + res.message);
  if (accounts::StoreResult r = into.note_logons(known, KnownLogons::kPerAccount, KnownLogons::kMost);
      !r.ok())
    return fail("known addresses: " + r.message);

  std::string moved_files;
  for (const std::string &name : files) {
    const std::filesystem::path file = data / name;
    if (!std::filesystem::exists(file, ec)) continue;  // the module never made it
    DataRecordsRead read = read_data_records(file);
    if (!read.reason.empty()) return fail(file.string() + ": " + read.reason);
    // The record length comes from the file just read; insert is given only a pointer, so it has
    // no other way to learn the size.
    std::unique_ptr<store::PgDataFile> df = store::PgDataFile::open(pg, name, read.reclen, &why);
    if (!df) return fail(name + ": " + why);
    for (const std::string &rec : read.recs)
      if (df->insert(rec.data()) != DataStatus::kDone) return fail(name + ": " + df->last_error());
    // Each entry starts with a comma because it is appended to the counts in the summary: "5 known
    // addresses, TRENKO.DAT (40 records)".
    moved_files += ", " + name + " (" + std::to_string(read.recs.size()) + " records)";
  }
  std::printf("pilohost: moved %zu accounts, %zu keys, %zu known addresses%s into %s\n", all.size(),
              keys, known.size(), moved_files.c_str(), where.c_str());
  return kOk;
}

}  // namespace pilo::server
