// pg_accounts.h -- callers' accounts in the shared PostgreSQL store.
//
// The same accounts as the host's SQLite database keeps (account_store.h:
// user-id, password hash, keys, flags, terminal profile, peer; the SSH
// public keys; where accounts logged on from), in the store every host
// shares (pg_schema.h), so an account made through one host logs on at
// any other.  User-ids compare case-blind: each row is keyed by the
// user-id in lower case and keeps it as the caller chose it.  Every
// change is one transaction of the store's.
//
// Threads: any; the calls share one connection (pg_connection.h), one
// statement at a time.  (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PG_ACCOUNTS_H
#define PILO_PLATFORM_STORE_PG_ACCOUNTS_H

#include <memory>

#include "platform/accounts/account_store.h"
#include "platform/store/pg_connection.h"

namespace pilo::store {

class PgAccounts final : public accounts::AccountStore {
 public:
  explicit PgAccounts(std::shared_ptr<PgConnection> db) : db_(std::move(db)) {}

  accounts::StoreResult add(const accounts::StoredAccount &acc) override;
  std::optional<accounts::StoredAccount> find(std::string_view userid,
                                              accounts::StoreResult *res = nullptr) override;
  std::vector<accounts::StoredAccount> list(accounts::StoreResult *res = nullptr) override;
  accounts::StoreResult remove(std::string_view userid) override;
  accounts::StoreResult add_public_key(std::string_view userid,
                                       const accounts::PublicKey &key) override;
  std::vector<accounts::PublicKey> public_keys(std::string_view userid,
                                               accounts::StoreResult *res = nullptr) override;
  accounts::StoreResult remove_public_key(std::string_view userid,
                                          const accounts::PublicKey &key) override;
  accounts::StoreResult set_terminal(std::string_view userid, std::string_view term,
                                     std::string_view charset) override;
  accounts::StoreResult set_pwhash(std::string_view userid, std::string_view pwhash) override;
  int count_masters() override;
  accounts::StoreResult note_logons(const std::vector<accounts::KnownLogon> &logons,
                                    size_t per_account, size_t most) override;
  std::vector<accounts::KnownLogon> known_logons(int64_t since,
                                                 accounts::StoreResult *res = nullptr) override;

 private:
  std::shared_ptr<PgConnection> db_;
};

// The user-id as the store keys it: in lower case.
std::string userid_key_of(std::string_view userid);

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_ACCOUNTS_H
