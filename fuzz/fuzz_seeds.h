// fuzz_seeds.h -- seeds written in a fuzz target's source.
//
//   PILO_FUZZ_SEEDS("first seed", "second seed", ...)
//
// at file scope in the target defines PiloFuzzSeeds(), which standalone.cc
// asks for after the corpus files.  Only the standalone run sees them:
// libFuzzer reads the corpus folder alone, so seeds belong in files in
// fuzz/corpus/<target>/, and this is for a target that has none yet.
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
