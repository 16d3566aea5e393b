// presence.h -- who is on which host, for every host of a shared store.
//
// Each serving host has a row in hosts (its id, where its web page
// listens, who is on it now) and beats: every kBeat its thread writes its
// row anew with the store's time.  A host whose beat is older than
// kDeadAfter is dead: any live host's beat removes its row, and with it
// (ON DELETE CASCADE) every presence row of its callers, who can then log
// on elsewhere.  So a host killed with -9 is gone from presence within
// kDeadAfter and a beat.
//
// A logon claims its user-id (claim(): one round trip, on the caller's
// loop, before the host's own check): the row is taken when there is none,
// when it is this host's, or when its host is dead; otherwise the user-id
// is on another host.  The end of a call releases the row on the beat's
// thread, unless the user-id is on this host again by then; every
// kReconcile beats the host puts its rows in step with the callers it has
// (rows of callers gone removed, rows of callers on put back), which mends
// what a release racing a new logon, or a spell without the store, left.
//
// The beat also reads the other live hosts' rows: others() gives their
// callers (for /api/online) and host_of() where a user-id's host's web
// page is (for watching a player on another host).
//
// Threads: claim, others, host_of from any thread; the beat's thread is
// the Presence's own.  Its tables behind a mutex of its own, taken last
// and alone.  (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PRESENCE_H
#define PILO_PLATFORM_STORE_PRESENCE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/store/pg_connection.h"

namespace pilo::store {

// One logged-on caller as hosts tell each other.
struct OnlineCaller {
  std::string userid;
  bool playing = false;    // in a game now
  bool watchable = true;   // lets others watch
  size_t watchers = 0;
  int cols = 80, rows = 24;
};

class Presence {
 public:
  static constexpr std::chrono::milliseconds kBeat{1000};
  static constexpr std::chrono::seconds kDeadAfter{5};
  static constexpr int kReconcile = 5;  // beats between the putting in step

  enum class Claim { kClaimed, kElsewhere, kDown };

  // What the beat asks of the host: its callers now, and whether a user-id
  // is on it; and chores to run on the beat's thread.
  struct Hooks {
    std::function<std::vector<OnlineCaller>()> callers;
    std::function<bool(const std::string &userid)> on_here;
    std::function<void()> chores;
  };

  // host_id names this host among the others; web is where they reach
  // its web page ("127.0.0.1:8080"; "" for none).
  Presence(std::shared_ptr<PgConnection> db, std::string host_id, std::string web);
  ~Presence();
  Presence(const Presence &) = delete;
  Presence &operator=(const Presence &) = delete;

  // Writes this host's row and starts beating.  False with *error when
  // the store cannot take the row.
  bool start(Hooks hooks, std::string *error);
  // Stops beating and removes this host's row (its callers' rows with it).
  void stop();

  Claim claim(const std::string &userid);
  // The call of userid has ended here: its row goes, unless userid is on
  // this host again.  A row the store could not take back now goes at
  // the next putting in step.
  void release(const std::string &userid);

  // The other live hosts' callers, as of the last beat that reached the
  // store (none once kDeadAfter has passed without one).
  std::vector<OnlineCaller> others() const;
  // Where the web page of the host that userid is on listens, when that
  // is another live host.
  std::optional<std::string> host_of(const std::string &userid) const;

  const std::string &host_id() const { return host_id_; }

 private:
  void run();               // the beat's thread
  void beat(bool reconcile);
  bool write_row();

  std::shared_ptr<PgConnection> db_;
  std::string host_id_, web_;
  Hooks hooks_;
  mutable std::mutex mu_;                 // guards what follows
  std::condition_variable wake_;
  bool stopping_ = false;
  struct Other {
    std::string web;
    std::vector<OnlineCaller> callers;
  };
  std::vector<Other> others_;
  std::unordered_map<std::string, size_t> where_;  // user-id key -> index in others_
  std::chrono::steady_clock::time_point heard_{};   // the last beat that reached the store
  std::thread thread_;
};

// This host's callers as the hosts table keeps them, and back.
std::string callers_text(const std::vector<OnlineCaller> &callers);
std::vector<OnlineCaller> callers_of(const std::string &text);

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PRESENCE_H
