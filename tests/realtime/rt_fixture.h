// rt_fixture.h -- a test host with a module of the test's own, registered
// under TRENKO.DLL, whose first real-time kick builds the record-pointer
// table and makes the (held) timer thread; channels are put into play the
// way a spawn leaves them, with the key interceptor installed, so tests
// drive the real pass, the real interceptor and the engine by hand.
#ifndef PILO_TESTS_REALTIME_RT_FIXTURE_H
#define PILO_TESTS_REALTIME_RT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "platform/testhost/testhost.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

namespace pilo::test {

// Masks, as rows top first.
inline constexpr uint16_t kSquare = 0x0660;    // 0000/0110/0110/0000
inline constexpr uint16_t kUpright = 0x4444;   // 0100/0100/0100/0100: the straight standing
inline constexpr uint16_t kFlat = 0x0F00;      // 0000/1111/0000/0000: the straight lying
inline constexpr uint16_t kTee = 0x0720;       // 0000/0111/0010/0000: T, stem down
inline constexpr uint16_t kDomino = 0x0440;    // 0000/0100/0100/0000: two cells standing
inline constexpr uint16_t kBar = 0x0600;       // 0000/0110/0000/0000: two cells lying

// Expected bytes.
inline std::string cup(int x, int y) {
  return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}
// The colour escape in full, as it is sent when the colours set are not
// known: a reset, bold for a bright colour, the hue and the background.
inline std::string sgr(int f, int b) {
  return "\x1b[0;" + std::string(f > 7 ? "1;" : "") + std::to_string(30 + f % 8) + ";" +
         std::to_string(40 + b) + "m";
}
// A colour escape of the given parameters: what changes from colours known.
inline std::string sgr(const char *params) { return "\x1b[" + std::string(params) + "m"; }
inline const std::string kPark = "\r";  // the park: a carriage return, to column 1
inline const char *const kTunes[] = {
    "MLO0B100",                          // moved down
    "MLO5G100",                          // landed
    "MLO5G100F100E100D100C100B100A100",  // dropped
    "MLO5A200B200C200D200E200F200G200",  // full row
    "MLO3A200B200C200D200E200F200G200",  // turned
};

// The module of the test: it registers, declares the game record and asks
// for the kick that starts the real-time part; its status routine keeps
// the statuses it is given, and its input routine keeps the caller inside.
inline std::vector<std::pair<int, int>> &rt_statuses() {
  static std::vector<std::pair<int, int>> s;  // (channel, status)
  return s;
}
inline int rt_input(void) { return 1; }
inline void rt_status(void) {
  pillck();
  rt_statuses().push_back({usrnum, status});
  pilulk();
}
inline modrec rt_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Pilo", sizeof m.descrp);
  m.input = rt_input;
  m.sttrou = rt_status;
  return m;
}();
inline void rt_init(void) {
  pilmno = register_module(&rt_record);
  dclvda(sizeof(struct pilrec));
  rtkick(1, pilkck);
}

// Another module, for callers who are elsewhere.
inline modrec rt_other = [] {
  modrec m{};
  stzcpy(m.descrp, "Other", sizeof m.descrp);
  m.input = rt_input;
  return m;
}();
inline void rt_other_init(void) { register_module(&rt_other); }

// Forgets what an earlier test left in the module-wide variables of the
// real-time part (each test has a fresh host with fresh channel areas).
inline void rt_forget() {
  piltab = nullptr;
  pilthh = nullptr;
  pilthi = 0;
  pilmhd = nullptr;
  pillgx = RT_LOGMAX;
  pillgp = RT_LOGOFF;
  pilmno = 0;
  pileng = nullptr;
  pilusr = nullptr;
  pilech = -1;
  rt_statuses().clear();
}

class RtTest : public ::testing::Test {
 protected:
  explicit RtTest(TestHostOptions opts = {.channels = 6}) : host((rt_forget(), opts)) {}

  void SetUp() override {
    modno = host.load(rt_init, "TRENKO.DLL");
    ASSERT_GT(modno, 0);
    host.kick();
    ASSERT_FALSE(host.fatal()) << *host.fatal();
    ASSERT_NE(piltab, nullptr);
    // The output translation of play, which the game's start gives the
    // channel: escapes, graphics and lone carriage returns pass unchanged.
    host.add_account({.userid = "PLAYER", .xltmod = XLT_SCREEN});
  }
  void TearDown() override { pilstp(); }

  // The caller on chan enters the module and is put in play as a spawn
  // leaves a game once its output has drained: sub-state 28, GF_BUSY |
  // GF_ENTER, cur at column 3, row -4, the interceptor installed.  The
  // screen starts cleared with attributes reset.
  pilrec *play(int chan, uint16_t mask, int color = 12, int level = 0) {
    host.connect(chan, "PLAYER");
    host.enter(chan, modno);
    __atomic_store_n(&host.chan(chan)->substt, SUB_PLAYING, __ATOMIC_RELAXED);
    pilrec *rec = piltab[chan];
    rec->cur.mask = mask;
    rec->cur.color = color;
    rec->col = PCE_STARTCOL;
    rec->row = PCE_STARTROW;
    rec->nxt.mask = kBar;
    rec->nxt.color = 10;
    rec->level = level;
    rec->opts = OPT_COLOR;
    rec->lstcol = rec->lstrow = rec->lstfg = rec->lstbg = -1;
    rec->gflags = GF_BUSY | GF_ENTER;
    btuchi(chan, pilchi);
    btuche(chan, 1);
    chious(chan, "\x1b[0m\x1b[2J");
    host.take_output(chan);
    return rec;
  }
  // As play, then the entry pass and the drain after it: the piece is in
  // play and keys are accepted.  Output so far is taken.
  pilrec *live(int chan, uint16_t mask, int color = 12, int level = 0) {
    pilrec *rec = play(chan, mask, color, level);
    pilrti();
    host.drain(chan);
    host.take_output(chan);
    return rec;
  }
  // Moves a live piece to (col, row) directly, board and screen kept in step.
  void place(int chan, int col, int row) {
    pilech = chan;
    pileng = piltab[chan];
    pilera(1);
    pileng->col = col;
    pileng->row = row;
    pilput(1);
    host.drain(chan);
    host.take_output(chan);
  }
  // Runs n timer passes by hand.
  void passes(int n) {
    for (int i = 0; i < n; ++i) pilrti();
  }
  std::string out(int chan) { return host.take_output(chan); }

  // Does the screen show exactly the board's cells (blocks where occupied,
  // blanks elsewhere) over the whole playfield?
  ::testing::AssertionResult screen_shows_board(int chan) {
    const pilrec *rec = piltab[chan];
    Screen &s = host.screen(chan);
    for (int r = 0; r < BRDROWS; ++r)
      for (int c = 0; c < BRDCOLS; ++c)
        for (int k = 0; k < 2; ++k) {
          Cell cell = s.cell(r + SCR_BRDROW, SCR_BRDCOL + 2 * c + k);
          bool want = rec->board[r][c] != 0;
          uint32_t ch = want ? kFullBlock : ' ';
          if (cell.ch != ch)
            return ::testing::AssertionFailure()
                   << "board cell (" << c << ", " << r << ") shows U+" << std::hex << cell.ch
                   << "\n" << s.dump();
          if (want && cell.fg != CELLCLR(rec->board[r][c]))
            return ::testing::AssertionFailure()
                   << "board cell (" << c << ", " << r << ") in colour " << cell.fg;
        }
    return ::testing::AssertionSuccess();
  }

  TestHost host;
  int modno = 0;
};

}  // namespace pilo::test

#endif  // PILO_TESTS_REALTIME_RT_FIXTURE_H
