// args.cc -- the command line of a load benchmark.
#include "bench/bots/args.h"

#include <cstdlib>
#include <string_view>

namespace pilo::bench {

Args::Args(int argc, char **argv) {
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) words_.emplace_back(argv[i]);
  // Steps past the "--" itself; without one, i is already argc and this loop does nothing.
  for (++i; i < argc; ++i) host_.emplace_back(argv[i]);
  taken_.assign(words_.size(), false);
}

double Args::number(const char *name, double def) {
  // Written as i + 1 because size() - 1 would wrap on an empty list. A name that is the last word
  // has no value, so it stays untaken and unknown() reports it.
  for (size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = taken_[i + 1] = true;
      char *end = nullptr;
      double v = std::strtod(words_[i + 1].c_str(), &end);
      // The whole word must be the number: "12x" stops at the x and gives def.
      if (end != nullptr && *end == '\0' && end != words_[i + 1].c_str()) return v;
      taken_[i + 1] = false;  // not a number: reported as unknown
      return def;
    }
  return def;
}

std::string Args::text(const char *name, const std::string &def) {
  for (size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = taken_[i + 1] = true;
      return words_[i + 1];
    }
  return def;
}

bool Args::flag(const char *name) {
  for (size_t i = 0; i < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = true;
      return true;
    }
  return false;
}

// Call it after the number(), text() and flag() calls, which mark the words they take.
std::string Args::unknown() const {
  std::string out;
  for (size_t i = 0; i < words_.size(); ++i)
    if (!taken_[i]) out += (out.empty() ? "" : " ") + words_[i];
  return out;
}

}  // namespace pilo::bench
