// hostile_callers.h -- the hostile clients of the hostile benchmark, in
// both its modes: each one a line to one of the host's ways in, from its
// own loopback address, doing one hostile thing, and calling again as
// soon as its call has ended.  What they achieve is counted in a Tally,
// one per kind (and per thread that drives them).
//
// The kinds, a table row each (kKinds):
//   burst       telnet: pastes a big text at once, and again at the
//               User-ID prompt, then hangs up; every second call opens a
//               telnet subnegotiation first and feeds it;
//   idle        telnet: sends nothing, until the host drops the line;
//   mute        telnet: answers the negotiation and the terminal probe as
//               a terminal does, reaches User-ID and types nothing;
//   slow-http   the web port: the head of a request, one byte a second,
//               never ending;
//   ssh-banner  the SSH port: the client's banner and nothing more;
//   watch       the web port: a watcher's WebSocket on /watch/USERID of a
//               normal caller (no login needed), kept open while the host
//               lets it;
//   guess       telnet: wrong passwords, for real user-ids and made-up
//               ones in turn;
//   register    telnet: NEW and accounts with fresh user-ids.
//
// Threads: a Hostile belongs to the thread whose run_callers() drives it,
// and so does its Tally; the count of lines held (Setup::held) may be
// shared by every thread and read from any.
#ifndef PILO_BENCH_LOAD_HOSTILE_CALLERS_H
#define PILO_BENCH_LOAD_HOSTILE_CALLERS_H

#include <atomic>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bots/clock.h"
#include "bench/bots/line.h"
#include "bench/bots/measure.h"

namespace pilo::bench {

enum class Kind { kBurst, kIdle, kMute, kSlowHttp, kSshBanner, kWatch, kGuess, kRegister };

enum class Way { kTelnet, kWeb, kSsh };  // the host's port a kind calls

struct KindRow {
  Kind kind;
  const char *name;  // as the command line names it
  Way way;
};

inline constexpr KindRow kKinds[] = {
    {Kind::kBurst, "burst", Way::kTelnet},          // pastes, then hangs up
    {Kind::kIdle, "idle", Way::kTelnet},            // sends nothing
    {Kind::kMute, "mute", Way::kTelnet},            // a terminal that types nothing
    {Kind::kSlowHttp, "slow-http", Way::kWeb},      // a header byte a second
    {Kind::kSshBanner, "ssh-banner", Way::kSsh},    // the banner only
    {Kind::kWatch, "watch", Way::kWeb},             // /watch/USERID
    {Kind::kGuess, "guess", Way::kTelnet},          // wrong passwords
    {Kind::kRegister, "register", Way::kTelnet},    // NEW with fresh user-ids
};
inline constexpr int kKindCount = static_cast<int>(std::size(kKinds));

inline const char *kind_name(Kind k) { return kKinds[static_cast<int>(k)].name; }
inline Way way_of(Kind k) { return kKinds[static_cast<int>(k)].way; }
// The kind named name; false when there is none.
bool kind_by_name(std::string_view name, Kind *kind);

// What the clients of one kind achieved.  A call ends in exactly one of
// no_line ... left; reached, guesses and accounts are counted as they
// happen.
struct Tally {
  int clients = 0;
  uint64_t calls = 0;             // connects begun
  uint64_t no_line = 0;           // connects that failed (here, or never answered by the kernel)
  uint64_t shut = 0;              // connected, then closed without a byte from the host
  uint64_t refused_address = 0;   // "Too many calls from your address", as the first words
  uint64_t refused_prelogin = 0;  // "Too many callers are logging in", as the first words
  uint64_t refused_busy = 0;      // "All lines are busy"
  uint64_t displaced = 0;         // "Too many callers ...", later: a newer caller took the place
  uint64_t timed_out = 0;         // "Time is up for logging in"
  uint64_t sent_away = 0;         // too many wrong passwords or user-ids
  uint64_t not_on = 0;            // watch: the one asked for is not on, or not to be watched
  uint64_t http_answer = 0;       // the web port answered the request (an error status)
  uint64_t cut = 0;               // ended by the host after it had spoken, with no known notice
  uint64_t left = 0;              // the client hung up: its script was done
  uint64_t reached = 0;           // calls that got where the kind goes (see Hostile::step)
  uint64_t guesses = 0;           // wrong passwords sent
  Samples answer_ms;              // a guess's password to its answer
  uint64_t accounts = 0;          // accounts made
  uint64_t refused_accounts = 0;  // "no more accounts from your address"
  uint64_t bytes_out = 0;         // sent, over every call
  double held_s = 0;              // connected to ended, over every call

  void add(const Tally &other);
};

// One hostile client: calls, does what its kind does, and calls again a
// while after its call has ended.
class Hostile : public Caller {
 public:
  struct Setup {
    Kind kind = Kind::kIdle;
    uint32_t from = 0;                        // its address
    int port = 0;                             // the host's port of the kind's way in
    Clock::time_point first_call{};
    std::chrono::milliseconds reconnect{50};  // pause between calls, on average (+-50 %)
    uint64_t burst_bytes = 0;                 // burst: bytes before and after the prompt
    const std::vector<std::string> *guess_ids = nullptr;  // guess: real user-ids, every 2nd guess
    const std::vector<std::string> *watch_ids = nullptr;  // watch: whom to watch, one a call
    std::string name_prefix;                  // register: user-ids name_prefix0, name_prefix1, ...
    std::atomic<int> *held = nullptr;         // lines of the kind connected now (optional, shared)
    std::atomic<int> *taken = nullptr;        // ... that the host has taken (optional, shared)
  };

  Hostile(int index, Setup setup, Tally &tally);
  // Reached, as counted in Tally::reached: the User-ID prompt for the
  // telnet kinds, the host's banner for ssh-banner, the host's 101 for
  // watch (slow-http reaches nothing: the host answers only a whole
  // request).
  void step(Clock::time_point now) override;
  // Connected now (counted in Setup::held).
  bool holding() const { return counted_; }
  // Taken by the host now, as far as the client can tell (counted in
  // Setup::taken): on telnet and SSH the host has spoken and its first
  // words were no refusal; a watcher's upgrade was accepted; a slow-http
  // request is never known to be taken (the host answers only a whole
  // request), nor a connect the host has not yet accepted.
  bool taken() const { return taken_; }

 private:
  void call(Clock::time_point now);
  void after_call(Clock::time_point now);
  void hang_up(Clock::time_point now);
  void classify();
  bool reached_now() const;
  void burst_step(Clock::time_point now);
  void slow_step(Clock::time_point now);
  void guess_step(Clock::time_point now);
  void register_step(Clock::time_point now);

  Setup s_;
  Tally &t_;
  std::mt19937 rng_;
  Clock::time_point next_call_;
  bool in_call_ = false;
  bool counted_ = false;           // connected, and counted in held
  Clock::time_point connected_at_{};
  bool spoke_ = false;             // the host has sent something on this call
  bool door_ = false;              // ... and its first words were a refusal
  bool reached_ = false;           // this call got where the kind goes
  bool taken_ = false;             // ... the host has taken it (counted in taken)
  uint64_t in_at_call_ = 0;        // line.bytes_in() when the call began
  int phase_ = 0;                  // where in its script the call is
  Clock::time_point asked_at_{};   // guess: the password left
  Clock::time_point next_byte_at_{};  // slow-http: when the next byte leaves
  size_t sent_bytes_ = 0;          // slow-http: bytes of the request sent
  std::string request_;            // slow-http: the request's first bytes
  int names_ = 0;                  // register: user-ids used
  uint64_t counted_out_ = 0;       // bytes already added to the tally
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_LOAD_HOSTILE_CALLERS_H
