// output_encoder.cc -- the output translation mode: CP437 or ASCII look-alikes.
#include "platform/net/output_encoder.h"

#include <strings.h>

#include "module/host/hostif.h"
#include "platform/host/cp437.h"

namespace pilo::net {
namespace {

// The sizes are compared first, so strncasecmp stays within the view, which need not end in a NUL,
// and a mere start such as "utf" does not pass for "utf8".
bool same(std::string_view a, const char *b) {
  std::string_view bv(b);
  return a.size() == bv.size() && strncasecmp(a.data(), b, a.size()) == 0;
}

// The look-alike of a Unicode character of CP437's upper half.
char lookalike_of(uint32_t cp) {
  if (cp >= 0x2580 && cp <= 0x259F) return '#';  // blocks and shades
  if (cp >= 0x2500 && cp <= 0x257F) {            // box drawing
    switch (cp) {
      case 0x2500: case 0x2550: return '-';      // horizontal lines
      case 0x2502: case 0x2551: return '|';      // vertical lines
      default: return '+';                       // corners, tees, crosses
    }
  }
  // The ranges do not overlap, so their order does not matter. A character in a gap, such as
  // 0x00C6 between the A and C rows, ends as '?'.
  static constexpr struct {
    uint32_t from, to;  // a range of code points
    char ascii;         // its look-alike
  } kLetters[] = {
      {0x00C0, 0x00C5, 'A'}, {0x00C7, 0x00C7, 'C'}, {0x00C8, 0x00CB, 'E'},  // capitals
      {0x00CC, 0x00CF, 'I'}, {0x00D1, 0x00D1, 'N'}, {0x00D2, 0x00D6, 'O'},
      {0x00D9, 0x00DC, 'U'}, {0x00E0, 0x00E5, 'a'}, {0x00E7, 0x00E7, 'c'},  // small letters
      {0x00E8, 0x00EB, 'e'}, {0x00EC, 0x00EF, 'i'}, {0x00F1, 0x00F1, 'n'},
      {0x00F2, 0x00F6, 'o'}, {0x00F9, 0x00FC, 'u'}, {0x00FF, 0x00FF, 'y'},
      {0x00DF, 0x00DF, 's'}, {0x00A0, 0x00A0, ' '}, {0x00B7, 0x00B7, '.'},  // others
      {0x2219, 0x2219, '.'}, {0x00B0, 0x00B0, 'o'}, {0x00B1, 0x00B1, '+'},
  };
  for (const auto &l : kLetters)
    if (cp >= l.from && cp <= l.to) return l.ascii;
  return '?';
}

}  // namespace

// Case is ignored. Both spellings of UTF-8 give one wish, which charset_wish_name writes back as
// "utf8".
CharsetWish charset_wish_from(std::string_view text) {
  if (same(text, "cp437")) return CharsetWish::kCp437;
  if (same(text, "utf8") || same(text, "utf-8")) return CharsetWish::kUtf8;
  return CharsetWish::kAuto;
}

const char *charset_wish_name(CharsetWish wish) {
  switch (wish) {
    case CharsetWish::kCp437: return "cp437";
    case CharsetWish::kUtf8: return "utf8";
    default: return "auto";
  }
}

// The upper half goes by way of Unicode, so the ranges above serve for it: 0xC4 is U+2500 and
// becomes '-', 0x82 is U+00E9 and becomes 'e'. The result is always a single byte below 0x80.
char ascii_lookalike(unsigned char cp437) {
  if (cp437 < 0x80) return static_cast<char>(cp437);
  return lookalike_of(cp437_to_unicode(cp437));
}

bool lookalikes_due(int xltmod, int own_xltmod) { return xltmod == XLT_ASCII || own_xltmod == XLT_ASCII; }

// Appends exactly one byte for each byte taken, in either branch, so the text keeps its length and
// its columns; what out already holds stays.
void translate_output(std::string_view cp437, int xltmod, int own_xltmod, std::string &out) {
  if (!lookalikes_due(xltmod, own_xltmod)) {
    out.append(cp437);
    return;
  }
  for (unsigned char c : cp437) out.push_back(ascii_lookalike(c));
}

}  // namespace pilo::net
