// screen_model.h -- what a caller's screen shows now, kept by the host so
// that someone who starts watching the call sees it at once.
//
// A ScreenModel takes the caller's output as a CP437 ANSI terminal takes
// it -- with the tunes already taken out (outxlt.h, music none) -- and
// keeps the cells it paints: a character byte, its colours and its
// attributes, four bytes a cell.  render() turns the cells back into
// bytes that paint the same screen on a cleared terminal of the same size,
// cursor, pen and a pending line wrap included, so that a watcher's
// terminal, fed render() and then the caller's further output, shows what
// the caller's shows.
//
// It follows an xterm-like terminal where the game and the host's texts
// need it: printing with the wrap deferred at the last column, CR, LF
// (scrolling at the bottom), BS, TAB, the cursor moves (CUU CUD CUF CUB
// CNL CPL CHA VPA CUP HVP), erasing (ED, EL, ECH; erased cells take the
// pen's background), inserting and deleting lines and characters (IL DL
// ICH DCH), SGR (16 colours, bold, dim, italic, underline,
// blink, reverse, conceal, strike; a 256-colour or RGB colour beyond the
// first sixteen is kept as the default colour),
// save and restore of the cursor (CSI s / u, ESC 7 / 8), scrolling (SU,
// SD) and the full reset (ESC c).  ESC [ 2 J also puts the cursor home,
// as every caller's terminal does behind the host's output adapter.
// Anything else is read to its end and ignored.
//
// The size is the caller's, kept within kMaxCols x kMaxRows (and at
// least kMinCols x kMinRows), so the memory it takes stays bounded:
// at most 4 * kMaxCols * kMaxRows bytes of cells.
//
// Plain values; owned by one session, used from its thread.
#ifndef PILO_PLATFORM_TERM_SCREEN_MODEL_H
#define PILO_PLATFORM_TERM_SCREEN_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::term {

class ScreenModel {
 public:
  static constexpr int kMaxCols = 132, kMaxRows = 50;
  static constexpr int kMinCols = 20, kMinRows = 8;
  static constexpr size_t kMaxParams = 32;   // parameter bytes read of one sequence
  static constexpr uint8_t kDefault = 0xFF;  // the terminal's own colour

  // Attribute bits of a cell.
  enum : uint8_t {
    kBold = 1, kDim = 2, kItalic = 4, kUnderline = 8,
    kBlink = 16, kReverse = 32, kConceal = 64, kStrike = 128,
  };

  struct Cell {
    uint8_t ch = ' ';          // the CP437 byte shown
    uint8_t fg = kDefault;     // 0..7, 8..15 bright (SGR 90..97), or kDefault
    uint8_t bg = kDefault;     // 0..7, 8..15 bright (SGR 100..107), or kDefault
    uint8_t attrs = 0;         // the bits above

    bool operator==(const Cell &) const = default;
  };

  explicit ScreenModel(int cols = 80, int rows = 24);

  // The caller's window changed: the cells that fit are kept, the cursor
  // is kept within the new size.
  void resize(int cols, int rows);

  // Paints the caller's output; a sequence may be split anywhere between
  // two calls.
  void feed(std::string_view bytes);

  // Bytes (CP437, ANSI) that paint this screen on a terminal of the same
  // size, from any state it is in; a sequence the last feed() cut off is
  // begun again at their end, so the bytes that follow complete it.
  std::string render() const;

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  // The cell at row, col, from 0; a place off the screen reads as blank.
  Cell cell(int row, int col) const;
  // The cursor, from 0.
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }

 private:
  enum class State { kText, kEsc, kCsi, kSkip };

  void print(uint8_t c);
  void control(uint8_t c);
  void line_feed();
  void scroll_up(int n);
  void scroll_down(int n);
  void erase(int row, int col1, int col2);  // columns col1..col2-1 of a row
  void sequence(uint8_t final_byte);
  void sgr(const std::vector<int> &p);
  std::vector<int> params(int missing) const;
  Cell &at(int row, int col) { return cells_[static_cast<size_t>(row) * cols_ + col]; }
  const Cell &at(int row, int col) const { return cells_[static_cast<size_t>(row) * cols_ + col]; }

  int cols_, rows_;
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0;
  bool wrap_ = false;          // the last column is written: the next character wraps
  int saved_row_ = 0, saved_col_ = 0;
  bool saved_ = false;
  Cell pen_;                   // colours and attributes of what is written next (ch unused)
  State state_ = State::kText;
  std::string params_;         // the sequence's bytes after ESC [
};

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_SCREEN_MODEL_H
