// output_encoder.h -- the channel's output translation mode (usrchn.xltmod)
// and the caller's character-set wish, as the session applies them.
//
// Modules speak CP437.  Which character set goes on the wire is decided
// once per caller -- by the connect-time probe and the caller's terminal
// profile (platform/term/probe.h, profile.h) -- and the channel's
// OutputAdapter (platform/term/outxlt.h) does the translation to UTF-8 and
// the rewriting of tunes.  This file adds the step before it: the CP437
// graphics (0x80..0xFF) become 7-bit ASCII look-alikes when the channel is
// in XLT_ASCII, and whatever mode the channel is in when the caller's own
// mode -- the account's, which a module may lend the channel another mode
// but does not change -- is XLT_ASCII: a 7-bit terminal stays 7-bit in
// full-screen play (XLT_SCREEN), which otherwise passes every byte as it
// is, like XLT_TERM.  Controls and escapes (0x00..0x7F) always pass
// unchanged.  So each byte is translated once, on one path: look-alikes
// (when due), then the adapter.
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

// Do the look-alikes apply to output in the channel's translation mode
// xltmod (usrchn.xltmod) for a caller whose own mode (the account's) is
// own_xltmod?  Yes when either is XLT_ASCII.
bool lookalikes_due(int xltmod, int own_xltmod);

// Appends bytes as the caller is to get them: look-alikes when they are
// due (lookalikes_due), else unchanged.  The result is still CP437 text,
// for the channel's adapter.
void translate_output(std::string_view cp437, int xltmod, int own_xltmod, std::string &out);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_OUTPUT_ENCODER_H
