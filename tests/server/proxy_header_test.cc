// The PROXY header a trusted balancer sends (platform/net/proxy_header.h)
// and the networks proxy-from names (platform/server/ways/proxy_gate.h).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/net/proxy_header.h"
#include "platform/server/ways/proxy_gate.h"

namespace pilo {
namespace {

using net::ProxyHeader;
using State = ProxyHeader::State;

// The length is given because the signature holds a NUL as its fifth byte; a plain literal would
// end after four bytes.
const std::string kSig("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command byte, family byte, then the body.
std::string v2(unsigned char cmd, unsigned char family, const std::string &body) {
  std::string h = kSig;
  h += static_cast<char>(cmd);
  h += static_cast<char>(family);
  // The body's length takes two bytes, the high one first: 216 bytes give 0x00 0xD8, and 513 give
  // 0x02 0x01.
  h += static_cast<char>(body.size() >> 8);
  h += static_cast<char>(body.size() & 0xFF);
  return h + body;
}

const std::string kV4Body("\xC6\x33\x64\x07\x0A\x00\x00\x01\x9C\x40\x00\x17", 12);  // 198.51.100.7:40000
// The pieces add up to 36 bytes: 4 + 11 + 1 for the source address, 16 zeros for the other address
// and 4 for the two ports.
const std::string kV6Body = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x05" +
                            std::string(16, '\0') + std::string("\x13\x88\x00\x16", 4);  // [2001:db8::5]:5000

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// Rows that end in kMore or kBad leave length and source unread.
struct Case {
  const char *name;
  std::string bytes;
  State state;
  size_t length;        // kDone
  const char *source;   // kDone: "address:port", or "" for none
};

// A version 2 length is 16 bytes of header plus the body: 12 gives 28, 36 gives 52, and 12 with 5
// bytes of fields gives 33. A version 1 length counts the CR LF but not what follows, so "User" is
// left out of the 43. Text that could still become a header is kMore, but the 131 bytes without a
// line end are kBad, or a caller could make the host wait for ever.
const Case kCases[] = {
    {"V1Tcp4", "PROXY TCP4 198.51.100.7 10.0.0.1 40000 23\r\nUser", State::kDone, 43, "198.51.100.7:40000"},
    {"V1Tcp6", "PROXY TCP6 2001:db8::5 2001:db8::1 5000 22\r\n", State::kDone, 44, "2001:db8::5:5000"},
    {"V1Unknown", "PROXY UNKNOWN\r\nx", State::kDone, 15, ""},
    {"V1Half", "PROXY TCP4 198.51.100.7 10.0", State::kMore, 0, ""},
    {"V1PastItsBound", "PROXY TCP4 " + std::string(120, '1'), State::kBad, 0, ""},
    {"V1WrongFamily", "PROXY TCP4 2001:db8::5 10.0.0.1 1 2\r\n", State::kBad, 0, ""},
    {"V1BadPort", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", State::kBad, 0, ""},
    {"V1BadAddress", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", State::kBad, 0, ""},
    {"V2Tcp4", v2(0x21, 0x11, kV4Body) + "caller's bytes", State::kDone, 28, "198.51.100.7:40000"},
    {"V2Tcp6", v2(0x21, 0x21, kV6Body), State::kDone, 52, "2001:db8::5:5000"},
    {"V2WithFields", v2(0x21, 0x11, kV4Body + std::string("\x04\x00\x02xy", 5)), State::kDone, 33,
     "198.51.100.7:40000"},
    {"V2Local", v2(0x20, 0x00, ""), State::kDone, 16, ""},
    {"V2Unix", v2(0x21, 0x31, std::string(216, 'p')), State::kDone, 232, ""},
    {"V2Half", v2(0x21, 0x11, kV4Body).substr(0, 20), State::kMore, 0, ""},
    {"V2SignatureHalf", kSig.substr(0, 7), State::kMore, 0, ""},
    {"V2PastItsBound", v2(0x21, 0x11, std::string(513, 'x')), State::kBad, 0, ""},
    {"V2ShortAddresses", v2(0x21, 0x11, kV4Body.substr(0, 8)), State::kBad, 0, ""},
    {"V2OtherVersion", v2(0x11, 0x11, kV4Body), State::kBad, 0, ""},
    {"V2OtherCommand", v2(0x22, 0x11, kV4Body), State::kBad, 0, ""},
    {"NoHeader", "User-ID\r\n", State::kBad, 0, ""},
    {"TelnetFirst", "\xFF\xFB\x18", State::kBad, 0, ""},
};

// gtest finds this by the argument's type and prints the row's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ProxyHeaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyHeaderTest, ReadsAsItShould) {
  const Case &c = GetParam();
  const ProxyHeader h = net::parse_proxy_header(c.bytes);
  ASSERT_EQ(h.state, c.state) << h.why;
  // The rest holds for whole headers only: a bad one has no length to check, and its starts need
  // not be kMore.
  if (c.state != State::kDone) return;
  EXPECT_EQ(h.length, c.length);
  if (*c.source == '\0') {
    EXPECT_FALSE(h.source);
  } else {
    ASSERT_TRUE(h.source);
    // The address is written without brackets, so the IPv6 rows expect "2001:db8::5:5000".
    EXPECT_EQ(h.source->address().to_string() + ":" + std::to_string(h.source->port()), c.source);
  }
  // Every start of the header asks for more.
  for (size_t n = 1; n < h.length; ++n)
    EXPECT_EQ(net::parse_proxy_header(c.bytes.substr(0, n)).state, State::kMore) << n;
}

INSTANTIATE_TEST_SUITE_P(Headers, ProxyHeaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

TEST(ProxyFromTest, NetworksHoldTheirAddressesOnly) {
  server::Network n;
  // parse_network gives an empty string when it has filled n and a reason when it refuses the
  // text.
  ASSERT_EQ(server::parse_network("10.1.0.0/16", &n), "");
  EXPECT_TRUE(n.holds(boost::asio::ip::make_address("10.1.200.3")));
  // An IPv4-mapped address is held by the IPv4 network it maps into.
  EXPECT_TRUE(n.holds(boost::asio::ip::make_address("::ffff:10.1.0.9")));
  EXPECT_FALSE(n.holds(boost::asio::ip::make_address("10.2.0.1")));
  // Without a prefix length the network is that one address.
  ASSERT_EQ(server::parse_network("127.0.0.9", &n), "");
  EXPECT_TRUE(n.holds(boost::asio::ip::make_address("127.0.0.9")));
  EXPECT_FALSE(n.holds(boost::asio::ip::make_address("127.0.0.1")));
  ASSERT_EQ(server::parse_network("2001:db8::/32", &n), "");
  EXPECT_TRUE(n.holds(boost::asio::ip::make_address("2001:db8:1::1")));
  // An IPv4 prefix has at most 32 bits.
  EXPECT_NE(server::parse_network("10.0.0.0/33", &n), "");
  EXPECT_NE(server::parse_network("balancer", &n), "");
}

}  // namespace
}  // namespace pilo
