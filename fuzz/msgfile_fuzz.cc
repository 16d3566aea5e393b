// Fuzz target: any bytes given to the message-file parser come back as a
// parsed file or as a "FILE:LINE: reason" error naming a line the text
// has, never as a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/msgfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::string name = "FUZZ.MCV";
  pilo::MessageFileResult r = pilo::MessageFile::parse(text, name);
  if (r.ok()) {
    if (!r.error.empty() || r.file->filename() != name) std::abort();
    return 0;
  }
  // "FUZZ.MCV:<line>: <reason>", the line one of the text's.
  std::string_view e = r.error;
  if (e.substr(0, name.size() + 1) != name + ":") std::abort();
  e.remove_prefix(name.size() + 1);
  size_t digits = std::min(e.find_first_not_of("0123456789"), e.size());
  if (digits == 0 || e.substr(digits, 2) != ": " || e.size() == digits + 2) std::abort();
  const long line = std::strtol(std::string(e.substr(0, digits)).c_str(), nullptr, 10);
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (line < 1 || line > lines) std::abort();
  return 0;
}
