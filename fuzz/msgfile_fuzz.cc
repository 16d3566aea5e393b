// Fuzz target: any bytes given to the message-file parser come back as a
// parsed file or as a "FILE:LINE: reason" error, never as a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/msgfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  pilo::MessageFileResult r = pilo::MessageFile::parse(text, "FUZZ.MCV");
  (void)r;
  return 0;
}
