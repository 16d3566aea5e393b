// admission.h -- who may come in: every connection that is not yet a
// logged-on call, of every way in, holds a place here.
//
// Three pools of places, each with the same rules:
//   kCalls     calls not yet logged on: telnet and the web page's terminal
//              from connect to logon, SSH connections until their shell,
//              RLogin handshakes, door hellos;
//   kHttp      the web page's HTTP connections (not yet a WebSocket);
//   kWatchers  the web page's watchers, a share of their own, so that a
//              crowd of watchers never takes a place of a player's.
//
// A place costs the connection's descriptor and a few dozen bytes here;
// it holds no channel (a call takes its channel at logon).
//
// The rules, in each pool:
//   - From one address at most per_address places (known or not); past
//     that a connection is turned away (kAddressFull).
//   - Addresses that logged on successfully in the recent past are known
//     (note_known; the host keeps them in the account database, bounded):
//     they have reserved places of their own besides the pool's, which
//     nobody else takes, and nobody displaces a known address's place.
//   - When the pool is full, a newcomer takes the place of one that has
//     done least (Progress: sent nothing first, then nothing that moves a
//     login on, ...), chosen at random among those of that kind older
//     than the grace, those of addresses that called most often lately
//     first -- never the oldest, which a crowd that reconnects often would
//     keep young while a caller's call grew old.  A place in its grace
//     gives way only to a known newcomer, or when its address has called
//     many times as often lately as the newcomer's (a crowd that calls as
//     fast as it is cut keeps all its places young).  An unknown
//     address may displace only pushes times in the push window: a crowd
//     whose calls were displaced cannot displace in turn without end,
//     while a newcomer can.  A known address always may.  When nobody
//     may give way, the newcomer is turned away (kFull).
//   - Under pressure (half the pool in use or more) a place that has come
//     no further than kSpoke lasts at most pressed_deadline, each half to
//     all of it as drawn at random when it was taken (sweep()).
// The holder of a place taken back hears it through its Evict, called
// with no lock held, from the thread of the admit() or sweep() that took
// it: it must post to its own loop.
//
// Time and chance are passed in (admit's now, the generator's seed), so
// the rules can be stepped through in a test.
//
// Threads: any; one mutex of its own, taken last and alone (an Evict is
// called after it is released).  A Place may be destroyed on any thread,
// also after the Admission is gone.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_ADMISSION_H
#define PILO_PLATFORM_SERVER_ADMISSION_H

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pilo::server {

// How far a connection not yet logged on has come; those that have come
// least give way first.
enum class Progress : uint8_t {
  kNothing = 0,  // sent nothing yet
  kSpoke = 1,    // sent something that moves no login on: telnet's negotiation, the
                 // probe's answers, an SSH banner, part of an HTTP request
  kTyped = 2,    // typed at a prompt; an SSH key exchange done; an HTTP request whole
  kNamed = 3,    // named an account: a user-id, NEW, an SSH login, a peer's handshake
};
inline constexpr int kProgressLevels = 4;

enum class Pool : uint8_t { kCalls = 0, kHttp = 1, kWatchers = 2 };
inline constexpr int kPools = 3;

// Why a holder lost its place.
enum class Eviction {
  kDisplaced,  // a newcomer took it
  kDeadline,   // the host is pressed and the connection did nothing in time
  kShutdown,   // the host stops
};

// Why a newcomer was turned away.
enum class Refusal {
  kNone,
  kAddressFull,  // its address holds as many places as one may
  kFull,         // the pool is full and nobody gives way
};

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Evict = std::function<void(Eviction)>;

  struct PoolLimits {
    int places = 0;          // for every address
    int reserved = 0;        // besides, for known addresses only
    int per_address = 0;     // from one address; 0 = no cap
    int pushes = 2;          // displacements an unknown address may make a window
    std::chrono::milliseconds grace{2000};      // a place this young is not displaced
    std::chrono::milliseconds pressed_deadline{0};  // under pressure; 0 = none
  };
  struct Limits {
    std::array<PoolLimits, kPools> pools;
    std::chrono::seconds push_window{60};
    std::chrono::seconds known_for{30 * 24 * 3600};  // how long a logon makes an address known
  };

  // A connection's place; given back when destroyed (unless taken back
  // before).  Any thread.
  class Place {
   public:
    ~Place();
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    // The connection came this far (a place never goes back).
    void progress(Progress p);
    // Back to kNothing, its age counted from now: an HTTP connection that
    // waits for its next request.
    void restart(TimePoint now);
    // The holder changes (a way in hands its connection on to the call).
    void set_evict(Evict evict);
    // Whether the place is still held (not taken back).
    bool held() const;
    bool known() const { return known_; }
    Pool pool() const { return pool_; }

   private:
    friend class Admission;
    struct State;
    Place(std::shared_ptr<State> state, int slot, uint64_t generation, Pool pool, bool known)
        : state_(std::move(state)), slot_(slot), generation_(generation), pool_(pool), known_(known) {}
    std::shared_ptr<State> state_;
    int slot_;
    uint64_t generation_;
    Pool pool_;
    bool known_;
  };

  explicit Admission(Limits limits, uint32_t seed = 1);
  ~Admission();
  Admission(const Admission &) = delete;
  Admission &operator=(const Admission &) = delete;

  // A place in pool for a connection from the address key (limits.h's
  // address_key), or null with *why.  trusted: the address is known
  // whatever note_known says (an RLogin peer's, the door's own machine,
  // the trusted proxy).  count_address false: not counted per address
  // (the trusted proxy's connections, which carry many callers).  evict
  // is called, with no lock held, if the place is taken back.
  std::shared_ptr<Place> admit(Pool pool, const std::string &key, bool trusted, Evict evict,
                               TimePoint now, Refusal *why, bool count_address = true);

  // Takes back the places whose pressed deadline has passed, when their
  // pool is pressed.  Every second or so.
  void sweep(TimePoint now);
  // Takes back every place (the host stops): their evicts are called.
  void evict_all();

  // An address logged on successfully at when (seconds since the epoch).
  void note_known(const std::string &key, std::time_t when);
  bool is_known(const std::string &key, std::time_t now) const;
  size_t known_count() const;

  // What the pools hold now, and what happened so far (for the console
  // and the tests).
  struct Counts {
    int held = 0;          // places in use, reserved ones included
    int reserved = 0;      // ... of them reserved ones
    uint64_t displaced = 0;
    uint64_t deadlines = 0;
    uint64_t refused_address = 0;
    uint64_t refused_full = 0;
  };
  Counts counts(Pool pool) const;

  // The most known addresses kept in memory (as in the database).
  static constexpr size_t kMaxKnown = 100000;

 private:
  std::shared_ptr<Place::State> state_;
};

// Carries a place's evictions to the place's holder, which a way in makes
// only once the place is granted (a newcomer turned away costs nothing
// more): an eviction that comes before the holder is kept for it.  act is
// called with no lock held, on the thread of the eviction; it must post
// to the holder's own loop.  Any thread.
template <class Holder>
class EvictionRelay : public std::enable_shared_from_this<EvictionRelay<Holder>> {
 public:
  using Act = std::function<void(const std::shared_ptr<Holder> &, Eviction)>;
  static std::shared_ptr<EvictionRelay> make(Act act) {
    return std::shared_ptr<EvictionRelay>(new EvictionRelay(std::move(act)));
  }
  // What Admission::admit takes.
  Admission::Evict evict() {
    return [self = this->shared_from_this()](Eviction why) { self->fire(why); };
  }
  // The holder is made: an eviction that came already reaches it now.
  void attach(const std::shared_ptr<Holder> &holder) {
    std::optional<Eviction> early;
    {
      std::lock_guard<std::mutex> lock(mu_);
      holder_ = holder;
      attached_ = true;
      early = early_;
    }
    if (early) act_(holder, *early);
  }

 private:
  explicit EvictionRelay(Act act) : act_(std::move(act)) {}
  void fire(Eviction why) {
    std::shared_ptr<Holder> holder;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!attached_) {
        early_ = why;
        return;
      }
      holder = holder_.lock();
    }
    if (holder) act_(holder, why);
  }

  Act act_;
  std::mutex mu_;
  std::weak_ptr<Holder> holder_;     // mu_
  bool attached_ = false;            // mu_
  std::optional<Eviction> early_;    // mu_
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_ADMISSION_H
