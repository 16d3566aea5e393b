// mkdatafile.cc -- pilo-mkdatafile: makes an empty data file.
//
//   pilo-mkdatafile FILE RECLEN [--force]
//
// Makes FILE a data file of RECLEN-byte records holding no record: the
// virgin copy a module restores its live data file from, or a fresh live
// file.  An existing FILE is refused unless --force is given.  Exits 0 on
// success and 1 on any failure, with a message on standard error.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/data/datafile.h"

namespace {

constexpr const char *kProgram = "pilo-mkdatafile";

int usage(std::FILE *to) {
  std::fprintf(to,
               "usage: %s FILE RECLEN [--force]\n"
               "  Makes FILE an empty data file of RECLEN-byte records (1 to %u).\n"
               "  --force  overwrite FILE when it exists already\n",
               kProgram, pilo::kMaxRecordLength);
  return to == stdout ? 0 : 1;
}

// The record length in text, or 0 when it is no number in range.
unsigned parse_reclen(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value <= pilo::kMaxRecordLength ? value : 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string_view positional[2];
  int npositional = 0;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return usage(stdout);
    if (arg == "--force") {
      force = true;
    } else if (arg.starts_with("-") || npositional == 2) {
      std::fprintf(stderr, "%s: unexpected argument '%s'\n", kProgram, argv[i]);
      return usage(stderr);
    } else {
      positional[npositional++] = arg;
    }
  }
  if (npositional != 2) return usage(stderr);

  std::string file(positional[0]);
  unsigned reclen = parse_reclen(positional[1]);
  if (reclen == 0) {
    std::fprintf(stderr, "%s: RECLEN must be a number from 1 to %u, not '%s'\n", kProgram,
                 pilo::kMaxRecordLength, std::string(positional[1]).c_str());
    return usage(stderr);
  }

  std::string error = pilo::create_data_file(file, reclen, force);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s: %s%s\n", kProgram, file.c_str(), error.c_str(),
                 error == "already exists" ? " (--force overwrites it)" : "");
    return 1;
  }
  return 0;
}
