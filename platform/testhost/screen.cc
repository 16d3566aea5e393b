// screen.cc -- a caller's screen painted by libvterm.
#include "platform/testhost/screen.h"

#include <vterm.h>

#include "platform/host/cp437.h"

namespace pilo::test {

namespace {
constexpr char kEsc = 0x1B;
constexpr char kMusicEnd = 0x0E;  // SO: ends a tune
constexpr char kShiftIn = 0x0F;   // SI: some terminals want it after a tune
}  // namespace

uint32_t cp437_to_unicode(uint8_t byte) { return pilo::cp437_to_unicode(byte); }

// UTF-8 input is switched on for both kinds of terminal, because push() turns CP437 bytes into
// UTF-8 before libvterm sees them.
Screen::Screen(int rows, int cols, ScreenBytes bytes) : rows_(rows), cols_(cols), bytes_(bytes) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vs_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(vs_, 1);
}

// The screen vs_ belongs to vt_ and goes with it, so it is not freed separately.
Screen::~Screen() { vterm_free(vt_); }

void Screen::push(std::string_view bytes) {
  // A CP437 terminal: every byte from 0x80 up is a character; the shift
  // controls select nothing.
  std::string utf8;
  utf8.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c == kMusicEnd || c == kShiftIn) continue;
    pilo::append_utf8(utf8, pilo::cp437_to_unicode(c));
  }
  if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
}

// In CP437 mode only the first three bytes of an escape are held back, just enough to tell a tune
// from the rest. esc_, in_music_ and music_ are members, so a sequence split between two calls
// carries on where it stopped.
void Screen::feed(std::string_view bytes) {
  if (bytes_ == ScreenBytes::kUtf8) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    return;
  }
  std::string plain;
  for (char c : bytes) {
    if (in_music_) {
      if (c == kMusicEnd) {
        tunes_.push_back(music_);
        music_.clear();
        in_music_ = false;
      } else {
        music_.push_back(c);
      }
      continue;
    }
    if (!esc_.empty()) {
      esc_.push_back(c);
      if (esc_.size() == 2 && c != '[') {
        plain += esc_;
        esc_.clear();
      } else if (esc_.size() == 3) {
        // Any other sequence goes on to libvterm whole: for ESC [ 2 J the first three bytes are
        // released here and the J follows as plain text.
        if (c == 'M') {  // ESC [ M: a tune follows, up to byte 14
          in_music_ = true;
          // The M is put back so that both introducers store the same text: ESC [ M F C and ESC [
          // | M F C, each ended by byte 14, give "MFC".
          music_.assign(1, 'M');
        } else if (c == '|') {  // ESC [ |: CTerm's introducer, the same tune text follows
          in_music_ = true;
          music_.clear();
        } else {
          plain += esc_;
        }
        esc_.clear();
      }
      continue;
    }
    if (c == kEsc) {
      push(plain);
      plain.clear();
      esc_.push_back(c);
      continue;
    }
    plain.push_back(c);
  }
  // plain is local, so it must be painted before returning.
  push(plain);
}

Cell Screen::cell(int row, int col) const {
  Cell out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell c;
  VTermPos pos{row - 1, col - 1};
  if (!vterm_screen_get_cell(vs_, pos, &c)) return out;
  // An erased cell holds 0 and reads as a space, which keeps columns aligned in text().
  out.ch = c.chars[0] ? c.chars[0] : ' ';
  out.bold = c.attrs.bold != 0;
  // Only indexed colours have a number here, so a direct RGB colour also reads as -1. Bold lifts
  // 0..7 by 8: bold 3 gives 11, while 11 stays 11.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg) || !VTERM_COLOR_IS_INDEXED(&c.fg))
    out.fg = -1;
  else
    out.fg = (c.fg.indexed.idx < 8 && out.bold) ? c.fg.indexed.idx + 8 : c.fg.indexed.idx;
  if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || !VTERM_COLOR_IS_INDEXED(&c.bg))
    out.bg = -1;
  else
    out.bg = c.bg.indexed.idx;
  return out;
}

std::string Screen::text(int row, int col1, int col2) const {
  std::string out;
  for (int c = col1; c <= col2; ++c) pilo::append_utf8(out, cell(row, c).ch);
  return out;
}

std::string Screen::row_text(int row) const {
  std::string t = text(row, 1, cols_);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string Screen::dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += row_text(r);
    out += '\n';
  }
  return out;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool Screen::contains(std::string_view utf8) const {
  for (int r = 1; r <= rows_; ++r)
    if (text(r, 1, cols_).find(utf8) != std::string::npos) return true;
  return false;
}

std::pair<int, int> Screen::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

}  // namespace pilo::test
