// screen.h -- a caller's screen as a real terminal emulator paints it.
//
// Screen feeds a channel's output bytes to libvterm and answers questions
// about the result the way a caller would see it: which character stands
// at a place, in which colours, where the cursor is.  The bytes are taken
// as a CP437 terminal with ANSI music takes them: every byte 0x80..0xFF is
// a CP437 character, and a music sequence (ESC [ M ... byte 14, or CTerm's
// ESC [ | ... byte 14) plays a tune instead of painting anything; the
// tunes are kept in order, as their text from the M on.
// Made with ScreenBytes::kUtf8 it is an xterm-like UTF-8 terminal instead:
// bytes go to libvterm as UTF-8, unchanged, and ESC [ M is what xterm
// makes of it (delete a line) -- there is no music; tunes() stays empty.
//
// Rows and columns count from 1, as the cursor-position escape counts them.
#ifndef PILO_PLATFORM_TESTHOST_SCREEN_H
#define PILO_PLATFORM_TESTHOST_SCREEN_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pilo::test {

// Colour numbers as the game uses them: 0..7 the ANSI colours, 8..15 the
// same hues bright (bold); -1 is the terminal's default colour.
struct Cell {
  uint32_t ch = ' ';  // Unicode code point of the character shown
  int fg = -1;        // foreground colour number, bright when bold
  int bg = -1;        // background colour number 0..7, -1 default
  bool bold = false;  // drawn bold
};

// Code points of the CP437 block characters the play screen uses.
inline constexpr uint32_t kFullBlock = 0x2588;   // CP437 0xDB
inline constexpr uint32_t kLowerHalf = 0x2584;   // CP437 0xDC
inline constexpr uint32_t kLeftHalf = 0x258C;    // CP437 0xDD
inline constexpr uint32_t kRightHalf = 0x2590;   // CP437 0xDE
inline constexpr uint32_t kUpperHalf = 0x2580;   // CP437 0xDF

// How a Screen takes the bytes it is fed.
enum class ScreenBytes {
  kCp437,  // a CP437 terminal that plays ESC [ M music (the default)
  kUtf8,   // an xterm-like UTF-8 terminal without music
};

class Screen {
 public:
  explicit Screen(int rows = 24, int cols = 80, ScreenBytes bytes = ScreenBytes::kCp437);
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

  // Paints bytes sent to the caller, in order; may be called with any split.
  void feed(std::string_view bytes);

  // The cell at (row, col); a place off the screen reads as a blank.
  Cell cell(int row, int col) const;
  // Columns col1..col2 of a row as UTF-8 text, trailing blanks kept.
  std::string text(int row, int col1, int col2) const;
  // A whole row as UTF-8 text with trailing blanks cut.
  std::string row_text(int row) const;
  // Every row, joined by newlines, trailing blanks cut (for failure output).
  std::string dump() const;
  // Does any row contain this UTF-8 text?
  bool contains(std::string_view utf8) const;
  // The cursor place, (row, col).
  std::pair<int, int> cursor() const;
  // The tunes played so far: the text between ESC [ and byte 14.
  const std::vector<std::string> &tunes() const { return tunes_; }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  void push(std::string_view utf8);

  int rows_, cols_;
  ScreenBytes bytes_;
  VTerm *vt_ = nullptr;
  VTermScreen *vs_ = nullptr;
  std::string esc_;              // an escape sequence not yet complete
  bool in_music_ = false;        // inside ESC [ M ... 14
  std::string music_;            // the tune being collected
  std::vector<std::string> tunes_;
};

// The Unicode code point of a CP437 byte.
uint32_t cp437_to_unicode(uint8_t byte);

}  // namespace pilo::test

#endif  // PILO_PLATFORM_TESTHOST_SCREEN_H
