// probe.h -- hostile --crowd's probes: a newcomer's try of one way in
// (telnet, the web page, SSH) while the crowd holds them all, and the
// probes of one way summed for the report.
//
// Threads: a probe belongs to the thread whose run_callers() drives it;
// a ProbeSum is the main thread's, once that thread has stopped.
#ifndef PILO_BENCH_LOAD_PROBE_H
#define PILO_BENCH_LOAD_PROBE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "bench/bots/clock.h"
#include "bench/bots/line.h"
#include "bench/bots/measure.h"
#include "bench/load/hostile_callers.h"

namespace pilo::bench {

inline constexpr auto kProbeWait = std::chrono::seconds(2);  // a probe that is not there by then fails

// The ways in, as the report names them (by Way).
inline constexpr const char *kWayNames[] = {"telnet", "web", "ssh"};
inline constexpr size_t kWays = std::size(kWayNames);

// A newcomer's try of one way in, once, at a set time: a telnet call that
// must reach the User-ID prompt (it answers the probe as a terminal
// does), a request for the web page's / that must get 200 and the whole
// body, or an SSH connection that must get through the key exchange to
// the host's offer of the password method.  It fails when it is not
// there within kProbeWait of its connect.
class Probe : public Caller {
 public:
  enum class Outcome { kPending, kOk, kRefused, kClosed, kSlow, kNoLine, kOther };

  Probe(Way way, uint32_t from, int port, std::string user, Clock::time_point at)
      : way_(way), from_(from), port_(port), user_(std::move(user)), at_(at) {}

  void step(Clock::time_point now) override;

  bool started() const { return started_; }
  Way way() const { return way_; }
  Outcome outcome = Outcome::kPending;
  double ms = 0;  // connect to there, for one that got there

 private:
  void open(Clock::time_point now);
  bool there();
  bool web_there();
  void finish(Outcome o);

  Way way_;
  uint32_t from_;
  int port_;
  std::string user_;       // SSH: the user name it offers
  Clock::time_point at_;   // when it calls
  bool started_ = false;
  Clock::time_point opened_at_{};
  std::string head_;       // web: the answer's head so far
  size_t head_len_ = 0;    // ... its length once whole
  uint64_t length_ = 0;    // ... and the body's
};

// The probes of one way from one kind of address, summed.
struct ProbeSum {
  int tries = 0, ok = 0, refused = 0, closed = 0, slow = 0, no_line = 0, other = 0;
  Samples ok_ms;

  void add(const Probe &p);
  double rate() const { return tries > 0 ? static_cast<double>(ok) / tries : 0; }
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_LOAD_PROBE_H
