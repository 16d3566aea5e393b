// cp437.h -- the CP437 character set, both ways.
//
// The module speaks CP437; message files are edited as UTF-8, test screens
// and UTF-8 terminals need Unicode.  Bytes 0x00..0x1F and 0x7F are controls
// on a terminal and map to themselves.
#ifndef PILO_PLATFORM_HOST_CP437_H
#define PILO_PLATFORM_HOST_CP437_H

#include <cstdint>
#include <string>
#include <string_view>

namespace pilo {

// The Unicode code point shown for a CP437 byte.
uint32_t cp437_to_unicode(uint8_t byte);

// The CP437 byte for a Unicode code point, or -1 when CP437 has none.
int cp437_from_unicode(uint32_t cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string &out, uint32_t cp);

// CP437 text as UTF-8.
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace pilo

#endif  // PILO_PLATFORM_HOST_CP437_H
