// settings.h -- what the host knows about a caller's terminal.
//
// The probe at connect (probe.h) finds these, the caller's terminal
// profile (profile.h) may override them, and the channel's output and key
// adapters (outxlt.h, keymap.h) act on the result.  Plain values: copy
// them freely, from any thread.
#ifndef PILO_PLATFORM_TERM_SETTINGS_H
#define PILO_PLATFORM_TERM_SETTINGS_H

#include <string>
#include <string_view>

namespace pilo::term {

// How the terminal takes bytes 0x80..0xFF.
enum class Charset {
  kCp437,  // one byte a character, the module's own bytes as they are
  kUtf8,   // Unicode as UTF-8: every CP437 character above 0x7F is translated
};

// Which form of the module's tunes (ESC [ M ... byte 14) the terminal plays.
enum class Music {
  kNone,    // none: every tune is removed before it reaches the terminal
  kAsSent,  // ESC [ M ... 14, as the module sends it
  kCTerm,   // ESC [ | ... 14 15, the form CTerm plays
};

// The screen size the host assumes when the terminal tells none.
inline constexpr int kDefaultCols = 80;
inline constexpr int kDefaultRows = 24;
// The play screen needs this much; a smaller screen gets a warning.
inline constexpr int kNeedCols = 80;
inline constexpr int kNeedRows = 24;
// Sizes outside these bounds are taken as no answer: 0x0 from a client
// that knows no size, 999x999 from one that does not clamp the cursor.
inline constexpr int kMinCols = 20, kMaxCols = 500;
inline constexpr int kMinRows = 5, kMaxRows = 300;

// The settings a channel runs with; as made, the defaults of a caller
// whose terminal answered nothing.
struct TermSettings {
  Charset charset = Charset::kUtf8;   // how to send characters above 0x7F
  Music music = Music::kNone;         // how to send the module's tunes
  bool keymap = true;                 // adapt cursor and keypad keys for the game
  int cols = kDefaultCols;            // screen width in columns
  int rows = kDefaultRows;            // screen height in rows
  bool ansi_bbs = false;              // an ANSI-BBS terminal: its erase-screen puts the cursor home

  bool operator==(const TermSettings &) const = default;
};

// Is cols x rows a size a real screen can have?
bool size_is_sane(int cols, int rows);

// Names as the caller reads them: "CP437", "UTF-8"; "no music",
// "ANSI music", "CTerm music".
std::string_view charset_name(Charset c);
std::string_view music_name(Music m);

// The warning shown before the game starts on a screen smaller than the
// play screen needs, CP437 text ending in CR LF; empty when it fits.
std::string small_screen_warning(const TermSettings &s);

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_SETTINGS_H
