// known_logons.h -- the addresses each account logged on from, as the
// host remembers them between the account database's writes.
//
// A successful logon is noted at once here (for the rest of this run) and
// queued for the account database, which take_pending() hands over in a
// batch: a logon costs no write of its own, and a crash loses at most the
// last batch, which only makes a caller's address unknown a little longer.
// knows() answers whether an account logged on from an address within
// known_for: such a caller's password is not slowed by others' failures
// for the account (limits.h), and their checks go first.  Bounded: at most
// kPerAccount addresses an account and kMost in all, the oldest first out.
//
// Threads: any; one mutex of its own, taken last and alone.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_KNOWN_LOGONS_H
#define PILO_PLATFORM_SERVER_KNOWN_LOGONS_H

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/accounts/account_store.h"

namespace pilo::server {

class KnownLogons {
 public:
  static constexpr size_t kPerAccount = 16;
  static constexpr size_t kMost = 100000;

  explicit KnownLogons(std::chrono::seconds known_for) : known_for_(known_for) {}

  // Takes what the account database holds (the most recent first).
  void load(const std::vector<accounts::KnownLogon> &rows);
  // userid logged on from the address key at when.
  void note(const std::string &address, const std::string &userid, std::time_t when);
  bool knows(const std::string &address, const std::string &userid, std::time_t now) const;
  // The logons noted since the last call, for the account database.
  std::vector<accounts::KnownLogon> take_pending();
  size_t size() const;

 private:
  static std::string pair_key(const std::string &address, const std::string &userid);
  void put(const std::string &key, std::time_t when);  // mu_ held

  std::chrono::seconds known_for_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::time_t> pairs_;  // "address\nuserid" (lower case) -> last
  std::vector<accounts::KnownLogon> pending_;
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_KNOWN_LOGONS_H
