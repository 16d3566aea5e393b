// The key adapter under any bytes, in either mode, cut anywhere and with
// any gaps: it never gives more than one character a byte (and one for a
// lone ESC), and once its time is up nothing stays pending.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/term/keymap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using pilo::term::KeyAdapter;
  if (size == 0) return 0;
  KeyAdapter k(data[0] & 1 ? KeyAdapter::Mode::kGame : KeyAdapter::Mode::kLine);
  KeyAdapter::TimePoint now{};
  std::string out;
  size_t i = 1;
  while (i < size) {
    // A control byte of the input says how much comes next and how long after.
    size_t n = 1 + data[i] % 7;
    now += std::chrono::milliseconds(data[i] & 0x80 ? 400 : data[i] % 50);
    if (data[i] & 0x40)
      k.set_mode(k.mode() == KeyAdapter::Mode::kGame ? KeyAdapter::Mode::kLine
                                                     : KeyAdapter::Mode::kGame);
    ++i;
    std::string_view chunk(reinterpret_cast<const char *>(data + i), std::min(n, size - i));
    i += chunk.size();
    std::string got = k.feed(chunk, now);
    if (got.size() > chunk.size() + 1) std::abort();
    out += got;
    if (auto d = k.deadline(); d && *d < now) std::abort();
  }
  now += k.wait() + std::chrono::milliseconds(1);
  out += k.flush_timeout(now);
  if (k.pending()) std::abort();
  if (out.size() > size) std::abort();
  return 0;
}
