// pg_failures.h -- failed logins in the shared store, counted by every
// host (the login_failures table, pg_schema.h).
//
// Each failure is a row with the store's own time, by address ('a') and
// by user-id ('u'), so hosts whose clocks differ count the same window.
// A count is one round trip; while the store is down the host's own count
// stands (limits.h).  prune() removes rows older than any window, a few
// thousand at a time, from the store's beat.
//
// Threads: any; one connection, one statement at a time.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PG_FAILURES_H
#define PILO_PLATFORM_STORE_PG_FAILURES_H

#include <memory>

#include "platform/server/call/limits.h"
#include "platform/store/pg_connection.h"

namespace pilo::store {

class PgFailures final : public server::SharedFailures {
 public:
  PgFailures(std::shared_ptr<PgConnection> db, std::chrono::seconds keep)
      : db_(std::move(db)), keep_(keep) {}
  void note(const std::string &address, const std::string &userid) override;
  bool count(const std::string &address, const std::string &userid, std::chrono::seconds window,
             int *by_address, int *by_userid) override;
  void forget(const std::string &userid) override;
  // Rows older than keep go.
  void prune();

 private:
  std::shared_ptr<PgConnection> db_;
  std::chrono::seconds keep_;
};

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_FAILURES_H
