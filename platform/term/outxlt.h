// outxlt.h -- the module's output, adapted to the caller's terminal.
//
// The module sends CP437 text with ANSI escape sequences, and its tunes
// as ANSI music: ESC [ M <tune text> byte 14 (SO), the tune text being
// printable ASCII ("MLO5G100" and the like -- it is the whole text
// between ESC [ and byte 14, so it starts with the M).  In this system
// the module sends ESC [ M only to start a tune, never to delete a line
// (it deletes nothing: it redraws), so ESC [ M followed directly by
// anything is always a tune.  ESC [ with a number before the M, say
// ESC [ 2 M, is no tune and passes like any other sequence.
//
// An OutputAdapter sits on one channel's way out and rewrites a stream of
// those bytes for the caller's settings:
//   charset UTF-8   every byte 0x80..0xFF becomes its character in UTF-8
//                   (cp437.h), three bytes for each block character;
//                   bytes 0x00..0x7F and escape sequences pass unchanged,
//                   except a lone 14 or 15 outside a tune, which is
//                   dropped (on such a terminal they shift character sets).
//   charset CP437   every byte passes unchanged, lone 14 and 15 included.
//   music as sent   ESC [ <tune text> 14, unchanged.
//   music CTerm     ESC [ | <tune text> 14 15 (CTerm's own introducer,
//                   and the SI its manual asks for after the closing 14).
//   music none      the whole tune is removed: nothing of it is sent.
//   no colour       (a caller who said no to colour) every SGR sequence,
//                   ESC [ ... m, loses its colours: foreground and
//                   background, of 8, 16, 256 or 24-bit colours; bold,
//                   reverse, reset and the rest stay.  A sequence left
//                   with nothing is not sent at all.
//   home after clear  ESC [ 2 J is followed by ESC [ H: an ANSI-BBS
//                   terminal's erase-screen also puts the cursor home,
//                   an xterm-like one's leaves it where it was, and the
//                   module's texts count on the first.
// A tune ends at its 14.  A tune broken off -- by any byte that is not
// printable ASCII, or after kMaxTune bytes of text -- ends there: a
// removed one stays removed, a sent one is closed as its form closes,
// and the breaking byte is taken as ordinary output.
//
// The adapter keeps state across writes: a sequence or tune may be split
// anywhere between two writes.  It holds back the control sequence being
// written (ESC, ESC [ and at most kMaxSequence parameter bytes) until its
// last byte says what it is; flush() sends what is held as it is (at
// hang-up, or whenever the caller's output must be complete).  A sequence
// longer than kMaxSequence passes as it came.
//
// Owned by one channel; the channel's output lock (or its one thread)
// guards it.
#ifndef PILO_PLATFORM_TERM_OUTXLT_H
#define PILO_PLATFORM_TERM_OUTXLT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/term/settings.h"

namespace pilo::term {

class OutputAdapter {
 public:
  static constexpr size_t kMaxTune = 256;  // longest tune text taken as one tune
  static constexpr size_t kMaxSequence = 32;  // parameter bytes held for one sequence

  explicit OutputAdapter(Charset charset = Charset::kCp437, Music music = Music::kNone);

  // Changes the settings; takes effect with the next byte.  A tune being
  // passed keeps the form it started in.
  void set(Charset charset, Music music);
  Charset charset() const { return charset_; }
  Music music() const { return music_; }
  // Colour kept or taken out of SGR sequences; ESC [ H after ESC [ 2 J or
  // not.  As made: colour kept, no ESC [ H added.
  void set_screen(bool colour, bool home_after_clear);
  bool colour() const { return colour_; }
  bool home_after_clear() const { return home_after_clear_; }

  // Appends the adapted form of bytes to out.
  void write(std::string_view bytes, std::string &out);
  // write() into a fresh string.
  std::string adapt(std::string_view bytes);
  // Appends what is held back (an ESC or ESC [ not yet complete) as it is.
  void flush(std::string &out);
  // Bytes held back now: the last ones written, not yet sent.
  size_t held() const;

  // Tunes seen so far (sent in some form or removed), for the log.
  size_t tunes() const { return tunes_; }

 private:
  enum class State {
    kText,     // ordinary output
    kEsc,      // after ESC, held back
    kBracket,  // after ESC [, held back
    kCsi,      // inside a control sequence, held back
    kTune,     // inside a tune
  };
  void text_byte(unsigned char c, std::string &out);
  // A byte outside any escape: ESC starts one, anything else is text.
  void plain(unsigned char c, std::string &out);
  void end_tune(std::string &out);
  void end_sequence(unsigned char final_byte, std::string &out);

  Charset charset_;
  Music music_;
  State state_ = State::kText;
  Music tune_form_ = Music::kNone;  // form of the tune being passed
  size_t tune_len_ = 0;             // tune text bytes so far
  size_t tunes_ = 0;
  std::string params_;              // the held sequence's bytes after ESC [
  bool colour_ = true;
  bool home_after_clear_ = false;
};

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_OUTXLT_H
