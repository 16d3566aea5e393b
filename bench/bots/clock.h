// clock.h -- the clock of the load benchmarks: every line, caller and
// figure takes its times from it.
#ifndef PILO_BENCH_BOTS_CLOCK_H
#define PILO_BENCH_BOTS_CLOCK_H

#include <chrono>

namespace pilo::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds between two times.
inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_CLOCK_H
