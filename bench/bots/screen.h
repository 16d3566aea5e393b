// screen.h -- what a bot makes of the play screen: the board, the
// preview and the panel's PIECES counter read from the host's text as a
// terminal would draw them (BoardView), and the falling piece followed
// through the game's rules, so that the bot knows which keys the game
// will carry out (PieceWatch).
//
// Threads: each belongs to the bot that reads with it.
#ifndef PILO_BENCH_BOTS_SCREEN_H
#define PILO_BENCH_BOTS_SCREEN_H

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::bench {

// The game's board as the caller's screen shows it, read from the host's
// text the way a terminal draws it: the cursor (CSI H, A, B, C and D, CR,
// LF, BS and printing; other escapes move nothing), the board's 22 x 10
// cells (two columns each from column 43, rows from row 2: a full block
// in a cell's first column fills it, a blank empties it), the preview of
// the next piece (its 4 x 4 box at row 19, column 68, two columns a cell)
// and the panel's PIECES counter (row 9, a number within columns 67 to
// 77).  The text is UTF-8, as the host sends it to the bots.
//
// The game draws the counter as it brings on the next piece, before it
// draws the new preview: so the piece the preview showed at that moment
// (next_mask()) is the one that enters, and the cells filled since then,
// less those emptied, are the piece's that the screen shows (piece()).
class BoardView {
 public:
  static constexpr int kRows = 22, kCols = 10;
  using Cells = std::bitset<kRows * kCols>;  // bit row * kCols + column, row 0 at the top

  // A new screen: nothing on it, the cursor home.
  void reset();
  // The host's text, in the order it came.
  void take(std::string_view text);

  const Cells &cells() const { return cells_; }  // filled cells, the piece's among them
  const Cells &piece() const { return piece_; }
  // The piece, and the filled cells, as the last take() left them, or as
  // they stood when that text drew the counter (the piece after it is
  // the next one).
  const Cells &piece_seen() const { return seen_ ? seen_piece_ : piece_; }
  const Cells &cells_seen() const { return seen_ ? seen_cells_ : cells_; }
  // The counter as last drawn (-1 before it was), and how often it was.
  long counter() const { return counter_; }
  long counter_draws() const { return counter_draws_; }
  // The preview's box when the counter was last drawn, as the game keeps
  // a mask: box cell (r, c) is bit 15 - (4r + c).
  uint16_t next_mask() const { return next_mask_; }
  // The top rows of the board, one "|..##@@....|" a row (# a filled
  // cell, @ the piece's), for a trace.
  std::string top_rows(int rows) const;

 private:
  void put(uint32_t ch);     // a printed character at the cursor
  void control(char c);      // CR, LF, BS
  void csi(char final);      // the end of ESC [ params final
  void end_number();         // a run of the counter's digits is over
  int param(size_t i, int def) const;

  Cells cells_, piece_, seen_piece_, seen_cells_;
  bool seen_ = false;        // seen_* hold the board at a counter in the last take()
  uint16_t preview_ = 0;     // the preview's box as drawn
  uint16_t next_mask_ = 0;
  int row_ = 1, col_ = 1;    // the cursor, 1-based
  int saved_row_ = 1, saved_col_ = 1;
  int esc_ = 0;              // 0 text, 1 after ESC, 2 in a CSI
  std::string params_;       // a CSI's parameter bytes (at most 16 kept)
  uint32_t utf8_ = 0;        // the character being decoded
  int utf8_left_ = 0;        // its continuation bytes still to come
  int utf8_row_ = 0, utf8_col_ = 0;  // where it is printed
  long number_ = -1;         // the counter's digits being printed; -1 when none
  long counter_ = -1;
  long counter_draws_ = 0;
};

// The falling piece as a player follows it: its shape (the preview showed
// it before it entered), its place in the board, and so what each key
// will do.  The game's rules, as a player learns them: a piece enters
// with its box's left column on board column 3 and its lowest row of
// cells on the board's top row (the rest of it above, out of sight); a
// move, a turn or gravity's step happens only where the piece then fits
// (within the ten columns, above the floor, on empty cells; above the
// board anything fits); a turn turns the box a quarter (anticlockwise:
// new (r, c) = old (c, 3 - r), clockwise three of those); gravity moves
// the piece a row down, and lands it where it cannot; a drop moves it as
// far down as it fits and lands it.
//
// Each text the host sends during play is checked against what the piece
// can have done: the answer to the key just pressed, and gravity's step
// after it or instead of it.  When the screen shows anything else, the
// piece is lost from sight until the next one enters (known() is false);
// so is a game's first piece, whose preview was never shown.
class PieceWatch {
 public:
  using Cells = BoardView::Cells;

  // The counter was drawn: a piece of this mask enters next (0: one not known).
  void coming(uint16_t mask);
  // The screen shows piece (its cells on the board) and cells (every
  // filled one), after a text that may hold the answer to key (0: none).
  void seen(const Cells &piece, const Cells &cells, char key);
  // The piece is in play and its place is known.
  bool known() const { return state_ == State::kKnown; }
  // Would the game carry out key now ('4', '6', '7', '9' or ' ')?  Only
  // when known().
  bool takes(char key, const Cells &cells) const;
  // Would carrying out key change what the screen shows of the piece?  A
  // piece still above the board moves out of sight, and nothing is drawn.
  bool shows(char key, const Cells &cells) const;
  // The game carried key out where nothing shows (shows() false): the
  // piece is where the key took it.
  void carried_out(char key, const Cells &cells);
  // What the bot knows, for a trace.
  std::string what() const;

 private:
  struct Place {
    uint16_t mask = 0;
    int row = 0, col = 0;  // where the box's top left cell is on the board
    bool landed = false;
    bool operator==(const Place &) const = default;
  };
  enum class State { kNone, kComing, kKnown, kLanded, kLost };
  static bool fits(const Place &p, const Cells &board);
  static Cells shown(const Place &p);
  static std::optional<Place> after_key(const Place &p, char key, const Cells &board);
  static Place after_gravity(const Place &p, const Cells &board);

  State state_ = State::kNone;
  uint16_t coming_ = 0;
  Place place_;
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_SCREEN_H
