// callinput_fuzz.cc -- a call's whole way in, as a caller's bytes reach it:
// telnet decoding, the probe's answers, the key adapter and the line
// editor, with the call moving between its stages as lines end.
//
// The first byte chooses how the input is cut into reads and where the
// probe ends; each finished line moves the call to the next route of a
// fixed round (prompt, waiting, the module's line keys, game keys, keys as
// sent).  Whatever arrives: no more than the limit ever waits, a line at a
// prompt holds only printable ASCII and no more than its length, and the
// module never gets more characters than the caller sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_seeds.h"
#include "platform/net/telnet_codec.h"
#include "platform/server/call/call_input.h"

PILO_FUZZ_SEEDS("\x13\xFF\xFB\x18\xFF\xFA\x18\x00XTERM\xFF\xF0\x1b[24;80Ralice\r\nsecret\r\n4\x1b[D 6",
                "\x07\x1b[=67;84;101;114;109;1;316c\x1b[1;1Rbob\r\x1b[A\x1b[B\x1bOp\x1b",
                "\x21NEW\r\nnew user\r\npw123456\r\npw123456\r\nY\r\n\r\n9 9 9 \x7f\x08",
                "\x02\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\x1b[6n\x1b[?1;2c\r\r\r\n\n\0")

namespace {

using pilo::server::CallInput;
using Route = CallInput::Route;

constexpr Route kRound[] = {Route::kPrompt, Route::kHold, Route::kModuleLine,
                            Route::kModuleGame, Route::kModuleRaw};
constexpr size_t kMaxlen = 29;

struct Call : CallInput::Sink {
  Route now = Route::kPrompt;
  size_t next = 0;
  size_t keys = 0;
  Route route() override { return now; }
  void echo(std::string_view) override {}
  void line(std::string text) override {
    if (text.size() > kMaxlen) std::abort();
    for (char c : text)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        std::abort();
    now = kRound[++next % std::size(kRound)];
  }
  void key(unsigned char) override { ++keys; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const unsigned plan = data[0];
  std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  const size_t read = 1 + (plan & 15);             // bytes per read
  const size_t probe_reads = (plan >> 4) & 3;      // reads before the probe ends

  pilo::net::TelnetCodec telnet;
  telnet.start();
  Call call;
  CallInput in(call);
  in.begin_probe();
  in.prompt(true, kMaxlen);
  auto t = CallInput::TimePoint{} + std::chrono::hours(1);
  size_t sent = 0, reads = 0;
  for (size_t at = 0; at < rest.size(); at += read, ++reads) {
    pilo::net::TelnetInput got = telnet.feed(rest.substr(at, read));
    if (got.data.find('\n') != std::string::npos) std::abort();
    sent += got.data.size();
    t += std::chrono::milliseconds(plan & 0x40 ? 1 : 300);
    in.feed(got.data, t);
    if (reads == probe_reads) in.end_probe(t);
    if (call.now == Route::kHold) {
      // The check is done: the call goes on at its prompt.
      call.now = Route::kPrompt;
      in.prompt(false, kMaxlen);
      in.resume(t);
    }
    if (auto due = in.key_deadline(); due && plan & 0x80) in.key_timeout(*due);
    if (in.waiting() > CallInput::kInputLimit) std::abort();
    if (got.broken) break;
  }
  in.end_probe(t);
  if (call.keys > sent) std::abort();
  return 0;
}
