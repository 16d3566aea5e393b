// screen_model.cc -- the cells of a caller's screen, and their repaint.
#include "platform/term/screen_model.h"

#include <algorithm>

namespace pilo::term {

namespace {

// Replays a caller's output bytes into a grid of cells and can write that grid back out as bytes.
// feed() runs a byte state machine: text goes to print(), control bytes to control(), and a
// finished sequence to sequence(), which moves the cursor, shifts or erases cells, or hands
// colours to sgr(). They share one cursor, one pen and one pending-wrap flag; the flag is set only
// when the last column has just been written, and moving the cursor clears it. render() reads that
// same state, including a half-read sequence, so that later output fits on to it.
constexpr uint8_t kEscByte = 0x1B;
constexpr int kTab = 8;

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The attributes of SGR: the code that sets each, and the one that clears
// it (SGR 6, rapid blink, is taken as 5; SGR 21 as 22).
constexpr struct {
  int on, off;
  uint8_t bit;
} kAttrCodes[] = {
    {1, 22, ScreenModel::kBold},    {2, 22, ScreenModel::kDim},       {3, 23, ScreenModel::kItalic},
    {4, 24, ScreenModel::kUnderline}, {5, 25, ScreenModel::kBlink},   {7, 27, ScreenModel::kReverse},
    {8, 28, ScreenModel::kConceal}, {9, 29, ScreenModel::kStrike},
};

// ESC [ row ; col H, from 0.
void put_cup(std::string &out, int row, int col) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// The SGR that sets exactly a cell's colours and attributes, from a reset.
void put_sgr(std::string &out, const ScreenModel::Cell &c) {
  out += "\x1b[0";
  for (const auto &a : kAttrCodes)
    if (c.attrs & a.bit) out += ";" + std::to_string(a.on);
  // Colour 1 gives 31 and colour 9 gives 91 (90 + 9 - 8); a default colour adds nothing, as the
  // leading 0 has reset it already.
  if (c.fg != ScreenModel::kDefault)
    out += ";" + std::to_string(c.fg < 8 ? 30 + c.fg : 90 + c.fg - 8);
  if (c.bg != ScreenModel::kDefault)
    out += ";" + std::to_string(c.bg < 8 ? 40 + c.bg : 100 + c.bg - 8);
  out += "m";
}

bool same_pen(const ScreenModel::Cell &a, const ScreenModel::Cell &b) {
  return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs;
}

}  // namespace

// cells_ is sized from the clamped members, which works because cols_ and rows_ are declared
// before it and so are set first.
ScreenModel::ScreenModel(int cols, int rows)
    : cols_(clamp(cols, kMinCols, kMaxCols)),
      rows_(clamp(rows, kMinRows, kMaxRows)),
      cells_(static_cast<size_t>(cols_) * rows_) {}

void ScreenModel::resize(int cols, int rows) {
  cols = clamp(cols, kMinCols, kMaxCols);
  rows = clamp(rows, kMinRows, kMaxRows);
  if (cols == cols_ && rows == rows_) return;
  // at() finds a cell through cols_ and cells_, so the copy must be finished before either is
  // replaced. Going from 80 to 100 columns, the start of row 1 is read at index 80 and written at
  // 100.
  std::vector<Cell> cells(static_cast<size_t>(cols) * rows);
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(cols, cols_); ++c) cells[static_cast<size_t>(r) * cols + c] = at(r, c);
  cells_.swap(cells);
  cols_ = cols;
  rows_ = rows;
  row_ = std::min(row_, rows_ - 1);
  col_ = std::min(col_, cols_ - 1);
  saved_row_ = std::min(saved_row_, rows_ - 1);
  saved_col_ = std::min(saved_col_, cols_ - 1);
  wrap_ = false;
}

ScreenModel::Cell ScreenModel::cell(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return Cell{};
  return at(row, col);
}

void ScreenModel::feed(std::string_view bytes) {
  for (unsigned char c : bytes) {
    switch (state_) {
      case State::kText:
        if (c == kEscByte)
          state_ = State::kEsc;
        else if (c >= 0x20 && c != 0x7F)
          print(c);
        else
          control(c);
        break;
      case State::kEsc:
        // Text is the state after an escape unless a branch below sets another, so an unknown one
        // such as ESC = is dropped after its one byte.
        state_ = State::kText;
        if (c == '[') {
          params_.clear();
          state_ = State::kCsi;
        } else if (c == '7') {
          saved_row_ = row_, saved_col_ = col_, saved_ = true;
        } else if (c == '8') {
          row_ = saved_row_, col_ = saved_col_, wrap_ = false;
        } else if (c == 'c') {
          *this = ScreenModel(cols_, rows_);
        } else if (c == kEscByte) {
          state_ = State::kEsc;
        }
        break;
      case State::kCsi:
      case State::kSkip:
        // A byte from 0x40 to 0x7E ends the sequence. In kSkip it is swallowed without being run,
        // because the parameters were cut at kMaxParams bytes.
        if (c >= 0x40 && c <= 0x7E) {
          if (state_ == State::kCsi) sequence(c);
          state_ = State::kText;
        } else if (c == kEscByte) {
          state_ = State::kEsc;  // a new escape breaks the sequence off
        } else if (c == 0x18 || c == 0x1A || c >= 0x7F) {
          state_ = State::kText;  // CAN, SUB or a byte no sequence holds: broken off
          if (c >= 0x80) print(c);
        } else if (c < 0x20) {
          control(c);  // done at once; the sequence goes on
        } else if (state_ == State::kCsi) {
          if (params_.size() < kMaxParams) params_ += static_cast<char>(c);
          else state_ = State::kSkip;
        }
        break;
    }
  }
}

void ScreenModel::control(uint8_t c) {
  if (c == '\r') {
    col_ = 0;
    wrap_ = false;
  } else if (c == '\n' || c == '\v' || c == '\f') {
    line_feed();
  } else if (c == '\b') {
    if (col_ > 0) --col_;
    wrap_ = false;
  } else if (c == '\t') {
    // Goes to the next multiple of 8: column 3 to 8, column 8 to 16, while column 79 of 80 stays
    // at 79.
    col_ = std::min(cols_ - 1, (col_ / kTab + 1) * kTab);
    wrap_ = false;
  }
  // Other controls (BEL, NUL, SO, SI) paint nothing.
}

void ScreenModel::print(uint8_t c) {
  // The wrap put off by the last character happens now. Without the delay, a character in the
  // bottom right corner would scroll the screen at once.
  if (wrap_) {
    wrap_ = false;
    col_ = 0;
    line_feed();
  }
  Cell &cell = at(row_, col_);
  cell = pen_;
  cell.ch = c;
  if (col_ == cols_ - 1)
    wrap_ = true;
  else
    ++col_;
}

void ScreenModel::line_feed() {
  wrap_ = false;
  if (row_ == rows_ - 1)
    scroll_up(1);
  else
    ++row_;
}

void ScreenModel::scroll_up(int n) {
  // A count can be as large as 9999, so it is cut to the screen height; the move would otherwise
  // start past the end of the cells.
  n = std::min(n, rows_);
  std::move(cells_.begin() + static_cast<ptrdiff_t>(n) * cols_, cells_.end(), cells_.begin());
  for (int r = rows_ - n; r < rows_; ++r) erase(r, 0, cols_);
}

void ScreenModel::scroll_down(int n) {
  n = std::min(n, rows_);
  std::move_backward(cells_.begin(), cells_.end() - static_cast<ptrdiff_t>(n) * cols_, cells_.end());
  for (int r = 0; r < n; ++r) erase(r, 0, cols_);
}

void ScreenModel::erase(int row, int col1, int col2) {
  Cell blank;
  // Only the background comes from the pen; the foreground and attributes of an erased cell go
  // back to their defaults.
  blank.bg = pen_.bg;
  for (int c = std::max(0, col1); c < std::min(col2, cols_); ++c) at(row, c) = blank;
}

std::vector<int> ScreenModel::params(int missing) const {
  std::vector<int> p;
  // -1 marks a field with no digits yet, so "5;;7" gives 5, missing, 7, and an empty string gives
  // one missing value. The result therefore holds at least one entry, which sequence() relies on
  // when it reads p[0].
  int v = -1;
  for (char ch : params_) {
    if (ch >= '0' && ch <= '9') {
      // The cap is applied after each digit, so a long run of digits cannot overflow the int.
      v = std::min((v < 0 ? 0 : v) * 10 + (ch - '0'), 9999);
    } else if (ch == ';') {
      p.push_back(v < 0 ? missing : v);
      v = -1;
    }
  }
  p.push_back(v < 0 ? missing : v);
  return p;
}

void ScreenModel::sequence(uint8_t final_byte) {
  // Private and intermediate forms (ESC [ ? 25 l and the like) change
  // nothing on the screen.
  for (char ch : params_)
    if (!((ch >= '0' && ch <= '9') || ch == ';')) return;
  if (final_byte == 'm') {
    sgr(params(0));
    return;
  }
  const std::vector<int> p = params(0);
  const int n = std::max(1, p[0]);  // a count: missing or 0 means 1
  switch (final_byte) {
    case 'A': row_ = std::max(0, row_ - n); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
    case 'C': col_ = std::min(cols_ - 1, col_ + n); break;
    case 'D': col_ = std::max(0, col_ - n); break;
    case 'E': row_ = std::min(rows_ - 1, row_ + n), col_ = 0; break;
    case 'F': row_ = std::max(0, row_ - n), col_ = 0; break;
    case 'G': col_ = clamp(n - 1, 0, cols_ - 1); break;
    case 'd': row_ = clamp(n - 1, 0, rows_ - 1); break;
    case 'H':
    case 'f':
      // The sequence counts from 1: 5;10 gives row 4, column 9, and with no parameters both become
      // 0.
      row_ = clamp(std::max(1, p[0]) - 1, 0, rows_ - 1);
      col_ = clamp(std::max(1, p.size() > 1 ? p[1] : 1) - 1, 0, cols_ - 1);
      break;
    case 'J':
      if (p[0] == 0) {
        erase(row_, col_, cols_);
        for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, cols_);
      } else if (p[0] == 1) {
        for (int r = 0; r < row_; ++r) erase(r, 0, cols_);
        erase(row_, 0, col_ + 1);
      } else if (p[0] == 2) {
        for (int r = 0; r < rows_; ++r) erase(r, 0, cols_);
        row_ = col_ = 0;
      }
      break;
    case 'K':
      if (p[0] == 0) erase(row_, col_, cols_);
      else if (p[0] == 1) erase(row_, 0, col_ + 1);
      else if (p[0] == 2) erase(row_, 0, cols_);
      break;
    case 'X': erase(row_, col_, col_ + n); break;
    case 'L':
    case 'M': {
      // Lines inserted or deleted at the cursor's: the rest move down or up.
      const int k = std::min(n, rows_ - row_);
      auto first = cells_.begin() + static_cast<ptrdiff_t>(row_) * cols_;
      // With 24 rows, the cursor on row 20 and n = 9, k is 4: nothing is left to move, and rows 20
      // to 23 are erased.
      const ptrdiff_t span = static_cast<ptrdiff_t>(k) * cols_;
      if (final_byte == 'L') {
        std::move_backward(first, cells_.end() - span, cells_.end());
        for (int r = row_; r < row_ + k; ++r) erase(r, 0, cols_);
      } else {
        std::move(first + span, cells_.end(), first);
        for (int r = rows_ - k; r < rows_; ++r) erase(r, 0, cols_);
      }
      break;
    }
    case '@':
    case 'P': {
      // Characters inserted or deleted at the cursor: the rest of the row moves.
      const int k = std::min(n, cols_ - col_);
      auto first = cells_.begin() + static_cast<ptrdiff_t>(row_) * cols_ + col_;
      auto end = cells_.begin() + static_cast<ptrdiff_t>(row_ + 1) * cols_;
      if (final_byte == '@') {
        // The move stops at the row's end, so characters pushed past the last column are lost and
        // the row below is untouched.
        std::move_backward(first, end - k, end);
        erase(row_, col_, col_ + k);
      } else {
        std::move(first + k, end, first);
        erase(row_, cols_ - k, cols_);
      }
      break;
    }
    case 'S': scroll_up(n); break;
    case 'T': scroll_down(n); break;
    case 's': saved_row_ = row_, saved_col_ = col_, saved_ = true; break;
    case 'u': row_ = saved_row_, col_ = saved_col_; break;
    default: return;  // not painted here; the wrap state stays
  }
  // A cursor move ends a pending wrap even when an edge stopped it. SGR has returned earlier, so a
  // colour change between two characters does not lose the wrap.
  wrap_ = false;
}

void ScreenModel::sgr(const std::vector<int> &p) {
  for (size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    if (v == 6) v = 5;
    if (v == 21) v = 22;
    bool attr = false;
    for (const auto &a : kAttrCodes) {
      // The loop runs on after a match because 22 is in the table twice and has to clear both bold
      // and dim.
      if (v == a.on) pen_.attrs |= a.bit;
      if (v == a.off) pen_.attrs &= static_cast<uint8_t>(~a.bit);
      attr = attr || v == a.on || v == a.off;
    }
    if (attr) continue;
    if (v == 0) {
      pen_ = Cell{};
    } else if (v >= 30 && v <= 37) {
      pen_.fg = static_cast<uint8_t>(v - 30);
    } else if (v == 39) {
      pen_.fg = kDefault;
    } else if (v >= 40 && v <= 47) {
      pen_.bg = static_cast<uint8_t>(v - 40);
    } else if (v == 49) {
      pen_.bg = kDefault;
    } else if (v >= 90 && v <= 97) {
      pen_.fg = static_cast<uint8_t>(v - 90 + 8);
    } else if (v >= 100 && v <= 107) {
      pen_.bg = static_cast<uint8_t>(v - 100 + 8);
    } else if (v == 38 || v == 48) {
      // 256-colour (5;n) and RGB (2;r;g;b) forms: the first sixteen of
      // the palette are kept, any other colour shows as the default.
      if (i + 2 < p.size() && p[i + 1] == 5) {
        // 38;5;9 sets the foreground to 9, and i then moves past the two extra values so that they
        // are not taken as codes of their own.
        const int n = p[i + 2];
        (v == 38 ? pen_.fg : pen_.bg) = n < 16 ? static_cast<uint8_t>(n) : kDefault;
        i += 2;
      } else if (i + 1 < p.size() && p[i + 1] == 2) {
        (v == 38 ? pen_.fg : pen_.bg) = kDefault;
        // 38;2;r;g;b spans five values; a shorter list stops at its last entry instead of running
        // past the end.
        i = std::min(p.size() - 1, i + 4);
      }
    }
  }
}

std::string ScreenModel::render() const {
  std::string out = "\x1b[0m\x1b[2J\x1b[H";
  const Cell blank;
  Cell pen;  // what the terminal writes with now
  for (int r = 0; r < rows_; ++r) {
    // Trailing cells are skipped only when character, colours and attributes are all default, so a
    // space with a coloured background is still painted.
    int last = cols_ - 1;
    while (last >= 0 && at(r, last) == blank) --last;
    if (last < 0) continue;
    put_cup(out, r, 0);
    for (int c = 0; c <= last; ++c) {
      const Cell &cell = at(r, c);
      if (!same_pen(cell, pen)) {
        put_sgr(out, cell);
        pen = cell;
      }
      out += static_cast<char>(cell.ch);
    }
  }
  if (saved_) {
    // This comes before the final cursor move, since ESC 7 saves the place where the terminal's
    // cursor stands.
    put_cup(out, saved_row_, saved_col_);
    out += "\x1b" "7";
  }
  if (wrap_) {
    // The last column was written last: writing it again leaves the
    // terminal waiting to wrap, as the caller's is.
    const Cell &cell = at(row_, cols_ - 1);
    put_cup(out, row_, cols_ - 1);
    if (!same_pen(cell, pen)) {
      put_sgr(out, cell);
      pen = cell;
    }
    out += static_cast<char>(cell.ch);
  } else {
    put_cup(out, row_, col_);
  }
  // The pen may differ from that of the last cell painted, so it is set here for the output that
  // follows.
  if (!same_pen(pen_, pen)) put_sgr(out, pen_);
  // A sequence cut off by the end of the last write goes on in the next.
  if (state_ == State::kEsc) out += "\x1b";
  if (state_ == State::kCsi || state_ == State::kSkip) out += "\x1b[" + params_;
  return out;
}

}  // namespace pilo::term
