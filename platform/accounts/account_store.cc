// account_store.cc -- the accounts table on SQLite.
#include "platform/accounts/account_store.h"

#include <sqlite3.h>

#include <cctype>
#include <ctime>

namespace pilo::accounts {
namespace {

// PRAGMA user_version of the layout below.  Layout 1 had no term column,
// layout 2 no peer column, layout 3 no public_keys table, layout 4 no
// known_logons table; open() adds them.
constexpr int kSchemaVersion = 5;
// Two seconds, handed to sqlite3_busy_timeout in open(). Once it has run out SQLite gives
// SQLITE_BUSY, which the store's methods report as kFailed.
constexpr int kBusyMs = 2000;       // how long a call waits for another process

// NOCASE on the primary key makes "Ann" and "ann" one account, both for the uniqueness check and
// for every WHERE userid = ?1 below. A new database takes all its columns from here and runs no
// step of kAdded, so a column added there must stand here too.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " userid TEXT PRIMARY KEY COLLATE NOCASE,"
    " pwhash TEXT NOT NULL,"
    " keys TEXT NOT NULL DEFAULT '',"
    " master INTEGER NOT NULL DEFAULT 0,"
    " color INTEGER NOT NULL DEFAULT 1,"
    " xltmod INTEGER NOT NULL DEFAULT 0,"
    " charset TEXT NOT NULL DEFAULT 'auto',"
    " created INTEGER NOT NULL DEFAULT 0,"
    " term TEXT NOT NULL DEFAULT '',"
    " peer TEXT NOT NULL DEFAULT '')";

// No foreign key ties a row to its account, so add_public_key() looks the account up first and
// remove() deletes these rows itself. The UNIQUE clause leaves the comment out: the same key with
// another comment is a duplicate, while two accounts may hold the same key.
const char *const kKeysSchema =
    "CREATE TABLE IF NOT EXISTS public_keys ("
    " id INTEGER PRIMARY KEY,"
    " userid TEXT NOT NULL COLLATE NOCASE,"
    " type TEXT NOT NULL,"
    " base64 TEXT NOT NULL,"
    " comment TEXT NOT NULL DEFAULT '',"
    " added INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE (userid, type, base64))";

// The primary key (address, userid) is the conflict target of the upsert in note_logons(): one row
// for each pair, holding the latest time.
const char *const kKnownSchema =
    "CREATE TABLE IF NOT EXISTS known_logons ("
    " address TEXT NOT NULL,"
    " userid TEXT NOT NULL COLLATE NOCASE,"
    " last INTEGER NOT NULL,"
    " PRIMARY KEY (address, userid))";

// What each later layout added: kAdded[v - 1] takes layout v to layout
// v + 1.  A column of the accounts table, or (name null) a table.
struct AddedColumn {
  const char *name;        // the column, or null for a table
  const char *definition;  // its type and default, as ALTER TABLE takes it; or the table's CREATE
};
// The order is the order of the layouts. A database of layout 3 starts at kAdded[2], which makes
// public_keys, then takes kAdded[3] and is at layout 5.
const AddedColumn kAdded[] = {
    {"term", "TEXT NOT NULL DEFAULT ''"},  // layout 2: the terminal profile
    {"peer", "TEXT NOT NULL DEFAULT ''"},  // layout 3: the trusted peer's tag
    {nullptr, kKeysSchema},                // layout 4: the SSH public keys
    {nullptr, kKnownSchema},               // layout 5: where accounts logged on from
};
// Five layouts need four steps. A raised kSchemaVersion without its entry would let the loop in
// open() index past the table's end.
static_assert(sizeof kAdded / sizeof kAdded[0] == kSchemaVersion - 1);

// The order is shared by three places: row_of() reads the columns by index 0 to 9, and add() binds
// them as ?1 to ?10. A new column goes at the end, with both of those extended.
const char *const kColumns =
    "userid, pwhash, keys, master, color, xltmod, charset, created, term, peer";

// SQLite leaves st null when the SQL does not compile, so the caller gets an empty handle, tests
// it, and takes the reason from the connection's error message.
SqliteStmt prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  return SqliteStmt(st);
}

// SQLite hands back a null pointer for a NULL value, and a std::string must not be built from one,
// so NULL reads as empty text.
std::string column_text(sqlite3_stmt *st, int i) {
  const unsigned char *t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char *>(t) : "";
}

// The statement must stand on a row (SQLITE_ROW) of a SELECT that lists kColumns.
StoredAccount row_of(sqlite3_stmt *st) {
  StoredAccount a;
  a.userid = column_text(st, 0);
  a.pwhash = column_text(st, 1);
  a.keys = split_keys(column_text(st, 2));
  a.master = sqlite3_column_int(st, 3) != 0;
  a.color = sqlite3_column_int(st, 4) != 0;
  a.xltmod = sqlite3_column_int(st, 5);
  a.charset = column_text(st, 6);
  a.created = sqlite3_column_int64(st, 7);
  a.term = column_text(st, 8);
  a.peer = column_text(st, 9);
  return a;
}

// The text may hold several statements. SQLite stops at the first that fails, so a BEGIN before it
// can leave a transaction open, which the caller has to roll back.
bool exec(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A failure also returns 0, so only *ok tells it from a real zero. *ok is overwritten on each
// call, whatever it held before.
int query_int(sqlite3 *db, const char *sql, bool *ok) {
  SqliteStmt st = prepare(db, sql);
  *ok = st && sqlite3_step(st.get()) == SQLITE_ROW;
  return *ok ? sqlite3_column_int(st.get(), 0) : 0;
}

}  // namespace

namespace {

// Whether every character of part is a letter, digit, '.', '-', '_' or a
// single space that is not the last.
bool plain_characters(std::string_view part) {
  // The cast to unsigned char matters because std::isalnum is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (size_t i = 0; i < part.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    // A space needs a character other than a space after it: "a b" passes, "a  b" fails at its
    // first space and "ab " at its last. A leading space would pass here; both callers rule it out
    // by testing the first character themselves.
    bool ok = std::isalnum(c) || c == '.' || c == '-' || c == '_' ||
              (c == ' ' && i + 1 < part.size() && part[i + 1] != ' ');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Returns the text of the first rule broken, or an empty string for a good id. "ab:carol" passes
// as tag "ab" and name "carol"; "a:b:c", ":carol" and "ab:" do not. As userid_problem() accepts no
// ':', an id of one kind can never equal one of the other.
std::string peer_userid_problem(std::string_view id) {
  if (id.size() < 2) return "a user-id has at least 2 characters";
  if (id.size() > kMaxUserid) return "a user-id has at most 29 characters";
  size_t colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size() ||
      id.find(':', colon + 1) != std::string_view::npos)
    return "a peer's user-id holds one ':' with text on both sides";
  // The test above guarantees text on both sides of the colon, so tag[0] and name[0] below exist.
  std::string_view tag = id.substr(0, colon), name = id.substr(colon + 1);
  if (!std::isalpha(static_cast<unsigned char>(tag[0])) ||
      !std::isalnum(static_cast<unsigned char>(name[0])))
    return "a peer's user-id begins with a letter, and its name with a letter "
           "or digit";
  if (!plain_characters(tag) || !plain_characters(name))
    return "a user-id holds letters, digits, '.', '-', '_' and single spaces";
  return "";
}

// The length is tested first, so id[0] exists when the later rules read it.
std::string userid_problem(std::string_view id) {
  if (id.size() < 2) return "a user-id has at least 2 characters";
  if (id.size() > kMaxUserid) return "a user-id has at most 29 characters";
  if (!std::isalpha(static_cast<unsigned char>(id[0]))) return "a user-id begins with a letter";
  if (!plain_characters(id))
    return "a user-id holds letters, digits, '.', '-', '_' and single spaces";
  // The word is refused in any mix of cases, "new" and "New" alike, but only as the whole id:
  // "News" is allowed.
  if (id.size() == 3 && std::toupper(static_cast<unsigned char>(id[0])) == 'N' &&
      std::toupper(static_cast<unsigned char>(id[1])) == 'E' &&
      std::toupper(static_cast<unsigned char>(id[2])) == 'W')
    return "NEW is the word for making an account";
  return "";
}

// Blanks around a key are cut and empty pieces dropped: " A, ,B," gives "A" and "B". Empty text
// gives no keys.
std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  // start may equal the size, after a trailing comma or with empty text; that pass finds an empty
  // piece. The last pass sets end to the size and so start to one past it, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view k = text.substr(start, end - start);
    while (!k.empty() && std::isspace(static_cast<unsigned char>(k.front()))) k.remove_prefix(1);
    while (!k.empty() && std::isspace(static_cast<unsigned char>(k.back()))) k.remove_suffix(1);
    if (!k.empty()) keys.emplace_back(k);
    start = end + 1;
  }
  return keys;
}

// The form kept in the keys column, which split_keys() reads back. A key must hold no comma, since
// that would come back as two keys.
std::string join_keys(const std::vector<std::string> &keys) {
  std::string out;
  for (const std::string &k : keys) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

// The store takes over the connection; open() has already checked it and brought its layout up to
// date.
SqliteAccountStore::SqliteAccountStore(SqliteDb db) : db_(std::move(db)) {}
SqliteAccountStore::~SqliteAccountStore() = default;

// Returns null with *error set on failure. The order counts: the file is recognised as an account
// database, or as an empty one, before anything is written to it; then the tables are made, or an
// older layout is raised step by step.
std::unique_ptr<AccountStore> AccountStore::open(const std::filesystem::path &path,
                                                 std::string *error) {
  sqlite3 *raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  // SQLite usually gives a handle even when opening fails, and it must be closed too, so raw gets
  // its owner before rc is tested.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    *error = std::string("cannot open: ") + (raw ? sqlite3_errmsg(raw) : "out of memory");
    return nullptr;
  }
  // Set before the first query, so that the checks below also wait for another process's lock.
  sqlite3_busy_timeout(db.get(), kBusyMs);
  bool ok = false;
  // SQLite does not read the file when opening it, so a file that is no database at all first
  // shows up here, as a failed query.
  int appid = query_int(db.get(), "PRAGMA application_id", &ok);
  if (!ok) {
    *error = std::string("not the host's account database (") + sqlite3_errmsg(db.get()) + ")";
    return nullptr;
  }
  int tables = query_int(db.get(), "SELECT count(*) FROM sqlite_master", &ok);
  if (appid != static_cast<int>(kAccountsApplicationId) && !(appid == 0 && tables == 0)) {
    *error = "not the host's account database";
    return nullptr;
  }
  // The rollback journal is deleted at each commit, and FULL syncs to disk before a commit counts
  // as done.
  if (!exec(db.get(), "PRAGMA journal_mode=DELETE") ||
      !exec(db.get(), "PRAGMA synchronous=FULL")) {
    *error = std::string("cannot set up: ") + sqlite3_errmsg(db.get());
    return nullptr;
  }
  if (tables == 0) {
    // The tables, the application id and the version are written in one transaction, so a
    // half-made database is never left behind. IF NOT EXISTS lets this pass when another process
    // made the tables after the count above.
    std::string make = std::string("BEGIN IMMEDIATE; ") + kSchema + "; " + kKeysSchema + "; " +
                       kKnownSchema + "; PRAGMA application_id=" +
                       std::to_string(kAccountsApplicationId) + "; PRAGMA user_version=" +
                       std::to_string(kSchemaVersion) + "; COMMIT;";
    if (!exec(db.get(), make.c_str())) {
      *error = std::string("cannot make the accounts table: ") + sqlite3_errmsg(db.get());
      return nullptr;
    }
  } else {
    // Version 0 on a database that has tables skips the loop and is refused below, as is a version
    // above kSchemaVersion.
    int version = query_int(db.get(), "PRAGMA user_version", &ok);
    // Each older layout is brought one step up, in its own transaction; a
    // column already there is not added again.
    while (ok && version >= 1 && version < kSchemaVersion) {
      const AddedColumn &col = kAdded[version - 1];
      std::string step = "BEGIN IMMEDIATE; ";
      if (col.name == nullptr) {
        step += std::string(col.definition) + "; ";  // CREATE TABLE IF NOT EXISTS
      } else {
        // SQLite has no ADD COLUMN IF NOT EXISTS, so the column list is asked first; altering the
        // table for a column it has would fail the step.
        std::string has =
            std::string("SELECT count(*) FROM pragma_table_info('accounts') WHERE name = '") +
            col.name + "'";
        const bool there = query_int(db.get(), has.c_str(), &ok) > 0;
        if (!there)
          step += std::string("ALTER TABLE accounts ADD COLUMN ") + col.name + " " +
                  col.definition + "; ";
      }
      // The new version commits together with the change it stands for, so an interrupted upgrade
      // resumes at the step that was not done.
      step += "PRAGMA user_version=" + std::to_string(version + 1) + "; COMMIT;";
      if (!ok || !exec(db.get(), step.c_str())) {
        *error = std::string("cannot bring the accounts table up to date: ") +
                 sqlite3_errmsg(db.get());
        // Ends the transaction a failed step may have left open. The error text is taken before
        // it, as this call would replace the connection's message.
        exec(db.get(), "ROLLBACK");
        return nullptr;
      }
      // Read back from the file rather than counted up, so the loop goes by what is really stored.
      version = query_int(db.get(), "PRAGMA user_version", &ok);
    }
    if (!ok || version != kSchemaVersion) {
      *error = "account database of layout " + std::to_string(version) + ", this host reads " +
               std::to_string(kSchemaVersion);
      return nullptr;
    }
  }
  return std::unique_ptr<AccountStore>(new SqliteAccountStore(std::move(db)));
}

// Call it right after the failing call and before any ROLLBACK: sqlite3_errmsg tells of the
// connection's latest call only.
StoreResult SqliteAccountStore::failed(const char *what) {
  return {StoreResult::Code::kFailed, std::string(what) + " failed: " + sqlite3_errmsg(db_.get())};
}

// A non-empty peer picks the rule for ids with a colon. No look-up comes before the INSERT; the
// primary key itself decides whether the id is taken, so two processes adding the same id cannot
// both succeed.
StoreResult SqliteAccountStore::add(const StoredAccount &acc) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string why = acc.peer.empty() ? userid_problem(acc.userid) : peer_userid_problem(acc.userid);
  if (!why.empty()) return {StoreResult::Code::kInvalid, why};
  std::string sql = std::string("INSERT INTO accounts (") + kColumns +
                    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  SqliteStmt st = prepare(db_.get(), sql.c_str());
  if (!st) return failed("insert");
  std::string keys = join_keys(acc.keys);
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound strings need not outlive the
  // call.
  sqlite3_bind_text(st.get(), 1, acc.userid.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, acc.pwhash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 3, keys.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.get(), 4, acc.master ? 1 : 0);
  sqlite3_bind_int(st.get(), 5, acc.color ? 1 : 0);
  sqlite3_bind_int(st.get(), 6, acc.xltmod);
  sqlite3_bind_text(st.get(), 7, acc.charset.c_str(), -1, SQLITE_TRANSIENT);
  // A created time of 0 means not given, and the present time is stored.
  sqlite3_bind_int64(st.get(), 8, acc.created ? acc.created : std::time(nullptr));
  sqlite3_bind_text(st.get(), 9, acc.term.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 10, acc.peer.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_CONSTRAINT)
    return {StoreResult::Code::kExists, "the user-id " + acc.userid + " is taken"};
  if (rc != SQLITE_DONE) return failed("insert");
  return {};
}

// The result is empty both for an unknown id and for a failed query; only *res, which may be null,
// tells kNotFound from kFailed.
std::optional<StoredAccount> SqliteAccountStore::find(std::string_view userid, StoreResult *res) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string sql = std::string("SELECT ") + kColumns + " FROM accounts WHERE userid = ?1";
  SqliteStmt st = prepare(db_.get(), sql.c_str());
  StoreResult r;
  std::optional<StoredAccount> out;
  if (!st) {
    r = failed("look-up");
  } else {
    // The length is passed because a string_view need not end in NUL.
    sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW)
      out = row_of(st.get());
    else if (rc == SQLITE_DONE)
      r = {StoreResult::Code::kNotFound, "no such user-id"};
    else
      r = failed("look-up");
  }
  if (res) *res = r;
  return out;
}

// Ordered without regard to case, by the column's collation. If reading fails midway, the rows
// read so far are still returned, so a caller who needs the whole list must look at *res.
std::vector<StoredAccount> SqliteAccountStore::list(StoreResult *res) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string sql = std::string("SELECT ") + kColumns + " FROM accounts ORDER BY userid";
  SqliteStmt st = prepare(db_.get(), sql.c_str());
  std::vector<StoredAccount> out;
  StoreResult r;
  if (!st) {
    r = failed("list");
  } else {
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) out.push_back(row_of(st.get()));
    if (rc != SQLITE_DONE) r = failed("list");
  }
  if (res) *res = r;
  return out;
}

// The account's row goes first, and sqlite3_changes is read before the other two deletes run,
// since it counts the rows of the latest statement only. An account without keys or logons is
// removed all the same: no count is asked of those two.
StoreResult SqliteAccountStore::remove(std::string_view userid) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The account, its keys and where it logged on from go together, or
  // none of them.
  if (!exec(db_.get(), "BEGIN IMMEDIATE")) return failed("delete");
  SqliteStmt st = prepare(db_.get(), "DELETE FROM accounts WHERE userid = ?1");
  SqliteStmt keys = prepare(db_.get(), "DELETE FROM public_keys WHERE userid = ?1");
  SqliteStmt known = prepare(db_.get(), "DELETE FROM known_logons WHERE userid = ?1");
  StoreResult r;
  if (!st || !keys || !known) {
    r = failed("delete");
  } else {
    sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(keys.get(), 1, userid.data(), static_cast<int>(userid.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(known.get(), 1, userid.data(), static_cast<int>(userid.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
      r = failed("delete");
    else if (sqlite3_changes(db_.get()) == 0)
      r = {StoreResult::Code::kNotFound, "no user-id " + std::string(userid)};
    else if (sqlite3_step(keys.get()) != SQLITE_DONE || sqlite3_step(known.get()) != SQLITE_DONE)
      r = failed("delete");
  }
  // An unknown user-id ends here as well: nothing was deleted, but the transaction must be closed
  // to release the write lock.
  if (!r.ok()) {
    exec(db_.get(), "ROLLBACK");
    return r;
  }
  // A commit can fail while another process is still reading. The transaction then stays open, and
  // without the ROLLBACK the next BEGIN on this connection would fail.
  if (!exec(db_.get(), "COMMIT")) {
    r = failed("delete");
    exec(db_.get(), "ROLLBACK");
  }
  return r;
}

StoreResult SqliteAccountStore::add_public_key(std::string_view userid, const PublicKey &key) {
  // find() and public_keys() lock mu_ again on this same thread, which works because the mutex is
  // recursive. Holding it here keeps this store's other threads from adding a key between the
  // count and the INSERT.
  std::lock_guard<std::recursive_mutex> lock(mu_);
  StoreResult found;
  if (!find(userid, &found)) return found;
  // A failed listing can return too few keys and so slip under the limit; the result is therefore
  // tested before anything is inserted.
  StoreResult listed;
  if (public_keys(userid, &listed).size() >= kMaxPublicKeys)
    return {StoreResult::Code::kInvalid,
            "an account holds at most " + std::to_string(kMaxPublicKeys) + " keys"};
  if (!listed.ok()) return listed;
  SqliteStmt st = prepare(db_.get(),
                          "INSERT INTO public_keys (userid, type, base64, comment, added) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return failed("insert");
  sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, key.type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 3, key.base64.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 4, key.comment.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.get(), 5, std::time(nullptr));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_CONSTRAINT) return {StoreResult::Code::kExists, "the account holds that key"};
  if (rc != SQLITE_DONE) return failed("insert");
  return {};
}

// The order of id is the order in which the keys were added. An unknown user-id gives an empty
// list and a good result, not kNotFound.
std::vector<PublicKey> SqliteAccountStore::public_keys(std::string_view userid, StoreResult *res) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  SqliteStmt st = prepare(
      db_.get(), "SELECT type, base64, comment FROM public_keys WHERE userid = ?1 ORDER BY id");
  std::vector<PublicKey> out;
  StoreResult r;
  if (!st) {
    r = failed("list");
  } else {
    sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()),
                      SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
      out.push_back({column_text(st.get(), 0), column_text(st.get(), 1), column_text(st.get(), 2)});
    if (rc != SQLITE_DONE) r = failed("list");
  }
  if (res) *res = r;
  return out;
}

// Matched by type and base64 text; the comment in key plays no part.
StoreResult SqliteAccountStore::remove_public_key(std::string_view userid, const PublicKey &key) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  SqliteStmt st = prepare(
      db_.get(), "DELETE FROM public_keys WHERE userid = ?1 AND type = ?2 AND base64 = ?3");
  if (!st) return failed("delete");
  sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, key.type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 3, key.base64.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return failed("delete");
  if (sqlite3_changes(db_.get()) == 0) return {StoreResult::Code::kNotFound, "no such key"};
  return {};
}

// Both values are set by one UPDATE, so a terminal is never stored with the charset of another
// call.
StoreResult SqliteAccountStore::set_terminal(std::string_view userid, std::string_view term,
                                       std::string_view charset) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  SqliteStmt st =
      prepare(db_.get(), "UPDATE accounts SET term = ?2, charset = ?3 WHERE userid = ?1");
  if (!st) return failed("update");
  sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, term.data(), static_cast<int>(term.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 3, charset.data(), static_cast<int>(charset.size()),
                    SQLITE_TRANSIENT);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return failed("update");
  // SQLite counts the rows matched, even if they already held these values, so 0 can only mean
  // that there is no such account.
  if (sqlite3_changes(db_.get()) == 0)
    return {StoreResult::Code::kNotFound, "no user-id " + std::string(userid)};
  return {};
}

// The hash is stored as given; hashing is the caller's work.
StoreResult SqliteAccountStore::set_pwhash(std::string_view userid, std::string_view pwhash) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  SqliteStmt st = prepare(db_.get(), "UPDATE accounts SET pwhash = ?2 WHERE userid = ?1");
  if (!st) return failed("update");
  sqlite3_bind_text(st.get(), 1, userid.data(), static_cast<int>(userid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.get(), 2, pwhash.data(), static_cast<int>(pwhash.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return failed("update");
  if (sqlite3_changes(db_.get()) == 0)
    return {StoreResult::Code::kNotFound, "no user-id " + std::string(userid)};
  return {};
}

// Returns -1 when the query fails, so that an error is not taken for a database without masters.
int SqliteAccountStore::count_masters() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  bool ok = false;
  int n = query_int(db_.get(), "SELECT count(*) FROM accounts WHERE master != 0", &ok);
  return ok ? n : -1;
}

// The whole batch is one transaction: one commit for all logons, and none of them kept if any step
// fails.
StoreResult SqliteAccountStore::note_logons(const std::vector<KnownLogon> &logons, size_t per_account,
                                      size_t most) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (logons.empty()) return {};
  if (!exec(db_.get(), "BEGIN IMMEDIATE")) return failed("note logons");
  // max() keeps the times from going back: a row with last 500 given 300 stays at 500, and given
  // 700 becomes 700.
  SqliteStmt up = prepare(db_.get(),
                          "INSERT INTO known_logons (address, userid, last) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT (address, userid) DO UPDATE SET last = max(last, ?3)");
  // Past per_account addresses an account, those seen longest ago go.
  SqliteStmt trim = prepare(db_.get(),
                            "DELETE FROM known_logons WHERE userid = ?1 AND rowid NOT IN "
                            "(SELECT rowid FROM known_logons WHERE userid = ?1 "
                            "ORDER BY last DESC LIMIT ?2)");
  StoreResult r;
  if (!up || !trim) r = failed("note logons");
  for (const KnownLogon &k : logons) {
    if (!r.ok()) break;
    // A statement that has been stepped takes no new values until it is reset; on the first pass
    // the reset does nothing.
    sqlite3_reset(up.get());
    sqlite3_bind_text(up.get(), 1, k.address.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(up.get(), 2, k.userid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(up.get(), 3, k.last);
    sqlite3_reset(trim.get());
    sqlite3_bind_text(trim.get(), 1, k.userid.c_str(), -1, SQLITE_TRANSIENT);
    // The trim runs after the upsert and counts the new row. With per_account 3 and times 10, 20,
    // 30 and 40, the row of 10 goes, even if it is the one just noted.
    sqlite3_bind_int64(trim.get(), 2, static_cast<int64_t>(per_account));
    if (sqlite3_step(up.get()) != SQLITE_DONE || sqlite3_step(trim.get()) != SQLITE_DONE)
      r = failed("note logons");
  }
  if (r.ok()) {
    // And past most in all, the oldest.
    SqliteStmt all = prepare(db_.get(),
                             "DELETE FROM known_logons WHERE rowid IN (SELECT rowid FROM "
                             "known_logons ORDER BY last DESC LIMIT -1 OFFSET ?1)");
    // SQLite takes OFFSET only after a LIMIT, and -1 means no limit. With most 2 and times 30, 20
    // and 10, the first two are skipped and the row of 10 is deleted.
    if (all) sqlite3_bind_int64(all.get(), 1, static_cast<int64_t>(most));
    if (!all || sqlite3_step(all.get()) != SQLITE_DONE) r = failed("note logons");
  }
  if (!r.ok()) {
    exec(db_.get(), "ROLLBACK");
    return r;
  }
  if (!exec(db_.get(), "COMMIT")) {
    r = failed("note logons");
    exec(db_.get(), "ROLLBACK");
  }
  return r;
}

// Newest first, with a logon at exactly since included. After a read error the rows got so far are
// returned and *res, if given, holds the failure.
std::vector<KnownLogon> SqliteAccountStore::known_logons(int64_t since, StoreResult *res) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<KnownLogon> out;
  SqliteStmt st = prepare(db_.get(),
                          "SELECT address, userid, last FROM known_logons WHERE last >= ?1 "
                          "ORDER BY last DESC");
  if (!st) {
    if (res) *res = failed("read known logons");
    return out;
  }
  sqlite3_bind_int64(st.get(), 1, since);
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    KnownLogon k;
    k.address = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
    k.userid = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1));
    k.last = sqlite3_column_int64(st.get(), 2);
    out.push_back(std::move(k));
  }
  if (res) *res = rc == SQLITE_DONE ? StoreResult{} : failed("read known logons");
  return out;
}

}  // namespace pilo::accounts
