// proxy_header.h -- the PROXY protocol's header, by which a balancer in
// front of the host names the caller it passes on.
//
// Version 2 is binary: a 12-byte signature, a byte of version and command
// (0x21 PROXY, 0x20 LOCAL: a health check that names nobody), a byte of
// family and transport (0x11 TCP over IPv4, 0x21 TCP over IPv6; others
// name nobody), a 16-bit big-endian length, then the source and
// destination addresses and ports and optional type-length-value fields
// (skipped).  Version 1 is one text line, "PROXY TCP4 SRC DST SPORT
// DPORT\r\n" (or TCP6, or "PROXY UNKNOWN ...\r\n"), at most 107 bytes.
//
// parse_proxy_header looks at the bytes a connection has sent so far:
// kMore while the header has not ended (every byte so far belongs to it),
// kDone with its length and the caller's endpoint (none for LOCAL and
// UNKNOWN), or kBad with the reason.  A header longer than kMaxHeader is
// bad, whatever it says.  Outside input: fuzzed (fuzz/).
#ifndef PILO_PLATFORM_NET_PROXY_HEADER_H
#define PILO_PLATFORM_NET_PROXY_HEADER_H

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::net {

inline constexpr size_t kMaxProxyV1 = 107;       // the text line, CR LF included
inline constexpr size_t kMaxProxyV2Body = 512;   // addresses and fields after the 16 bytes
inline constexpr size_t kMaxHeader = 16 + kMaxProxyV2Body;

struct ProxyHeader {
  enum class State { kMore, kDone, kBad };
  State state = State::kMore;
  size_t length = 0;                                     // kDone: the header's bytes
  std::optional<boost::asio::ip::tcp::endpoint> source;  // kDone: the caller, unless LOCAL/UNKNOWN
  std::string why;                                       // kBad: what is wrong
};

ProxyHeader parse_proxy_header(std::string_view bytes);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_PROXY_HEADER_H
