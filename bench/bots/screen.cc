// screen.cc -- the play screen as a bot reads it, and the falling piece
// as it follows it.
#include "bench/bots/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pilo::bench {

// ---- BoardView ---------------------------------------------------------------

namespace {
// The screen's places of the board and of the panel's PIECES counter
// (module/screen/pilscr.h: SCR_BRDCOL, SCR_BRDROW, SCR_CELLW, PNL_PCSROW,
// PNL_CNTCOL, PNL_CNTW).
constexpr int kBoardCol = 43, kBoardRow = 2, kCellWidth = 2;
constexpr int kCounterRow = 9, kCounterCol = 67, kCounterWidth = 11;
constexpr int kPreviewRow = 19, kPreviewCol = 68;  // PRV_ROW, PRV_COL
constexpr int kBox = 4;                            // a piece's box is 4 x 4 cells
constexpr int kBoxTop = 15;                        // the mask bit of box cell (0, 0)
constexpr int kScreenRows = 24, kScreenCols = 80;
constexpr uint32_t kFullBlock = 0x2588;
constexpr size_t kParamsMax = 16;
}  // namespace

void BoardView::reset() { *this = BoardView(); }

std::string BoardView::top_rows(int rows) const {
  std::string out;
  for (int r = 0; r < rows && r < kRows; ++r) {
    out += out.empty() ? "|" : " |";
    for (int c = 0; c < kCols; ++c) {
      const size_t i = static_cast<size_t>(r * kCols + c);
      out += piece_[i] ? "@@" : cells_[i] ? "##" : "..";
    }
    out += "|";
  }
  return out;
}

int BoardView::param(size_t i, int def) const {
  size_t at = 0;
  for (size_t k = 0; k < i; ++k) {
    at = params_.find(';', at);
    if (at == std::string::npos) return def;
    ++at;
  }
  const int v = std::atoi(params_.c_str() + at);
  return v > 0 ? v : def;
}

void BoardView::end_number() {
  if (number_ < 0) return;
  counter_ = number_;
  ++counter_draws_;
  number_ = -1;
}

void BoardView::put(uint32_t ch) {
  const bool digit = ch >= '0' && ch <= '9';
  if (digit && row_ == kCounterRow && col_ >= kCounterCol && col_ < kCounterCol + kCounterWidth) {
    if (number_ < 0) {
      // The counter is drawn when the next piece comes: the one on the
      // board is no longer the falling one, and the preview still shows
      // the one that enters.
      if (!seen_) {
        seen_piece_ = piece_;
        seen_cells_ = cells_;
        seen_ = true;
      }
      piece_.reset();
      next_mask_ = preview_;
      number_ = 0;
    }
    if (number_ < 100000000) number_ = number_ * 10 + static_cast<long>(ch - '0');
  } else {
    end_number();
  }
  const int dc = col_ - kBoardCol;
  if (row_ >= kBoardRow && row_ < kBoardRow + kRows && dc >= 0 && dc < kCols * kCellWidth &&
      dc % kCellWidth == 0) {
    const size_t i = static_cast<size_t>((row_ - kBoardRow) * kCols + dc / kCellWidth);
    if (ch == kFullBlock) {
      cells_.set(i);
      piece_.set(i);
    } else if (ch == ' ') {
      cells_.reset(i);
      piece_.reset(i);
    }
  }
  const int pr = row_ - kPreviewRow, pc = col_ - kPreviewCol;
  if (pr >= 0 && pr < kBox && pc >= 0 && pc < kBox * kCellWidth && pc % kCellWidth == 0) {
    const auto bit = static_cast<uint16_t>(1u << (kBoxTop - (kBox * pr + pc / kCellWidth)));
    if (ch == kFullBlock) preview_ |= bit;
    else if (ch == ' ') preview_ &= static_cast<uint16_t>(~bit);
  }
  if (col_ < kScreenCols) ++col_;
}

void BoardView::control(char c) {
  end_number();
  if (c == '\r') col_ = 1;
  if (c == '\n' && row_ < kScreenRows) ++row_;
  if (c == '\b' && col_ > 1) --col_;
}

void BoardView::csi(char final) {
  end_number();
  const int n = param(0, 1);
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(param(0, 1), 1, kScreenRows);
      col_ = std::clamp(param(1, 1), 1, kScreenCols);
      break;
    case 'A': row_ = std::max(1, row_ - n); break;
    case 'B': row_ = std::min(kScreenRows, row_ + n); break;
    case 'C': col_ = std::min(kScreenCols, col_ + n); break;
    case 'D': col_ = std::max(1, col_ - n); break;
    case 'J':
      if (param(0, 0) == 2) {
        cells_.reset();
        piece_.reset();
        preview_ = 0;
      }
      break;
    default: break;  // colours and the rest move nothing on the board
  }
}

void BoardView::take(std::string_view text) {
  seen_ = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (esc_ == 1) {
      if (c == '[') {
        esc_ = 2;
        params_.clear();
      } else {
        esc_ = 0;
        if (c == '7') {
          saved_row_ = row_;
          saved_col_ = col_;
        } else if (c == '8') {
          row_ = saved_row_;
          col_ = saved_col_;
        }
      }
      continue;
    }
    if (esc_ == 2) {
      if (c >= 0x40 && c <= 0x7e) {
        esc_ = 0;
        csi(static_cast<char>(c));
      } else if (params_.size() < kParamsMax) {
        params_.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (utf8_left_ > 0 && (c & 0xC0) == 0x80) {
      utf8_ = (utf8_ << 6) | (c & 0x3F);
      if (--utf8_left_ == 0) {
        const int r = row_, col = col_;
        row_ = utf8_row_;
        col_ = utf8_col_;
        put(utf8_);
        row_ = r;
        col_ = col;
      }
      continue;
    }
    utf8_left_ = 0;
    if (c == 0x1b) {
      end_number();
      esc_ = 1;
    } else if (c < 0x20) {
      control(static_cast<char>(c));
    } else if (c < 0x80) {
      put(c);
    } else {
      // A UTF-8 lead byte: the character takes its column now and is
      // known when its last byte comes.
      utf8_left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      utf8_ = c & (c >= 0xF0 ? 0x07 : c >= 0xE0 ? 0x0F : 0x1F);
      utf8_row_ = row_;
      utf8_col_ = col_;
      end_number();
      if (col_ < kScreenCols) ++col_;
    }
  }
}

// ---- PieceWatch --------------------------------------------------------------

namespace {
constexpr int kStartCol = 3;  // PCE_STARTCOL: the box's column as a piece enters

bool box_cell(uint16_t mask, int r, int c) { return (mask >> (kBoxTop - (kBox * r + c))) & 1u; }

// A quarter turn anticlockwise: new (r, c) = old (c, 3 - r).
uint16_t quarter_turn(uint16_t mask) {
  uint16_t out = 0;
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c)
      if (box_cell(mask, c, kBox - 1 - r)) out |= static_cast<uint16_t>(1u << (kBoxTop - (kBox * r + c)));
  return out;
}
}  // namespace

bool PieceWatch::fits(const Place &p, const Cells &board) {
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c) {
      if (!box_cell(p.mask, r, c)) continue;
      const int y = p.row + r, x = p.col + c;
      if (x < 0 || x >= BoardView::kCols || y >= BoardView::kRows) return false;
      if (y >= 0 && board[static_cast<size_t>(y * BoardView::kCols + x)]) return false;
    }
  return true;
}

PieceWatch::Cells PieceWatch::shown(const Place &p) {
  Cells out;
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c) {
      const int y = p.row + r, x = p.col + c;
      if (box_cell(p.mask, r, c) && y >= 0 && y < BoardView::kRows && x >= 0 && x < BoardView::kCols)
        out.set(static_cast<size_t>(y * BoardView::kCols + x));
    }
  return out;
}

PieceWatch::Place PieceWatch::after_gravity(const Place &p, const Cells &board) {
  Place down = p;
  ++down.row;
  if (fits(down, board)) return down;
  Place landed = p;
  landed.landed = true;
  return landed;
}

// Where key leaves the piece; none when the game does not carry it out.
std::optional<PieceWatch::Place> PieceWatch::after_key(const Place &p, char key,
                                                       const Cells &board) {
  Place q = p;
  switch (key) {
    case '4': --q.col; break;
    case '6': ++q.col; break;
    case '7': q.mask = quarter_turn(p.mask); break;
    case '9': q.mask = quarter_turn(quarter_turn(quarter_turn(p.mask))); break;
    case ' ':
      while (true) {
        Place down = q;
        ++down.row;
        if (!fits(down, board)) break;
        q = down;
      }
      q.landed = true;
      return q;
    default: return std::nullopt;
  }
  if (!fits(q, board)) return std::nullopt;
  return q;
}

void PieceWatch::coming(uint16_t mask) {
  coming_ = mask;
  state_ = mask != 0 ? State::kComing : State::kLost;
}

bool PieceWatch::takes(char key, const Cells &cells) const {
  return known() && after_key(place_, key, cells & ~shown(place_)).has_value();
}

bool PieceWatch::shows(char key, const Cells &cells) const {
  if (!known()) return false;
  const auto after = after_key(place_, key, cells & ~shown(place_));
  return after.has_value() && (after->landed || shown(*after) != shown(place_));
}

void PieceWatch::carried_out(char key, const Cells &cells) {
  if (!known()) return;
  const auto after = after_key(place_, key, cells & ~shown(place_));
  if (after.has_value())
    place_ = *after;
  else
    state_ = State::kLost;
}

void PieceWatch::seen(const Cells &piece, const Cells &cells, char key) {
  if (state_ == State::kComing) {
    if (piece.none()) return;  // not in yet
    // In at the top: its lowest row of cells on the board's top row.
    int lowest = 0;
    for (int r = 0; r < kBox; ++r)
      for (int c = 0; c < kBox; ++c)
        if (box_cell(coming_, r, c)) lowest = r;
    place_ = Place{coming_, -lowest, kStartCol, false};
    state_ = shown(place_) == piece ? State::kKnown : State::kLost;
    return;
  }
  if (state_ != State::kKnown) return;
  // What the piece can have done since: what the key did and perhaps
  // gravity's step after it, or (no key, or one the game did not carry
  // out) gravity's step alone, which is then what the text was.  The
  // first way that matches the screen is taken (the key's answer alone
  // before the answer and gravity's step in one text, which is rarer);
  // none loses the piece.
  const Cells board = cells & ~piece;
  Place ways[2];
  int n = 0;
  if (const std::optional<Place> done = key != 0 ? after_key(place_, key, board) : std::nullopt) {
    ways[n++] = *done;
    if (!done->landed) ways[n++] = after_gravity(*done, board);
  } else {
    ways[n++] = after_gravity(place_, board);
  }
  std::optional<Place> found;
  for (int i = 0; i < n && !found; ++i)
    if (shown(ways[i]) == piece) found = ways[i];
  if (!found) {
    state_ = State::kLost;
    return;
  }
  place_ = *found;
  if (place_.landed) state_ = State::kLanded;
}

std::string PieceWatch::what() const {
  switch (state_) {
    case State::kNone: return "no piece yet";
    case State::kComing: return "a piece coming";
    case State::kLanded: return "the piece landed";
    case State::kLost: return "the piece not known";
    case State::kKnown: break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "piece %04x at row %d, column %d", place_.mask, place_.row,
                place_.col);
  return buf;
}

}  // namespace pilo::bench
