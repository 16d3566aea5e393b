// core.cc -- host hooks: fatal stop, console audit and the clock.
#include "platform/host/core.h"

#include <cstdio>
#include <utility>

namespace pilo {
namespace {

// Keeps one process-wide set of hooks, built on first use; reports and clock reads look their hook
// up afresh and use stderr or the system clock when it is empty.
HostHooks &hooks() {
  static HostHooks h;
  return h;
}

}  // namespace

// Replaces the whole set, so a member left empty in h drops the hook installed before.
void install_hooks(HostHooks h) { hooks() = std::move(h); }

void fatal(const std::string &message) {
  if (hooks().fatal) {
    hooks().fatal(message);
    return;
  }
  std::fprintf(stderr, "FATAL: %s\n", message.c_str());
}

void audit(const std::string &title, const std::string &detail) {
  if (hooks().audit) {
    hooks().audit(title, detail);
    return;
  }
  std::fprintf(stderr, "%s\n  %s\n", title.c_str(), detail.c_str());
}

std::time_t clock_seconds() {
  if (hooks().clock) return hooks().clock();
  return std::time(nullptr);
}

std::tm clock_tm() {
  std::time_t t = clock_seconds();
  std::tm out{};
  // Independent of the clock hook: with only utc_clock set, the system time is decoded as UTC.
  if (hooks().utc_clock)
    gmtime_r(&t, &out);
  else
    localtime_r(&t, &out);
  return out;
}

}  // namespace pilo
