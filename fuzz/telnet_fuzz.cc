// telnet_fuzz.cc -- the host's telnet parser under any bytes at all.
//
// The input is split in two: the first byte says where, so that sequences
// cut across two reads are tried too.  Whatever arrives, the caller's data
// holds no LF (every line end became one CR), the window size stays in
// range, and once the protocol is broken no more data comes.  The same
// bytes sent as the host's output go on the wire with 0xFF doubled and
// nothing else changed, and a peer reads them back as the line-end rule
// says, written out again here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/telnet_codec.h"

namespace {

// The line-end rule of telnet_codec.h, on plain data: CR LF, CR NUL, a
// lone CR and a lone LF each become one CR.
std::string line_ends(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i] == '\n' ? '\r' : in[i]);
    if (in[i] == '\r' && i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\0')) ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
  size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

  pilo::net::TelnetCodec host;
  host.start();
  pilo::net::TelnetInput a = host.feed(in.substr(0, cut));
  pilo::net::TelnetInput b = host.feed(in.substr(cut));
  if ((a.data + b.data).find('\n') != std::string::npos) std::abort();
  if ((a.data + b.data).size() > in.size()) std::abort();
  if (host.cols() < 0 || host.cols() > 1000 || host.rows() < 0 || host.rows() > 1000) std::abort();
  if ((a.broken && !a.data.empty()) || (a.broken && !b.broken) || (b.broken && !b.data.empty()))
    std::abort();
  if (host.terminal_types().size() > pilo::net::TelnetCodec::kMaxTtypes) std::abort();

  // The bytes as host output.
  std::string doubled;
  for (char c : in) {
    doubled.push_back(c);
    if (static_cast<unsigned char>(c) == 0xFF) doubled.push_back(c);
  }
  pilo::net::TelnetCodec out, peer;
  out.send(in);
  std::string wire = out.take_wire();
  if (wire != doubled) std::abort();
  pilo::net::TelnetInput back = peer.feed(wire);
  if (back.broken || back.data != line_ends(in)) std::abort();
  return 0;
}
