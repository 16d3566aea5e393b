// limits.h -- what keeps hostile callers from costing the others: guessing,
// registration floods and password checks that crowd out everyone else.
//
// Every way in (telnet today, more transports later) reaches these at the
// call's entry, keyed by the caller's address as address_key() gives it:
//
//   EventWindow   counts events per key over a sliding window (failed
//                 logins per address and per user-id, new accounts per
//                 address), in bounded memory;
//   LoginGuard    turns the failure counts into a delay before a further
//                 try's password is even checked, growing with every
//                 failure past the limit, and says when an episode of
//                 guessing begins (for one audit entry per episode);
//   CapWindow     counts events in all over a sliding window against a cap
//                 (new accounts an hour, whoever makes them);
//   HashQueue     runs password checks on the workers so that one address
//                 never has more than one check running at a time, and
//                 addresses take turns: those known to the host first,
//                 then those that have not failed, then the rest.
//
// Time is always passed in: nothing here reads a clock.
//
// Threads: any; each object serialises its own calls with a mutex of its
// own, which it never holds while it calls out (a job, a done, a runner);
// LoginGuard holds it over the shared store's round trip when it has one.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_LIMITS_H
#define PILO_PLATFORM_SERVER_LIMITS_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pilo::server {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The key that the limits count an address under: an IPv4 address as it
// is (an IPv4-mapped IPv6 address as its IPv4 form), an IPv6 address by
// its /64 network, since one subscriber usually holds a whole /64.  Text
// that is no address is its own key.
std::string address_key(std::string_view address);

// Events per key over a sliding window.  At most kMaxTimes events are
// remembered per key (counts above it read as kMaxTimes) and at most
// max_keys keys; past that, keys whose events are all out of the window
// are forgotten first, then the oldest.
class EventWindow {
 public:
  static constexpr size_t kMaxTimes = 64;

  EventWindow(std::chrono::seconds window, size_t max_keys = 65536);

  // Notes an event of key at now.
  void note(const std::string &key, TimePoint now);
  // The events of key in the window that ends at now.
  int count(const std::string &key, TimePoint now);
  void forget(const std::string &key);
  size_t keys() const;

 private:
  struct Events {
    std::deque<TimePoint> times;  // oldest first
  };
  void expire(Events &e, TimePoint now) const;
  void make_room(TimePoint now);

  std::chrono::seconds window_;
  size_t max_keys_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Events> keys_;  // guarded by mu_
};

// Failed logins that every host sharing a store counts (platform/store/
// pg_failures.h): a guesser gains nothing by spreading tries over hosts.
class SharedFailures {
 public:
  virtual ~SharedFailures() = default;
  // Notes a failed try of the address key and the user-id key.
  virtual void note(const std::string &address, const std::string &userid) = 0;
  // The failures of each in the last window, every host's together;
  // false when the store cannot say just now.
  virtual bool count(const std::string &address, const std::string &userid,
                     std::chrono::seconds window, int *by_address, int *by_userid) = 0;
  // A successful login ends the user-id's count.
  virtual void forget(const std::string &userid) = 0;
};

// Failed logins per address and per user-id.  Below the limit a try is
// checked at once; at the limit and past it, each try waits first: one
// second at the limit, doubling with each further failure, at most
// kMaxDelay.  The wait comes before any hash is computed, so guessing
// costs the guesser time and the host nothing.
class LoginGuard {
 public:
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kMaxDelay{60};

  LoginGuard(int limit, std::chrono::minutes window);

  // How long a try for userid from address must wait before its check.
  // known_pair: the address logged on to that account before; then only
  // the address's own failures count, not those of the user-id from
  // elsewhere (a guesser elsewhere does not slow the account's owner).
  std::chrono::milliseconds delay(const std::string &address, const std::string &userid,
                                  TimePoint now, bool known_pair = false);
  // Failed logins of the address in the window.
  int failures(const std::string &address, TimePoint now);

  // Which counts a failure took to the limit, so that the episode it
  // begins is reported once.
  struct Crossed {
    bool address = false;
    bool userid = false;
  };
  // Notes a failed try.
  Crossed failed(const std::string &address, const std::string &userid, TimePoint now);
  // A successful login ends the user-id's count (not the address's).
  void succeeded(const std::string &userid);

  int limit() const { return limit_; }

  // Counts failures with the other hosts of a shared store too (null:
  // this host's alone).  While the store cannot say, this host's own
  // count stands.  Set before the first call.
  void share(SharedFailures *shared) { shared_ = shared; }

 private:
  // The counts of address and userid: the store's when it can say, else
  // this host's (mu_ held for the latter).
  void counts(const std::string &address, const std::string &userid, TimePoint now, int *a, int *u);

  int limit_;
  std::chrono::seconds window_;
  SharedFailures *shared_ = nullptr;
  std::mutex mu_;  // one call at a time, so an episode is reported once
  EventWindow by_address_;
  EventWindow by_userid_;
  std::unordered_set<std::string> address_episodes_;  // at the limit, already reported
  std::unordered_set<std::string> userid_episodes_;
};

// Events in all over a sliding window, against a cap: at most limit
// times are kept.
class CapWindow {
 public:
  CapWindow(std::chrono::seconds window, int limit);
  // Whether one more event may happen at now.
  bool allows(TimePoint now);
  // Notes an event at now; true when it is the one that reaches the cap
  // (so the cap is reported once an episode).
  bool note(TimePoint now);
  int limit() const { return limit_; }

 private:
  void expire(TimePoint now);
  std::chrono::seconds window_;
  int limit_;
  std::mutex mu_;
  std::deque<TimePoint> times_;  // mu_; oldest first
};

// Priorities of password checks: lower numbers go first.
inline constexpr int kHashPriorityKnown = 0;    // from an address the host knows
inline constexpr int kHashPriorityClean = 1;    // from an address that has not failed
inline constexpr int kHashPriorityNew = 1;      // a new account's hash
inline constexpr int kHashPrioritySuspect = 2;  // from an address that failed lately
inline constexpr int kHashPriorities = 3;

// Password checks on a fixed number of workers, one at a time per key.
// Jobs of one key run in the order given; keys take turns, so a flood
// from one address waits behind itself, not in front of the others; and
// keys whose next job has a lower priority number take their turn before
// the others (a crowd of guessers waits behind the callers who log on).
class HashQueue {
 public:
  using Job = std::function<void()>;     // runs on a worker
  using Done = std::function<void()>;    // runs on the loop afterwards
  // Runs a function on a worker thread / on the loop.
  using Runner = std::function<void(std::function<void()>)>;

  HashQueue(size_t workers, Runner on_worker, Runner on_loop);

  void submit(const std::string &key, Job job, Done done) {
    submit(key, kHashPriorityClean, std::move(job), std::move(done));
  }
  void submit(const std::string &key, int priority, Job job, Done done);

  size_t running() const;
  size_t queued() const;

 private:
  struct Pending {
    int priority;
    Job job;
    Done done;
  };
  struct Started {
    std::string key;
    Pending pending;
  };
  // The jobs that may start now, counted as running (mu_ held).
  std::vector<Started> take_ready();
  // Hands started jobs to the workers (mu_ not held).
  void launch(std::vector<Started> start);
  void finished(const std::string &key, const Done &done);

  size_t workers_;
  Runner on_worker_, on_loop_;
  mutable std::mutex mu_;  // guards what follows
  std::unordered_map<std::string, std::deque<Pending>> waiting_;  // by key
  std::deque<std::string> turn_[kHashPriorities];  // keys with a job ready, in turn, by priority
  std::unordered_set<std::string> busy_;    // keys with a job running
  size_t running_ = 0;
  size_t queued_ = 0;
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LIMITS_H
