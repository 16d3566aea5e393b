// proxy_fuzz.cc -- the PROXY header under any bytes at all.
//
// A header that parses is never longer than its bound nor than the bytes
// given, reads the same from any longer input that begins with it, and
// every shorter start of an input whose header parses asks for more; the
// parser never takes a byte past the header.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using pilo::net::ProxyHeader;
  std::string_view in(reinterpret_cast<const char *>(data), size);
  const ProxyHeader h = pilo::net::parse_proxy_header(in);
  if (h.state != ProxyHeader::State::kDone) return 0;
  if (h.length == 0 || h.length > in.size() || h.length > pilo::net::kMaxHeader) std::abort();
  const ProxyHeader exact = pilo::net::parse_proxy_header(in.substr(0, h.length));
  if (exact.state != ProxyHeader::State::kDone || exact.length != h.length ||
      exact.source != h.source)
    std::abort();
  for (size_t n = 0; n < h.length; ++n)
    if (pilo::net::parse_proxy_header(in.substr(0, n)).state == ProxyHeader::State::kDone)
      std::abort();
  return 0;
}
