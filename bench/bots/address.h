// address.h -- the loopback addresses the bots call from, and IPv4
// addresses in text.
//
// Every line comes from an address of 127.0.0.0/8 that the benchmark
// chooses (Linux answers the whole net on lo), because the host counts
// calls that are not yet logged on per address: callers that are meant
// to look like different people must come from different addresses.
// (A host on another address is called from the address the kernel
// chooses.)
#ifndef PILO_BENCH_BOTS_ADDRESS_H
#define PILO_BENCH_BOTS_ADDRESS_H

#include <cstdint>
#include <string>

namespace pilo::bench {

// 127.0.0.1, in host byte order: where the benchmarks' own host listens.
inline constexpr uint32_t kLocalHost = 0x7f000001u;

// 127.<net>.<i / 250>.<i % 250 + 1>, in host byte order: the i-th address
// of a loopback block, never a .0 or a .255.
uint32_t loopback_address(int net, int i);
std::string address_text(uint32_t address);
// The dotted IPv4 address in text, in host byte order; false when it is none.
bool parse_address(const std::string &text, uint32_t *address);
bool is_loopback(uint32_t address);

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_ADDRESS_H
