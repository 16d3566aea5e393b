// address.cc -- loopback addresses, and IPv4 addresses in text.
#include "bench/bots/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace pilo::bench {

uint32_t loopback_address(int net, int i) {
  return (127u << 24) | (static_cast<uint32_t>(net & 255) << 16) |
         (static_cast<uint32_t>((i / 250) & 255) << 8) | static_cast<uint32_t>(i % 250 + 1);
}

std::string address_text(uint32_t address) {
  in_addr a{htonl(address)};
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

bool parse_address(const std::string &text, uint32_t *address) {
  in_addr a{};
  // Malformed text makes inet_pton return 0, and *address then keeps its old value.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

// Host byte order puts the first octet in the top eight bits.
bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

}  // namespace pilo::bench
