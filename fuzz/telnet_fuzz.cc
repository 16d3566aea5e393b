// telnet_fuzz.cc -- the host's telnet parser under any bytes at all.
//
// The input is split in two: the first byte says where, so that sequences
// cut across two reads are tried too.  Whatever arrives, the caller's data
// holds no LF (every line end became one CR), the window size stays in
// range, and the host's own bytes survive the round trip through a second
// codec byte for byte (0xFF doubled on the way out, undoubled on the way in).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_seeds.h"
#include "platform/net/telnet_codec.h"

// Telnet-shaped seeds: the first byte of each says where it is cut in two.
PILO_FUZZ_SEEDS("\x05hello\r\nworld\r\ny\r",
                "\x03\xFF\xFB\x1F\xFF\xFA\x1F\x01\x50\x01\x18\xFF\xF0text",  // WILL NAWS, SB NAWS
                "\x02\xFF\xFB\x18\xFF\xFA\x18\x01XTERM-256COLOR\xFF\xF0",     // WILL TTYPE, SB TTYPE
                "\x01\xFF\xFF\xFF\xFD\x01\xFF\xFE\x03\xFF\xF4\xFF\xF6\xFF",   // IAC IAC, DO, DONT, IP, AYT
                "\x04\xFF\xFA\x1F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0",   // NAWS 65535x65535, escaped
                "\x06\xFF\xFA\x18\x01\x02\x03\x1b[31m\xFF\xF0\xFF\xFA")    // garbage subnegotiations

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
  size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

  pilo::net::TelnetCodec host;
  host.start();
  pilo::net::TelnetInput a = host.feed(in.substr(0, cut));
  pilo::net::TelnetInput b = host.feed(in.substr(cut));
  if ((a.data + b.data).find('\n') != std::string::npos) std::abort();
  if (host.cols() < 0 || host.cols() > 1000 || host.rows() < 0 || host.rows() > 1000) std::abort();

  // The bytes as host output: on the wire exactly they, 0xFF doubled, and
  // a peer reads back what the line-end rule makes of them.
  std::string doubled;
  for (char c : in) {
    doubled.push_back(c);
    if (static_cast<unsigned char>(c) == 0xFF) doubled.push_back(c);
  }
  pilo::net::TelnetCodec out, peer, rule;
  out.send(in);
  std::string wire = out.take_wire();
  if (wire != doubled) std::abort();
  if (peer.feed(wire).data != rule.feed(doubled).data) std::abort();
  return 0;
}
