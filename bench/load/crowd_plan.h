// crowd_plan.h -- the plan of hostile --crowd: its options, taken from
// the command line, and the crowd's addresses shared out among the kinds
// by the mix's weights.
#ifndef PILO_BENCH_LOAD_CROWD_PLAN_H
#define PILO_BENCH_LOAD_CROWD_PLAN_H

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "bench/bots/args.h"
#include "bench/load/hostile_callers.h"

namespace pilo::bench {

// The bench's options of the crowd mode.
struct CrowdPlan {
  int addresses = 0;
  std::array<int, kKindCount> shares{};
  int nbots = 100, known = 50;
  double seconds = 30, head_s = 2, arrive_s = 5;
  std::chrono::milliseconds reconnect{50}, interval{100}, probe_every{500};
  uint64_t burst_bytes = 0;
  int threads = 0;
  std::string host_cpus, bench_cpus;
};

// Takes the crowd mode's options; false (having said why) on a usage error.
bool parse_plan(Args &args, CrowdPlan *p);

// n addresses shared out by the weights (largest remainders first), and
// every kind with a weight has at least one when there are enough.
std::array<int, kKindCount> split_by_weight(int n, const std::array<int, kKindCount> &w);

}  // namespace pilo::bench

#endif  // PILO_BENCH_LOAD_CROWD_PLAN_H
