// pg_connection.h -- one connection to the PostgreSQL store, kept up by a
// thread of its own.
//
// A PgConnection runs one statement at a time (its mutex), with text
// parameters (or bytes, sent as binary bytea) and a result as a value.  A
// call never waits for a connection to be made: when the link is down
// (the store stopped, restarting or unreachable) every call fails at once
// with "the store is unreachable", and the connection's own thread tries
// to connect again every kRetry until it is back.  The thread also looks
// at an idle link every kRetry, so a link the store closed (a restart)
// is down, and made again, before the next call.  So a call made on an
// event loop, or under the entry lock, costs one round trip when the
// store is up and nothing when it is down.  Each session runs with a
// statement timeout and a bound on an idle transaction, and TCP keepalives
// and a user timeout, so a store that hangs fails the call within seconds.
//
// Transactions: a Txn holds the connection for its thread from BEGIN to
// its commit() (or the ROLLBACK of its end), so statements of other
// threads wait instead of landing inside it.  A connection that one owner
// alone uses (the data files', under the entry lock) may instead run
// begin(), statements and commit() or rollback() itself.  A broken link
// in between ends the transaction (the store rolls it back); link() tells
// a caller that its transaction's link is gone.
//
// Errors are values (PgResult::ok(), error(), sqlstate()); nothing here
// throws.  Threads: any; calls are serialised by the connection's mutex.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PG_CONNECTION_H
#define PILO_PLATFORM_STORE_PG_CONNECTION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pilo::store {

// One parameter of a statement: text, or bytes for a bytea.
struct PgParam {
  std::string value;
  bool bytes = false;
  PgParam(std::string v) : value(std::move(v)) {}           // NOLINT: text is the usual case
  PgParam(const char *v) : value(v) {}                      // NOLINT
  PgParam(std::string_view v) : value(v) {}                 // NOLINT
  static PgParam of_bytes(std::string_view b) {
    PgParam p{std::string(b)};
    p.bytes = true;
    return p;
  }
};

// The result of a statement: ok (with rows, for a query), or why not.
class PgResult {
 public:
  PgResult() = default;
  static PgResult failed(std::string why, std::string state = {});
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  // SQLSTATE of a failure the store reported ("23505": a unique key taken).
  const std::string &sqlstate() const { return state_; }
  int rows() const { return static_cast<int>(cells_.size()); }
  // Rows a statement without results changed (UPDATE, DELETE, INSERT).
  long changed() const { return changed_; }
  // The text of row r, column c; "" for NULL.
  const std::string &text(int r, int c) const;
  bool null(int r, int c) const;
  long long integer(int r, int c) const;
  // A bytea column, from its text (hex) form.
  std::string bytes(int r, int c) const;

 private:
  friend class PgConnection;
  bool ok_ = false;
  std::string error_, state_;
  long changed_ = 0;
  std::vector<std::vector<std::optional<std::string>>> cells_;
};

class PgConnection {
 public:
  static constexpr std::chrono::milliseconds kRetry{500};  // between attempts to connect

  // Connects to conninfo (a "postgresql://..." URL or "key=value" words).
  // Null with *error when the first connection cannot be made: a host
  // does not start on a store it cannot reach.
  static std::unique_ptr<PgConnection> open(const std::string &conninfo, std::string *error);
  ~PgConnection();
  PgConnection(const PgConnection &) = delete;
  PgConnection &operator=(const PgConnection &) = delete;

  PgResult exec(std::string_view sql, const std::vector<PgParam> &params = {});
  // Several statements at once, without parameters (a schema).
  PgResult exec_script(std::string_view sql);
  class Txn;
  PgResult begin() { return exec("BEGIN"); }
  PgResult commit() { return exec("COMMIT"); }
  void rollback();
  // Called when the link goes down (why) and when it is back (why
  // empty), from the thread that found out, with the connection's lock
  // held: it must not call the connection.  Set before the link is used
  // by more than one thread.
  void on_link(std::function<void(const std::string &why)> fn) { on_link_ = std::move(fn); }
  // Whether the link is up now (a cheap look: no round trip).
  bool up() const { return up_.load(std::memory_order_acquire); }
  // Which link this is: it changes with every new connection, so a
  // transaction begun on one link is known not to go on on the next.
  unsigned long link() const { return link_.load(std::memory_order_acquire); }

 private:
  explicit PgConnection(std::string conninfo);
  static pg_conn *connect(const std::string &conninfo, std::string *error);
  void broken();       // mu_ held: the link is down, the thread reconnects
  bool closed_by_store();  // mu_ held, the link up: the store has ended it
  void keep_up();      // the thread: reconnects while the link is down

  std::string conninfo_;
  std::recursive_mutex txn_mu_;    // held by a Txn from its BEGIN to its end, and by each exec
  std::mutex mu_;
  pg_conn *conn_ = nullptr;        // guarded by mu_; null while down
  std::atomic<bool> up_{false};
  std::atomic<unsigned long> link_{1};
  std::function<void(const std::string &why)> on_link_;
  std::condition_variable wake_;   // the thread waits on mu_ for a broken link or the end
  bool ending_ = false;            // guarded by mu_
  std::thread thread_;
};

// A transaction on a shared connection: BEGIN at construction, ROLLBACK
// at destruction unless commit() was called.
class PgConnection::Txn {
 public:
  explicit Txn(PgConnection &db) : db_(db), hold_(db.txn_mu_), begun_(db.begin()) {}
  ~Txn() {
    if (!done_) db_.rollback();
  }
  Txn(const Txn &) = delete;
  Txn &operator=(const Txn &) = delete;
  const PgResult &begun() const { return begun_; }
  PgResult commit() {
    done_ = true;
    PgResult r = db_.commit();
    if (!r.ok()) db_.rollback();
    return r;
  }

 private:
  PgConnection &db_;
  std::unique_lock<std::recursive_mutex> hold_;
  PgResult begun_;
  bool done_ = false;
};

// A text[] literal of items, for a parameter cast to text[]: each item
// quoted, its quotes and backslashes escaped (line ends stand as they are
// inside the quotes).
std::string pg_text_array(const std::vector<std::string> &items);

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_CONNECTION_H
