// output_encoder.h -- the channel's output translation mode (usrchn.xltmod)
// and the caller's character-set wish, as the session applies them.
//
// Modules speak CP437.  Which character set goes on the wire is decided
// once per caller -- by the connect-time probe and the caller's terminal
// profile (platform/term/probe.h, profile.h) -- and the channel's
// OutputAdapter (platform/term/outxlt.h) does the translation to UTF-8 and
// the rewriting of tunes.  This file adds the step before it: with
// XLT_ASCII the CP437 graphics (0x80..0xFF) become 7-bit ASCII look-alikes;
// XLT_TERM and XLT_SCREEN pass every byte as it is.  Controls and escapes
// (0x00..0x7F) always pass unchanged.  So each byte is translated once, on
// one path: look-alikes (when asked), then the adapter.
//
// Stateless: any split of the bytes translates the same.
#ifndef PILO_PLATFORM_NET_OUTPUT_ENCODER_H
#define PILO_PLATFORM_NET_OUTPUT_ENCODER_H

#include <string>
#include <string_view>

namespace pilo::net {

// The caller's wish as an account keeps it.
enum class CharsetWish {
  kAuto,   // as the probe finds
  kCp437,  // always CP437
  kUtf8,   // always UTF-8
};

// The account's text for a wish ("auto", "cp437", "utf8") and back; an
// unknown text is kAuto.
CharsetWish charset_wish_from(std::string_view text);
const char *charset_wish_name(CharsetWish wish);

// The 7-bit look-alike of a CP437 byte (itself below 0x80).
char ascii_lookalike(unsigned char cp437);

// Appends bytes in the translation mode (XLT_*): look-alikes for XLT_ASCII,
// else unchanged.  The result is still CP437, for the channel's adapter.
void translate_output(std::string_view cp437, int xltmod, std::string &out);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_OUTPUT_ENCODER_H
