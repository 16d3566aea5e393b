// account_store.h -- callers' accounts: what every store of them does, and the
// host's own SQLite database of them.
//
// One file (pilohost.db in the data folder) holds one table of accounts:
// user-id (compared case-blind), the password's argon2id hash string, the
// keys held, the master flag, the colour wish, the output-translation mode,
// the character-set wish, the terminal profile (platform/term/profile.h,
// kept as its text) and the peer the account arrives through.  A second
// table holds the SSH public keys each account may log in with
// (public_key.h), at most kMaxPublicKeys an account, in the order added.
// A third the addresses (as the host's limits count them) each account
// logged on from and when last, a few an account and a bounded number in
// all, so the host knows the addresses of its callers (admission.h).
// A database of an earlier layout (without the profile, the peer or the
// keys) is brought up to date when opened (its profiles all auto, its
// accounts all local, no keys).  Every change is one durable transaction
// (synchronous=FULL, rollback journal): an account the host has said it
// made survives any crash or kill that follows.  Another process (the
// "pilohost user" commands) may change the file while the host runs; each
// call waits up to two seconds for the other's transaction.
//
// Errors are values: a call that fails says why in its result.
// Threads: any; the calls on one store are serialised (its SQLite
// connection serves one thread at a time).
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_ACCOUNTS_ACCOUNT_STORE_H
#define PILO_PLATFORM_ACCOUNTS_ACCOUNT_STORE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts/public_key.h"
#include "platform/data/datafile.h"

namespace pilo::accounts {

// The PRAGMA application_id of the host's database ("PILH").
inline constexpr std::uint32_t kAccountsApplicationId = 0x50494C48;
// Longest user-id (the module's account record holds 29 characters).
inline constexpr size_t kMaxUserid = 29;
// Most SSH public keys one account holds.
inline constexpr size_t kMaxPublicKeys = 32;

struct StoredAccount {
  std::string userid;             // as the caller chose it
  std::string pwhash;             // argon2id string (password_hash.h)
  std::vector<std::string> keys;  // access keys held
  bool master = false;            // the master flag (sysop)
  bool color = true;              // the caller wants colour
  int xltmod = 0;                 // output translation, XLT_*
  std::string charset = "auto";   // "auto", "cp437" or "utf8"
  std::string term;               // the terminal profile's text; "" = all auto
  int64_t created = 0;            // seconds since the epoch
  // The tag of the trusted peer (an RLogin peer, the door's BBS) whose
  // word logs the account on; "" for a local account.  An account with a
  // peer has no password and never logs in by one.
  std::string peer;
};

// An address an account logged on from, and when last.
struct KnownLogon {
  std::string address;  // as the host's limits count addresses
  std::string userid;
  int64_t last = 0;     // seconds since the epoch
};

// The outcome of a call: ok, or why not.
struct StoreResult {
  enum class Code { kOk, kExists, kNotFound, kInvalid, kFailed };
  Code code = Code::kOk;
  std::string message;  // for the operator, when not kOk
  bool ok() const { return code == Code::kOk; }
};

// Why a user-id cannot be used, or empty when it can: 2..29 characters,
// a letter first, then letters, digits, '.', '-', '_' or single spaces,
// and not a word the login prompt means otherwise ("NEW").
std::string userid_problem(std::string_view userid);

// The same for an account a trusted peer vouches for ("BBS:joe"): 2..29
// characters holding exactly one ':' with text on both sides; before it
// the rules above (the peer's tag), after it letters, digits, '.', '-',
// '_' and single spaces, a letter or digit first.  No local user-id holds
// a ':', so a peer's callers never share an account with a local one.
std::string peer_userid_problem(std::string_view userid);

// The accounts, wherever they are kept: the host's SQLite database in its
// data folder (SqliteAccountStore, below), or the shared store of several
// hosts (platform/store/pg_accounts.h).  Every call says in its result
// whether it worked; kFailed means the storage failed (a broken disk, a
// store out of reach), never that the account is not there.
class AccountStore {
 public:
  // Opens (or makes) the SQLite database at path.  A file that is not the
  // host's database is refused and left untouched; *error says why.
  static std::unique_ptr<AccountStore> open(const std::filesystem::path &path,
                                            std::string *error);
  virtual ~AccountStore() = default;

  virtual StoreResult add(const StoredAccount &acc) = 0;    // kExists when taken
  virtual std::optional<StoredAccount> find(std::string_view userid,
                                            StoreResult *res = nullptr) = 0;
  virtual std::vector<StoredAccount> list(StoreResult *res = nullptr) = 0;
  virtual StoreResult remove(std::string_view userid) = 0;  // kNotFound when none (its keys go too)
  // An SSH public key the account may log in with: kNotFound without the
  // account, kExists when it holds the key already, kInvalid when it
  // holds kMaxPublicKeys.
  virtual StoreResult add_public_key(std::string_view userid, const PublicKey &key) = 0;
  // The account's keys, in the order added (none for an unknown account).
  virtual std::vector<PublicKey> public_keys(std::string_view userid,
                                             StoreResult *res = nullptr) = 0;
  // Removes the key of that type and base64 text: kNotFound when not held.
  virtual StoreResult remove_public_key(std::string_view userid, const PublicKey &key) = 0;
  // Keeps a caller's terminal profile: its text and its character-set
  // choice ("auto", "cp437", "utf8"), which is also the charset wish.
  virtual StoreResult set_terminal(std::string_view userid, std::string_view term,
                                   std::string_view charset) = 0;  // kNotFound when none
  // Replaces a caller's password hash (a rehash at a higher cost).
  virtual StoreResult set_pwhash(std::string_view userid,
                                 std::string_view pwhash) = 0;     // kNotFound when none
  // How many accounts hold the master flag (-1 when the query failed).
  virtual int count_masters() = 0;
  // Notes where accounts logged on from, in one transaction: each
  // account keeps its per_account most recent addresses, the table its
  // most most recent rows.
  virtual StoreResult note_logons(const std::vector<KnownLogon> &logons, size_t per_account,
                                  size_t most) = 0;
  // The rows seen at since or later, the most recent first.
  virtual std::vector<KnownLogon> known_logons(int64_t since, StoreResult *res = nullptr) = 0;
};

// The accounts in the host's own SQLite database (pilohost.db).
class SqliteAccountStore final : public AccountStore {
 public:
  ~SqliteAccountStore() override;

  StoreResult add(const StoredAccount &acc) override;
  std::optional<StoredAccount> find(std::string_view userid, StoreResult *res = nullptr) override;
  std::vector<StoredAccount> list(StoreResult *res = nullptr) override;
  StoreResult remove(std::string_view userid) override;
  StoreResult add_public_key(std::string_view userid, const PublicKey &key) override;
  std::vector<PublicKey> public_keys(std::string_view userid, StoreResult *res = nullptr) override;
  StoreResult remove_public_key(std::string_view userid, const PublicKey &key) override;
  StoreResult set_terminal(std::string_view userid, std::string_view term,
                           std::string_view charset) override;
  StoreResult set_pwhash(std::string_view userid, std::string_view pwhash) override;
  int count_masters() override;
  StoreResult note_logons(const std::vector<KnownLogon> &logons, size_t per_account,
                          size_t most) override;
  std::vector<KnownLogon> known_logons(int64_t since, StoreResult *res = nullptr) override;

 private:
  friend class AccountStore;
  explicit SqliteAccountStore(SqliteDb db);
  StoreResult failed(const char *what);
  std::recursive_mutex mu_;  // one call on the connection at a time
  SqliteDb db_;
};

// Keys as stored: "A,B,C" (blanks around each dropped, empty ones skipped).
std::vector<std::string> split_keys(std::string_view text);
std::string join_keys(const std::vector<std::string> &keys);

}  // namespace pilo::accounts

#endif  // PILO_PLATFORM_ACCOUNTS_ACCOUNT_STORE_H
