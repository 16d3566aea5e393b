// store.h -- where a host keeps what must be one across hosts.
//
// The setting "store" says which: "sqlite" (the default) is the host's
// own data folder, exactly as a single host has always kept it -- the
// accounts in pilohost.db, the modules' data files beside it, failed
// logins and who is on in the host's memory.  A PostgreSQL connection
// string ("postgresql://user@host:port/db") is the store several hosts
// share (pg_schema.h): accounts, keys and terminal profiles, known
// addresses, failed logins, presence, and the modules' data files the
// setting shared-file names (the game's high-score table, TRENKO.DAT, and
// its versus results, TRENKO.VRS, by default).  Each host keeps its own data folder for its logs, its module
// files and its socket.
//
// The store's parts each have a connection of their own, so the module's
// data files (under the entry lock), the logins (on the loops), the beat
// (presence's thread) and the recordings' list (the pages, and the beat's
// flush) never wait on each other's round trips.
//
// Threads: open and close on the main thread; the parts as their headers
// say.  (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_STORE_H
#define PILO_PLATFORM_STORE_STORE_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/data/datafile.h"
#include "platform/server/call/limits.h"
#include "platform/store/presence.h"

namespace pilo::store {

class PgConnection;
class PgFailures;
class PgRecordings;
struct RecordingRow;

// The data files a shared store keeps unless the settings name others.
inline const std::vector<std::string> kDefaultSharedFiles = {"TRENKO.DAT", "TRENKO.VRS"};

class Store {
 public:
  // The setting that means the data folder.
  static constexpr const char *kSqlite = "sqlite";

  // Opens the store the setting names: for "sqlite" the account database
  // of the data folder; otherwise the PostgreSQL store, laid out where it
  // is new.  Null with *error (naming what failed) when it cannot be.
  static std::unique_ptr<Store> open(const std::string &setting, const std::filesystem::path &data,
                                     std::string *error);
  ~Store();

  // Whether several hosts share this store (PostgreSQL).
  bool shared() const { return shared_; }
  // For the console: the data folder's database, or the store's address
  // without its password.
  const std::string &where() const { return where_; }

  accounts::AccountStore &accounts() { return *accounts_; }
  // The accounts alone, for a command that needs nothing else (they keep
  // their connection); the Store is then of no further use.
  std::unique_ptr<accounts::AccountStore> take_accounts() { return std::move(accounts_); }
  // The shared store's parts; null for the data folder's.
  server::SharedFailures *failures();
  void prune_failures();
  // Opens this host's presence as host_id, its web page at web.
  Presence *presence(const std::string &host_id, const std::string &web);
  Presence *presence() { return presence_.get(); }
  // The store's list of every host's recordings, this host's rows going
  // in as host_id (all: this host's whole index); null for the data
  // folder's store.
  PgRecordings *recordings(const std::string &host_id,
                           std::function<std::vector<RecordingRow>()> all);
  PgRecordings *recordings() { return recordings_.get(); }
  // The opener of the data files the store keeps (datafile.h), for the
  // names given; null for the data folder's store.
  SharedFileOpener files(std::vector<std::string> names);
  // Says when the shared store stops answering and when it answers
  // again (once each time, for the operator's console).
  void on_link(std::function<void(const std::string &why)> fn);
  // Whether the store answers now (always, for the data folder's).
  bool reachable() const;
  // The key the hosts of a shared store show each other when one relays
  // a watcher to another (a request that carries it is a host's, and its
  // X-Forwarded-For names the watcher); empty for the data folder's.
  const std::string &relay_key() const { return relay_key_; }

 private:
  Store() = default;
  bool shared_ = false;
  std::string where_;
  std::string relay_key_;
  std::unique_ptr<accounts::AccountStore> accounts_;
  std::shared_ptr<PgConnection> logins_, files_, beats_, recs_;
  std::unique_ptr<PgFailures> failures_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<PgRecordings> recordings_;
};

// The store's address without a password, for the console.
std::string store_address(const std::string &conninfo);

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_STORE_H
