// core.h -- host-wide services that the platform's own parts share.
//
// The C calls of module/host/hostif.h work on one host per process.  The real host
// and the test host each install their hooks here before any module is
// loaded: where the console goes, what a fatal stop does, and where the time
// of day comes from.  Everything here is called on the host's thread unless
// a comment says otherwise.
#ifndef PILO_PLATFORM_HOST_CORE_H
#define PILO_PLATFORM_HOST_CORE_H

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pilo {

struct HostHooks {
  // A fatal stop (catastro, a message file the host refuses, ...).  The real
  // host prints the message, ends every call and exits non-zero; the test
  // host records it and returns, so the caller of fatal() must return too.
  std::function<void(const std::string &message)> fatal;
  // One console audit entry (shocst): a title line and a detail line.
  std::function<void(const std::string &title, const std::string &detail)> audit;
  // Seconds since the epoch.  Decoded as local time by the real host and
  // as UTC by the test host (see utc_clock).
  std::function<std::time_t()> clock;
  bool utc_clock = false;
};

// Installs the hooks; empty members fall back to stderr and the system clock.
void install_hooks(HostHooks hooks);

// Reports a fatal stop through the installed hook.  Returns when the hook
// returns (the test host); the caller then gives up what it was doing.
void fatal(const std::string &message);

// Writes one console audit entry through the installed hook.
void audit(const std::string &title, const std::string &detail);

// The host's current time, broken down (local time, or UTC for the test host).
std::tm clock_tm();

// The host's current time in seconds since the epoch.
std::time_t clock_seconds();

// The value of the text variable a module registered as name (capitals
// or not), from the module's routine; nothing when no module registered
// one (textsvc.cc).  The routine is a module's: call with the entry lock
// held.
std::optional<std::string> text_variable(std::string_view name);

}  // namespace pilo

#endif  // PILO_PLATFORM_HOST_CORE_H
