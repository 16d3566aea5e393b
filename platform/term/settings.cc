// settings.cc -- names and checks of a caller's terminal settings.
#include "platform/term/settings.h"

namespace pilo::term {

// Holds the small checks and wordings for terminal settings: a size test with inclusive bounds,
// display names that fall back to "CP437" and "no music", and a warning built from the actual and
// needed sizes.
bool size_is_sane(int cols, int rows) {
  return cols >= kMinCols && cols <= kMaxCols && rows >= kMinRows && rows <= kMaxRows;
}

std::string_view charset_name(Charset c) {
  switch (c) {
    case Charset::kUtf8: return "UTF-8";
    case Charset::kCp437: break;
  }
  return "CP437";
}

std::string_view music_name(Music m) {
  switch (m) {
    case Music::kAsSent: return "ANSI music";
    case Music::kCTerm: return "CTerm music";
    case Music::kNone: break;
  }
  return "no music";
}

std::string small_screen_warning(const TermSettings &s) {
  // Both sides must fit: 80x24 gives an empty string, 132x20 a warning.
  if (s.cols >= kNeedCols && s.rows >= kNeedRows) return {};
  return "Warning: your screen is " + std::to_string(s.cols) + "x" + std::to_string(s.rows) +
         "; the game needs " + std::to_string(kNeedCols) + "x" + std::to_string(kNeedRows) +
         " and will not show in full.\r\n";
}

}  // namespace pilo::term
