// A driver for fuzz targets where no fuzzing engine is at hand:
//
//   <target>_run ROUNDS PATH...
//
// feeds the target its seeds -- every file named, and every file in each
// folder named (its corpus, fuzz/corpus/<target>/) in name order; a path
// that does not exist gives none -- then
// ROUNDS mutations of them, made from a fixed seed, so a run is the same
// every time.  ROUNDS 0 runs the seeds alone: that reproduces a crash that
// libFuzzer found, in a build without it (the g++ AddressSanitizer one).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A target may still bring seeds in its source (fuzz_seeds.h); they are
// tried after the files.
extern "C" __attribute__((weak)) const char *const *PiloFuzzSeeds(size_t *count);

namespace {

namespace fs = std::filesystem;

// The mutated inputs kept to mutate further, beside the seeds.
constexpr size_t kPoolLimit = 64;
// Longest run of bytes copied from another input by one edit.
constexpr size_t kSpliceMax = 40;

// Appends the content of the file at path to seeds; returns 1 if it could
// be read, 0 if not.
int read_seed(const fs::path &path, std::vector<std::string> &seeds) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return 1;
}

// Appends the file at path, or each regular file in the folder at path in
// name order; returns 1 if path was read or does not exist (a target with
// no corpus yet), 0 if it cannot be read.
int read_seeds(const fs::path &path, std::vector<std::string> &seeds) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::fprintf(stderr, "no seeds: %s does not exist\n", path.c_str());
    return 1;
  }
  if (!fs::is_directory(path, ec)) return read_seed(path, seeds);
  std::vector<fs::path> files;
  for (const fs::directory_entry &e : fs::directory_iterator(path, ec))
    if (e.is_regular_file(ec)) files.push_back(e.path());
  if (ec) return 0;
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files)
    if (!read_seed(f, seeds)) return 0;
  return 1;
}

void run(const std::string &s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROUNDS [FILE-OR-FOLDER...]\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> pool;
  for (int i = 2; i < argc; ++i) {
    if (!read_seeds(argv[i], pool)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (PiloFuzzSeeds != nullptr) {
    size_t n = 0;
    const char *const *seeds = PiloFuzzSeeds(&n);
    pool.insert(pool.end(), seeds, seeds + n);
  }
  if (pool.empty()) pool.emplace_back();
  const size_t seeds = pool.size();
  for (const std::string &s : pool) run(s);

  std::mt19937 rng(20261222);
  for (long i = 0; i < rounds; ++i) {
    std::string s = pool[rng() % pool.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: s.insert(at, 1, static_cast<char>(rng() & 0xFF)); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        case 2: if (at < s.size()) s[at] = static_cast<char>(rng() & 0xFF); break;
        default: {
          const std::string &from = pool[rng() % pool.size()];
          size_t start = from.empty() ? 0 : rng() % from.size();
          s.insert(at, from.substr(start, rng() % kSpliceMax));
          break;
        }
      }
    }
    run(s);
    if (pool.size() < seeds + kPoolLimit) pool.push_back(s);
  }
  std::printf("%zu seeds and %ld mutations, no crash\n", seeds, rounds);
  return 0;
}
