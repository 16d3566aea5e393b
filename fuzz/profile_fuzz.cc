// A stored terminal profile of any text: parse() never fails, and what it
// reads survives its own stored form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/term/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using pilo::term::TermProfile;
  std::string_view in(reinterpret_cast<const char *>(data), size);
  pilo::term::ProfileParse p = TermProfile::parse(in);
  const std::string stored = p.profile.to_string();
  pilo::term::ProfileParse again = TermProfile::parse(stored);
  if (!(again.profile == p.profile) || !again.problems.empty()) std::abort();
  if (again.profile.to_string() != stored) std::abort();
  pilo::term::TermSettings s = p.profile.effective(pilo::term::TermSettings{});
  if (pilo::term::describe(s).empty()) std::abort();
  return 0;
}
