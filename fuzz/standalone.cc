// A driver for fuzz targets where no fuzzing engine is at hand: it feeds
// the target its seed inputs and a fixed number of mutations of them, made
// from a fixed seed, so a run is the same every time.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A target may bring seeds of its own (see fuzz_seeds.h); else the
// message-file ones below are used.
extern "C" __attribute__((weak)) const char *const *PiloFuzzSeeds(size_t *count);

namespace {

const char *const kSeeds[] = {
    "# comment\nOPTION 5 CHARGE = 0\nMESSAGE 10 MENU\nChoice? P\nEND\n",
    "MESSAGE 1\n\\e[1;33m\\x41\\\\ line\\\nnext %d %s\n\nEND\n",
    "OPTION 6 KEY = \\e\\t\\xZZ\nMESSAGE 2 X Y\nEND\nEND\n",
    "MESSAGE 3\n\xE2\x96\x88\xE2\x96\x84 \xF0\x9F\x98\x80 \xC3\n",
    "\xFF\xFE\r\n\x00MESSAGE 99999\n",
};

}  // namespace

int main(int argc, char **argv) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  std::mt19937 rng(20261222);
  std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
  if (PiloFuzzSeeds != nullptr) {
    size_t n = 0;
    const char *const *seeds = PiloFuzzSeeds(&n);
    pool.assign(seeds, seeds + n);
  }
  for (const std::string &s : pool)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  for (long i = 0; i < rounds; ++i) {
    std::string s = pool[rng() % pool.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: s.insert(at, 1, static_cast<char>(rng() & 0xFF)); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        case 2: if (at < s.size()) s[at] = static_cast<char>(rng() & 0xFF); break;
        default: s.insert(at, pool[rng() % pool.size()].substr(0, rng() % 40)); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    if (pool.size() < 64) pool.push_back(s);
  }
  std::printf("%ld inputs, no crash\n", rounds);
  return 0;
}
