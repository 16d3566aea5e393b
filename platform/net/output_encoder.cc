// output_encoder.cc -- CP437 to the wire: raw, UTF-8 or ASCII look-alikes.
#include "platform/net/output_encoder.h"

#include <strings.h>

#include <array>

#include "host/hostif.h"
#include "platform/host/cp437.h"

namespace pilo::net {
namespace {

// Terminal types that speak CP437 (compared case-blind).
constexpr std::array<const char *, 6> kCp437Terminals = {
    "ANSI", "ANSI-BBS", "PCANSI", "SCOANSI", "SYNCTERM", "CTERM",
};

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

Charset charset_for(CharsetWish wish, std::string_view terminal_type) {
  if (wish == CharsetWish::kCp437) return Charset::kCp437;
  if (wish == CharsetWish::kUtf8) return Charset::kUtf8;
  for (const char *t : kCp437Terminals)
    if (same(terminal_type, t)) return Charset::kCp437;
  if (terminal_type.size() > 5 && strncasecmp(terminal_type.data(), "ANSI-", 5) == 0)
    return Charset::kCp437;
  return Charset::kUtf8;
}

char ascii_lookalike(unsigned char cp437) {
  if (cp437 < 0x80) return static_cast<char>(cp437);
  return lookalike_of(cp437_to_unicode(cp437));
}

void encode_output(std::string_view cp437, Charset charset, int xltmod, std::string &out) {
  for (unsigned char c : cp437) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (xltmod == XLT_ASCII) {
      out.push_back(ascii_lookalike(c));
    } else if (charset == Charset::kCp437) {
      out.push_back(static_cast<char>(c));
    } else {
      append_utf8(out, cp437_to_unicode(c));
    }
  }
}

}  // namespace pilo::net
