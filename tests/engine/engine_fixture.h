// engine_fixture.h -- a test host with one caller and a game record made
// the engine-side (and user-side) current record, plus builders for the
// bytes the engine is expected to send.  What the caller is sent paints
// two screens: the test host's CP437 terminal, and an xterm-like UTF-8
// terminal behind the host's output adapter; the board is checked on both.
#ifndef PILO_TESTS_ENGINE_ENGINE_FIXTURE_H
#define PILO_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "module/engine/pilrec.h"
#include "platform/term/outxlt.h"
#include "platform/testhost/testhost.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

namespace pilo::test {

inline constexpr int kChan = 1;  // the caller's channel in every engine test

// Expected bytes.
inline std::string cup(int x, int y) {
  return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}
// Relative moves: ESC [ n f with the count left out when it is 1, and
// runs of the one-byte moves.
inline std::string csi(int n, char f) { return "\x1b[" + (n == 1 ? std::string() : std::to_string(n)) + f; }
inline std::string cuu(int n) { return csi(n, 'A'); }
inline std::string cud(int n) { return csi(n, 'B'); }
inline std::string cuf(int n) { return csi(n, 'C'); }
inline std::string cub(int n) { return csi(n, 'D'); }
inline std::string lf(int n) { return std::string(n, '\n'); }
inline std::string bs(int n) { return std::string(n, '\b'); }
// The colour escape in full, as it is sent when the colours set are not
// known: a reset, bold for a bright colour, the hue and the background.
inline std::string sgr(int f, int b) {
  return "\x1b[0;" + std::string(f > 7 ? "1;" : "") + std::to_string(30 + f % 8) + ";" +
         std::to_string(40 + b) + "m";
}
// A colour escape of the given parameters: what changes from colours known.
inline std::string sgr(const char *params) { return "\x1b[" + std::string(params) + "m"; }
inline std::string at(int c, int r) { return cup(2 * c + 43, r + 2); }  // absolute move to a board cell
inline const std::string kBlock = "\xDB\xDB";
inline const std::string kBlank = "  ";
inline const std::string kPark = "\r";  // the park: a carriage return, to column 1
inline const char *const kTunes[] = {
    "MLO0B100",
    "MLO5G100",
    "MLO5G100F100E100D100C100B100A100",
    "MLO5A200B200C200D200E200F200G200",
    "MLO3A200B200C200D200E200F200G200",
};
inline std::string tune(int n) { return "\x1b[" + std::string(kTunes[n]) + "\x0e"; }

// Row strings of a 4x4 mask, top first: "0000/0110/0110/0000".
inline std::string rows_of(uint16_t mask) {
  std::string s;
  for (int b = 15; b >= 0; --b) {
    s += (mask >> b) & 1 ? '1' : '0';
    if (b % 4 == 0 && b != 0) s += '/';
  }
  return s;
}
inline uint16_t mask_of(const std::string &rows) {
  std::string bits;
  for (char c : rows)
    if (c == '0' || c == '1') bits += c;
  return pilmsk(bits.c_str());
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountSpec player;
    player.userid = "PLAYER";
    // The output translation of play, which the game's start gives the
    // channel: escapes, graphics and lone carriage returns pass unchanged.
    player.xltmod = XLT_SCREEN;
    host.add_account(player);
    host.connect(kChan, "PLAYER");
    std::memset(&rec, 0, sizeof rec);
    rec.lstcol = rec.lstrow = -1;
    rec.lstfg = rec.lstbg = CLR_PLAIN;  // the terminal's own colours, as the reset below leaves them
    rec.opts = OPT_COLOR;
    pilech = kChan;
    pileng = &rec;
    pilusr = &rec;
    // Start from a known terminal: attributes reset, screen cleared.
    chious(kChan, "\x1b[0m\x1b[2J\x1b[H");
    out();
  }

  // The spawn and the timer's entry step, as the lifecycle and the timer
  // pass make them: nxt becomes cur at column 3, row -4, a fresh nxt is
  // dealt, and the piece is lowered until it shows.  Return false when the
  // top row is occupied (game over).
  bool spawn() {
    if (piltop()) return false;
    rec.cur = rec.nxt;
    rec.col = PCE_STARTCOL;
    rec.row = PCE_STARTROW;
    pilnew();
    rec.gflags = GF_BUSY;
    int old, placed;
    do {
      old = rec.row;
      rec.row += 1;
      placed = old < 0 ? pilput(0) : 0;
    } while (old < 0 && placed == 0);
    rec.gflags |= GF_LIVE;
    pilput(1);
    pilprk();
    rec.gflags &= ~GF_BUSY;
    return true;
  }

  // Drain calls until the row phase is over, as the interceptor makes them.
  void drain_all() {
    for (int calls = 0; rec.gflags & GF_LIVE; ++calls) {
      if (!pilrdn()) {
        rec.gflags &= ~GF_BUSY;
        break;
      }
      ASSERT_LT(calls, 500);
    }
  }

  // Places cur (mask, colour) with its box at (col, row), written into the
  // board without drawing.
  void place(uint16_t mask, int color, int col, int row) {
    rec.cur.mask = mask;
    rec.cur.color = color;
    rec.col = col;
    rec.row = row;
    pilput(0);
  }
  // Fills board row r with colour clr, leaving out the listed columns.
  void fill_row(int r, int clr, std::initializer_list<int> holes = {}) {
    for (int c = 0; c < BRDCOLS; ++c) rec.board[r][c] = CELLVAL(clr);
    for (int c : holes) rec.board[r][c] = 0;
  }
  // Every byte sent to the caller since the last call.
  std::string out() {
    pull();
    return std::exchange(unread, std::string());
  }
  // Takes what was sent to the caller and paints the UTF-8 screen with it.
  void pull() {
    const std::string sent = host.take_output(kChan);
    utf8_screen.feed(utf8_adapter.adapt(sent));
    unread += sent;
  }

  // The screen shows the board cell for cell at rows 2..23, columns
  // 43..62: an occupied cell as two full blocks in its colour on black, an
  // empty one as two blanks (on black when blanks_on_black: every blank was
  // drawn by the engine; the foreground of a blank is invisible).
  void expect_board_on_screen(bool blanks_on_black, const std::string &when = "") {
    pull();
    expect_board_on(host.screen(kChan), blanks_on_black, when + " (CP437)");
    expect_board_on(utf8_screen, blanks_on_black, when + " (UTF-8)");
  }
  void expect_board_on(Screen &shown, bool blanks_on_black, const std::string &when) {
    int wrong = 0;
    for (int r = 0; r < BRDROWS; ++r)
      for (int c = 0; c < BRDCOLS; ++c)
        for (int half = 0; half < 2; ++half) {
          const int row = r + 2, col = 2 * c + 43 + half;
          Cell cell = shown.cell(row, col);
          const uint8_t v = rec.board[r][c];
          bool ok = v ? cell.ch == kFullBlock && cell.fg == CELLCLR(v) && cell.bg == 0
                      : cell.ch == ' ' && (!blanks_on_black || cell.bg == 0);
          if (!ok && ++wrong <= 5)
            ADD_FAILURE() << when << " board (" << c << "," << r << ") = " << int(v)
                          << " but screen (" << row << "," << col << ") shows U+" << std::hex
                          << cell.ch << std::dec << " fg " << cell.fg << " bg " << cell.bg;
        }
    if (wrong) ADD_FAILURE() << when << ": " << wrong << " screen cells differ\n" << shown.dump();
  }
  Screen &screen() { return host.screen(kChan); }

  TestHost host;
  pilrec rec;
  term::OutputAdapter utf8_adapter{term::Charset::kUtf8, term::Music::kNone};  // the host's, for a UTF-8 caller
  Screen utf8_screen{24, 80, ScreenBytes::kUtf8};  // what a UTF-8 caller's terminal shows
  std::string unread;                       // bytes pulled and not yet taken by out()
};

}  // namespace pilo::test

#endif  // PILO_TESTS_ENGINE_ENGINE_FIXTURE_H
