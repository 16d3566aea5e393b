// A fixed-seed driver for telnet_fuzz when no fuzzing engine is at hand:
// telnet-shaped seeds and a fixed number of mutations of them, the same
// every run.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  const std::string seeds[] = {
      std::string("\x05hello\r\nworld\r\0x\ny\r", 19),
      "\x03\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0text",    // WILL NAWS, SB NAWS 80x24
      "\x02\xFF\xFB\x18\xFF\xFA\x18\x00XTERM-256COLOR\xFF\xF0",       // WILL TTYPE, SB TTYPE IS
      "\x01\xFF\xFF\xFF\xFD\x01\xFF\xFE\x03\xFF\xF4\xFF\xF6\xFF",     // IAC IAC, DO, DONT, IP, AYT
      "\x04\xFF\xFA\x1F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0",     // NAWS 65535x65535, escaped
      "\x00\xFF\xFA\x18\x00\x01\x02\x03\x1b[31m\xFF\xF0\xFF\xFA",     // garbage subnegotiations
  };
  std::mt19937 rng(20261222);
  std::vector<std::string> pool(std::begin(seeds), std::end(seeds));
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
  }
  return 0;
}
