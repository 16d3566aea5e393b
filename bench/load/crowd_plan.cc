// crowd_plan.cc -- the options of hostile --crowd, and the crowd's
// addresses shared out by kind.
#include "bench/load/crowd_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace pilo::bench {

namespace {

constexpr int kMostAddresses = 60000;  // one /16 of loopback_address(), less a margin
// Used when --mix is absent and parsed like a typed one. It leaves out burst, so that kind gets no
// addresses unless the user's mix names it.
constexpr const char *kDefaultMix =
    "idle=2,mute=2,slow-http=1,ssh-banner=1,watch=1,guess=1,register=1";

// "idle=2,mute=1,...": each kind's share of the crowd's addresses; false
// on a kind that is none or a share that is no number of 0 or more.
bool parse_mix(const std::string &text, std::array<int, kKindCount> *shares) {
  // Kinds the text does not name keep weight 0, and split_by_weight gives those no address.
  shares->fill(0);
  std::istringstream in(text);
  std::string part;
  int total = 0;
  // An empty part, as in "idle=2,,mute=1", has no '=' and fails the whole mix; a single comma at
  // the very end yields no further part and passes.
  while (std::getline(in, part, ',')) {
    const size_t eq = part.find('=');
    Kind kind;
    if (eq == std::string::npos || !kind_by_name(part.substr(0, eq), &kind)) return false;
    char *end = nullptr;
    const long v = std::strtol(part.c_str() + eq + 1, &end, 10);
    // Refuses a share with no digits ("idle="), with text after the number ("idle=2x"), or outside
    // 0 to 1000. A number too big for long comes back as LONG_MAX, so the upper bound refuses it
    // too.
    if (end == part.c_str() + eq + 1 || *end != '\0' || v < 0 || v > 1000) return false;
    (*shares)[static_cast<int>(kind)] = static_cast<int>(v);
    total += static_cast<int>(v);
  }
  return total > 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: hostile --crowd N [--mix KIND=SHARE,...] [--bots B] [--known K]\n"
               "               [--seconds S] [--head-start-s H] [--arrive-s T]\n"
               "               [--reconnect-ms R] [--interval-ms M] [--probe-every-ms P]\n"
               "               [--burst-kib K] [--crowd-threads C] [--host-cpus LIST]\n"
               "               [--bench-cpus LIST] [-- HOST-OPTIONS]\n"
               "  kinds: idle mute slow-http ssh-banner watch guess register burst\n"
               "  (the mix by default: %s)\n",
               kDefaultMix);
}

}  // namespace

// Reads all the options before judging them, so one run reports both an unknown option and a bad
// mix. Without a --crowd value the count is 0, which the range check turns into the usage text.
bool parse_plan(Args &args, CrowdPlan *p) {
  p->addresses = static_cast<int>(args.number("--crowd", 0));
  const std::string mix = args.text("--mix", kDefaultMix);
  p->nbots = static_cast<int>(args.number("--bots", 100));
  // The default follows --bots down: --bots 20 alone gives 20 known bots, where a fixed 50 would
  // fail the known <= nbots check.
  p->known = static_cast<int>(args.number("--known", std::min(50, p->nbots)));
  p->seconds = args.number("--seconds", 30);
  p->head_s = args.number("--head-start-s", 2);
  p->arrive_s = args.number("--arrive-s", 5);
  auto ms = [&args](const char *name, double def) {
    return std::chrono::milliseconds(static_cast<long>(args.number(name, def)));
  };
  p->reconnect = ms("--reconnect-ms", 50);
  p->interval = ms("--interval-ms", 100);
  p->probe_every = ms("--probe-every-ms", 500);
  // Scaled before the cast, so half a KiB becomes 512 bytes, not 0.
  p->burst_bytes = static_cast<uint64_t>(args.number("--burst-kib", 2048) * 1024);
  p->threads = static_cast<int>(args.number("--crowd-threads", 0));
  p->host_cpus = args.text("--host-cpus", "");
  p->bench_cpus = args.text("--bench-cpus", "");
  const bool mix_ok = parse_mix(mix, &p->shares);
  const std::string bad = args.unknown();
  if (!bad.empty()) std::fprintf(stderr, "hostile: not taken: %s\n", bad.c_str());
  if (!mix_ok) std::fprintf(stderr, "hostile: --mix \"%s\" is no mix of kinds\n", mix.c_str());
  if (!bad.empty() || !mix_ok || p->addresses < 1 || p->addresses > kMostAddresses ||
      p->nbots < 0 || p->nbots > 9000 || p->known < 0 || p->known > p->nbots || p->seconds <= 0 ||
      p->head_s < 0 || p->arrive_s < 0 || p->probe_every.count() < 1 ||
      p->reconnect.count() < 0 || p->threads < 0 || p->threads > 64) {
    usage();
    return false;
  }
  return true;
}

// With the default mix (weights summing to 9) and n = 10, idle and mute are each due 2.22 and the
// other five 1.11. Rounding down gives out 9, and the tenth goes to whichever of idle and mute
// comes first in Kind's order.
std::array<int, kKindCount> split_by_weight(int n, const std::array<int, kKindCount> &w) {
  std::array<int, kKindCount> out{};
  int total = 0, kinds = 0;
  for (int x : w) {
    total += x;
    kinds += x > 0;
  }
  std::array<double, kKindCount> rest{};
  int given = 0;
  for (int k = 0; k < kKindCount; ++k) {
    const double exact = static_cast<double>(n) * w[k] / total;
    out[k] = static_cast<int>(exact);
    rest[k] = exact - out[k];
    given += out[k];
  }
  while (given < n) {
    const int k = static_cast<int>(std::max_element(rest.begin(), rest.end()) - rest.begin());
    ++out[k];
    // Below any real remainder, so the next address left over goes to another kind.
    rest[k] = -1;
    ++given;
  }
  // With fewer addresses than weighted kinds, some must go without. Otherwise an empty kind means
  // another holds at least two, so taking one from the largest never empties it: weights 1000 and
  // 1 with n = 2 first give 2 and 0, then 1 and 1.
  if (n >= kinds)
    for (int k = 0; k < kKindCount; ++k)
      if (w[k] > 0 && out[k] == 0) {
        const int most = static_cast<int>(std::max_element(out.begin(), out.end()) - out.begin());
        --out[most];
        ++out[k];
      }
  return out;
}

}  // namespace pilo::bench
