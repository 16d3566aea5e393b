// proxy_header.cc -- the PROXY protocol's header, versions 1 and 2.
#include "platform/net/proxy_header.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace pilo::net {

namespace {

namespace ip = boost::asio::ip;
using State = ProxyHeader::State;

constexpr unsigned char kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1 = "PROXY ";

// Leaves length at 0 and source empty, so only state and why mean anything in a refusal.
ProxyHeader bad(std::string why) {
  ProxyHeader h;
  h.state = State::kBad;
  h.why = std::move(why);
  return h;
}

// Whether what there is so far may still be the start of prefix.
bool may_begin(std::string_view bytes, std::string_view prefix) {
  // Only the length both have is compared, so "PRO" may still begin "PROXY ".
  const size_t n = std::min(bytes.size(), prefix.size());
  return bytes.substr(0, n) == prefix.substr(0, n);
}

// Big-endian: 0x1F 0x90 gives 8080. The caller makes sure that i + 1 is inside b. The casts keep a
// byte above 0x7F from being sign-extended into the other one.
unsigned port_at(std::string_view b, size_t i) {
  return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
}

// The signature has been matched by parse_proxy_header. An empty result is kMore, the default
// state: the caller asks again with more bytes.
ProxyHeader version2(std::string_view b) {
  if (b.size() < 16) return {};
  const unsigned char ver_cmd = static_cast<unsigned char>(b[12]);
  const unsigned char family = static_cast<unsigned char>(b[13]);
  const size_t len = port_at(b, 14);
  if ((ver_cmd >> 4) != 2) return bad("version " + std::to_string(ver_cmd >> 4) + " of PROXY v2");
  const unsigned cmd = ver_cmd & 0x0F;
  if (cmd > 1) return bad("command " + std::to_string(cmd));
  // Judged before the wait for the body, so a length of 513 is refused at once, as a header of 529
  // bytes.
  if (len > kMaxProxyV2Body) return bad("a header of " + std::to_string(16 + len) + " bytes");
  if (b.size() < 16 + len) return {};
  ProxyHeader h;
  h.state = State::kDone;
  // Counts the optional fields too, so the bytes after length are the caller's own even though
  // those fields are not read.
  h.length = 16 + len;
  if (cmd == 0) return h;  // LOCAL: a health check of the balancer's own
  const std::string_view body = b.substr(16, len);
  if (family == 0x11) {
    // Two 4-byte addresses and two 2-byte ports make 12; the source port follows both addresses,
    // at 8. The check must come before the reads from body.
    if (len < 12) return bad("an IPv4 header of " + std::to_string(len) + " address bytes");
    ip::address_v4::bytes_type a;
    std::memcpy(a.data(), body.data(), 4);
    h.source = ip::tcp::endpoint(ip::address_v4(a), static_cast<unsigned short>(port_at(body, 8)));
  } else if (family == 0x21) {
    // Likewise 16 + 16 + 2 + 2 = 36, with the source port at 32.
    if (len < 36) return bad("an IPv6 header of " + std::to_string(len) + " address bytes");
    ip::address_v6::bytes_type a;
    std::memcpy(a.data(), body.data(), 16);
    h.source = ip::tcp::endpoint(ip::address_v6(a), static_cast<unsigned short>(port_at(body, 32)));
  }
  // Other families (UDP, Unix sockets, unspecified) name no TCP caller.
  return h;
}

std::optional<unsigned short> port_of(std::string_view t) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole field must be digits: a sign, a blank or trailing text fails. "0" passes, but "080"
  // does not, for its leading zero.
  if (t.empty() || t.size() > 5 || ec != std::errc() || end != t.data() + t.size() || v > 65535 ||
      (t.size() > 1 && t[0] == '0'))
    return std::nullopt;
  return static_cast<unsigned short>(v);
}

ProxyHeader version1(std::string_view b) {
  // Only the first 107 bytes are searched, so the CR LF must end within them, however much has
  // come.
  const size_t end = b.substr(0, kMaxProxyV1).find("\r\n");
  if (end == std::string_view::npos) {
    if (b.size() >= kMaxProxyV1) return bad("a PROXY line longer than 107 bytes");
    return {};
  }
  std::vector<std::string_view> f;
  std::string_view line = b.substr(0, end);
  size_t start = 0;
  // The <= lets an empty last field count: a line ending in a space gives one field more and so
  // fails the check for six.
  while (start <= line.size()) {
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) sp = line.size();
    f.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  ProxyHeader h;
  h.state = State::kDone;
  h.length = end + 2;
  // Comes before the count of fields, as whatever follows UNKNOWN is ignored.
  if (f.size() >= 2 && f[1] == "UNKNOWN") return h;
  if (f.size() != 6 || (f[1] != "TCP4" && f[1] != "TCP6")) return bad("a PROXY line of another form");
  boost::system::error_code ec;
  const ip::address src = ip::make_address(std::string(f[2]), ec);
  if (ec) return bad("a source that is no address");
  // The destination is only checked for form; the result does not keep it.
  ip::make_address(std::string(f[3]), ec);
  if (ec) return bad("a destination that is no address");
  if (src.is_v4() != (f[1] == "TCP4")) return bad("an address of the other family");
  const auto sport = port_of(f[4]), dport = port_of(f[5]);
  if (!sport || !dport) return bad("a port that is no port");
  h.source = ip::tcp::endpoint(src, *sport);
  return h;
}

}  // namespace

ProxyHeader parse_proxy_header(std::string_view bytes) {
  if (bytes.empty()) return {};
  const std::string_view sig(reinterpret_cast<const char *>(kSignature), sizeof kSignature);
  // The two openings differ in their first byte, so one byte settles the version, and a connection
  // that starts with neither is refused without waiting.
  if (may_begin(bytes, sig)) return bytes.size() < sig.size() ? ProxyHeader{} : version2(bytes);
  if (may_begin(bytes, kV1)) return bytes.size() < kV1.size() ? ProxyHeader{} : version1(bytes);
  return bad("no PROXY header");
}

}  // namespace pilo::net
