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

#include "platform/net/telnet_codec.h"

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
