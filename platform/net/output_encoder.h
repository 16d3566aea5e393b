// output_encoder.h -- the host's CP437 bytes in the form the caller's
// terminal shows them.
//
// Modules speak CP437.  Which character set goes on the wire is decided
// once per caller (see charset_for), never guessed per byte:
//
//   account's charset   terminal type (TTYPE, case-blind)          wire
//   ------------------  ---------------------------------------    -----
//   cp437               any                                        CP437
//   utf8                any                                        UTF-8
//   auto (default)      ANSI, ANSI-BBS, PCANSI, SCOANSI, SYNCTERM,
//                       CTERM, or one that begins with "ANSI-"     CP437
//   auto                anything else, or none reported            UTF-8
//
// On top of that the channel's output translation (usrchn.xltmod) applies:
// XLT_ASCII shows the CP437 graphics (0x80..0xFF) as 7-bit ASCII
// look-alikes; XLT_TERM and XLT_SCREEN pass every character as it is, in
// the wire's character set.  Controls and escapes (0x00..0x7F) always pass
// unchanged.
//
// Stateless: any split of the bytes encodes the same.
#ifndef PILO_PLATFORM_NET_OUTPUT_ENCODER_H
#define PILO_PLATFORM_NET_OUTPUT_ENCODER_H

#include <string>
#include <string_view>

namespace pilo::net {

enum class Charset {
  kCp437,  // bytes 0x80..0xFF raw
  kUtf8,   // bytes 0x80..0xFF as the UTF-8 of their Unicode character
};

// The caller's wish as an account keeps it.
enum class CharsetWish {
  kAuto,   // from the terminal type
  kCp437,  // always CP437
  kUtf8,   // always UTF-8
};

// The account's text for a wish ("auto", "cp437", "utf8") and back; an
// unknown text is kAuto.
CharsetWish charset_wish_from(std::string_view text);
const char *charset_wish_name(CharsetWish wish);

// The decision table above.
Charset charset_for(CharsetWish wish, std::string_view terminal_type);

// The 7-bit look-alike of a CP437 byte (itself below 0x80).
char ascii_lookalike(unsigned char cp437);

// Appends bytes, encoded for the charset and translation mode (XLT_*).
void encode_output(std::string_view cp437, Charset charset, int xltmod, std::string &out);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_OUTPUT_ENCODER_H
