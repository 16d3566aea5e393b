// fuzz_seeds.h -- how a fuzz target gives the standalone driver its seeds.
//
//   PILO_FUZZ_SEEDS("first seed", "second seed", ...)
//
// at file scope in the target defines PiloFuzzSeeds(), which standalone.cc
// asks for (libFuzzer ignores it: give it a corpus folder instead).
#ifndef PILO_FUZZ_FUZZ_SEEDS_H
#define PILO_FUZZ_FUZZ_SEEDS_H

#include <cstddef>
#include <iterator>

#define PILO_FUZZ_SEEDS(...)                                            \
  extern "C" const char *const *PiloFuzzSeeds(size_t *count) {          \
    static const char *const kTargetSeeds[] = {__VA_ARGS__};            \
    *count = std::size(kTargetSeeds);                                   \
    return kTargetSeeds;                                                \
  }

#endif  // PILO_FUZZ_FUZZ_SEEDS_H
