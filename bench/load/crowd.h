// crowd.h -- hostile's crowd mode (hostile --crowd N): a crowd of many
// addresses, each holding as many calls not yet logged on as the host
// lets one address hold, on every way in at once, while normal bots log
// on and play and newcomers' probes try each way in.  bench/load/hostile.cc
// tells the whole of it.
#ifndef PILO_BENCH_LOAD_CROWD_H
#define PILO_BENCH_LOAD_CROWD_H

#include "bench/bots/args.h"

namespace pilo::bench {

// Runs the crowd mode with the benchmark's command line (it has --crowd),
// reports, and returns the program's exit code: 0 when the host started
// and stopped cleanly, 1 on a usage error or a host that did not start,
// 2 when the host did not exit cleanly.
int run_crowd(Args &args);

}  // namespace pilo::bench

#endif  // PILO_BENCH_LOAD_CROWD_H
