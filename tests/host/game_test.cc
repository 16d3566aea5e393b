// game_test.cc -- the life of a game, as a caller lives it: the intro's
// four screens in order, a whole game to game over with the score entered,
// a key back to the menu, the list, a game quit with Q, a repaint, a pause
// and its notice, the charge, and hang-ups during the intro and during
// play.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class GameTest : public HostTest {
 protected:
  // Every cell of the caller's screen, row by row.
  std::vector<Cell> cells(int chan) {
    std::vector<Cell> v;
    for (int r = 1; r <= SCR_ROWS; ++r)
      for (int c = 1; c <= SCR_COLS; ++c) v.push_back(screen(chan).cell(r, c));
    return v;
  }
  // The places (row, column) where two screens' cells differ.
  static std::vector<std::pair<int, int>> changed(const std::vector<Cell> &a, const std::vector<Cell> &b) {
    std::vector<std::pair<int, int>> v;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold)
        v.push_back({static_cast<int>(i) / SCR_COLS + 1, static_cast<int>(i) % SCR_COLS + 1});
    return v;
  }
};

const std::string kReset = "\x1b[0m\x1b[2J";

TEST_F(GameTest, AWholeGameFromTheIntroToTheHighScoreList) {
  enter(0, kPlayer);
  out(0);
  host.line(0, "P 9");
  EXPECT_EQ(sub(0), SUB_PLAYING);
  EXPECT_TRUE(host.chan(0)->flags & CHF_INGAME);
  EXPECT_EQ(host.chan(0)->xltmod, XLT_SCREEN);
  EXPECT_EQ(host.account(0)->xltmod, XLT_TERM) << "the account keeps its own setting";
  EXPECT_EQ(out(0), "P 9\r\n" + prompt(MSG_LEVEL) + kReset);

  // The intro: each screen only once the one before has drained.
  host.deliver();
  EXPECT_EQ(out(0), "") << "nothing moves before the output has drained";
  host.drain(0);
  EXPECT_EQ(out(0), msg(MSG_INTRO1));
  host.drain(0);
  EXPECT_EQ(out(0), msg(MSG_INTRO2));
  host.drain(0);
  std::string frame = out(0);
  EXPECT_EQ(frame.rfind("\x1b[0;1;36;41m", 0), 0u) << "the frame, in its colours, in full after a message";
  EXPECT_EQ(screen(0).cell(1, 42).ch, kLowerHalf);
  host.drain(0);
  EXPECT_EQ(out(0), msg(MSG_INTRO4));
  EXPECT_EQ(rec(0)->nxt.mask, 0) << "no piece dealt during the intro";
  host.drain(0);
  EXPECT_FALSE(rec(0)->gflags & GF_INTRO);
  EXPECT_EQ(rec(0)->gflags & (GF_ENTER | GF_DRAIN), GF_ENTER | GF_DRAIN);
  EXPECT_NE(rec(0)->cur.mask, 0);
  EXPECT_NE(rec(0)->nxt.mask, 0);
  EXPECT_EQ(screen(0).text(3, 68, 76), "000000000");

  // Play: every piece dropped until the well is full.
  drop_until_over(0);
  ASSERT_TRUE(rec(0)->gflags & GF_OVER) << screen(0).dump();
  host.settle();
  const int32_t score = rec(0)->score;
  EXPECT_GT(score, 0);
  EXPECT_TRUE(screen(0).contains("GAME OVER  --  a new high score!")) << screen(0).dump();
  EXPECT_EQ(hsrec->scores[0], score);
  EXPECT_STREQ(hsrec->userids[0], kPlayer);
  EXPECT_EQ(hsrec->dates[0], today());
  EXPECT_EQ(stored_table(), table()) << "the entry is in TRENKO.DAT";

  // A key back to the menu, once the text asks for one.
  leave_game_over(0);
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_FALSE(host.chan(0)->flags & CHF_INGAME);
  EXPECT_EQ(host.chan(0)->xltmod, XLT_TERM);
  EXPECT_TRUE(screen(0).contains("Your choice (I, P, S or X; Enter plays):")) << screen(0).dump();
  EXPECT_EQ(screen(0).cell(1, 42).ch, U' ') << "the play screen was cleared";

  // S lists the table.
  host.line(0, "S");
  Screen &s = screen(0);
  EXPECT_TRUE(s.contains("The best games of Pilo")) << s.dump();
  const std::string line = "   1  " + std::string(9 - std::to_string(score).size(), ' ') +
                           std::to_string(score) + "   03/15/2026  14:05:08  PLAYER";
  EXPECT_TRUE(s.contains(line)) << line << "\n" << s.dump();
  EXPECT_EQ(sub(0), SUB_MENU);
}

TEST_F(GameTest, ASecondGameStartsCleanAndSendsItsColoursAgain) {
  start_game(0, kPlayer, 9);
  run_intro(0);
  drop_until_over(0);
  leave_game_over(0);
  EXPECT_EQ(rec(0)->lstfg, -1) << "quitting clears the screen: the colours are forgotten";
  EXPECT_EQ(rec(0)->lstbg, -1);
  rec(0)->lstfg = 14;  // as if the frame's pair were still tracked
  rec(0)->lstbg = 1;
  out(0);
  host.line(0, "P 4");
  EXPECT_EQ(rec(0)->lstfg, -1) << "the intro resets the attributes: the colours are forgotten";
  EXPECT_EQ(rec(0)->lstbg, -1);
  EXPECT_EQ(rec(0)->lstcol, -1);
  EXPECT_EQ(rec(0)->score, 0);
  EXPECT_EQ(rec(0)->pieces, 0);
  EXPECT_EQ(rec(0)->level, 4);
  EXPECT_EQ(rec(0)->cur.mask, 0);
  for (int r = 0; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c) EXPECT_EQ(rec(0)->board[r][c], 0);
  run_intro(0);
  const std::string bytes = out(0);
  EXPECT_NE(bytes.find("\x1b[0;1;36;41m"), std::string::npos) << "the frame's colour is sent again";
  EXPECT_NE(bytes.find("\x1b[0;1;36;40m"), std::string::npos) << "the panel's colour is sent again";
  EXPECT_EQ(screen(0).cell(3, 68).fg, 14);
  EXPECT_EQ(screen(0).cell(2, 42).bg, 1);
}

TEST_F(GameTest, QuittingWithQLeavesTheTableUnchanged) {
  start_game(0, kPlayer, 9);
  run_intro(0);
  drop_until_over(0);
  leave_game_over(0);
  const std::string before = table();
  host.line(0, "P 0");
  run_intro(0);
  host.settle();
  pilrti();
  host.settle();
  ASSERT_TRUE(rec(0)->gflags & GF_LIVE);
  host.type(0, " ");  // a drop scores
  host.settle();
  pilrti();
  host.settle();
  EXPECT_GT(rec(0)->score, 0);
  out(0);
  host.type(0, "q");
  host.settle();
  EXPECT_EQ(sub(0), SUB_MENU);
  const std::string bytes = out(0);
  EXPECT_EQ(bytes.find("GAME OVER"), std::string::npos);
  EXPECT_EQ(table(), before);
  EXPECT_EQ(stored_table(), before);
}

TEST_F(GameTest, RepaintReplaysTheIntroAndTheSameGameGoesOn) {
  start_game(0, kPlayer, 0);
  run_intro(0);
  host.settle();
  for (int i = 0; i < 24 * 5; ++i) {
    pilrti();
    host.settle();
  }
  ASSERT_TRUE(rec(0)->gflags & GF_LIVE);
  const pilrec before = *rec(0);
  EXPECT_GT(before.row, -3);
  out(0);
  host.type(0, "r");
  host.deliver();
  std::string bytes = out(0);
  EXPECT_NE(bytes.find(kReset), std::string::npos) << "the screen is cleared";
  run_intro(0);
  host.settle();
  pilrti();  // the timer starts the repaint; drains run it
  host.settle();
  const pilrec after = *rec(0);
  EXPECT_EQ(after.score, before.score);
  EXPECT_EQ(after.level, before.level);
  EXPECT_EQ(after.pieces, before.pieces);
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_EQ(after.lines, before.lines);
  EXPECT_EQ(after.cur.mask, before.cur.mask);
  EXPECT_EQ(after.nxt.mask, before.nxt.mask);
  EXPECT_EQ(after.row, before.row);
  EXPECT_EQ(after.col, before.col);
  EXPECT_EQ(0, std::memcmp(after.board, before.board, sizeof after.board));
  EXPECT_FALSE(after.gflags & (GF_REDRAW | GF_HOLD));
  Screen &s = screen(0);
  for (int r = 0; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c)
      EXPECT_EQ(s.cell(r + SCR_BRDROW, SCR_BRDCOL + 2 * c).ch, after.board[r][c] ? kFullBlock : U' ')
          << c << "," << r << "\n" << s.dump();
  EXPECT_TRUE(s.contains("SCORE")) << s.dump();
  // Gravity goes on.
  for (int i = 0; i < 24; ++i) pilrti();
  host.settle();
  EXPECT_EQ(rec(0)->row, before.row + 1);
}

// P shows the pause notice on row 10, left of the frame, where nothing
// else stands during play; nothing else on the screen changes, and
// gravity stands still.  The key that ends the pause takes the notice
// away: the screen is then exactly as it was before, cell by cell.
TEST_F(GameTest, APauseShowsItsNoticeAndTheKeyThatEndsItPutsTheScreenBack) {
  start_game(0, kPlayer, 0);
  run_intro(0);
  host.settle();
  for (int i = 0; i < 60 && !(rec(0)->gflags & GF_LIVE); ++i) {
    pilrti();
    host.settle();
  }
  ASSERT_TRUE(rec(0)->gflags & GF_LIVE);
  const std::vector<Cell> before = cells(0);
  const int32_t row = rec(0)->row, col = rec(0)->col;
  out(0);

  host.type(0, "p");
  host.settle();
  const std::string notice = "PAUSED  --  any key goes on";
  // Message 42, "  PAUSED  --  any key goes on  ", centred in columns 3..40.
  EXPECT_EQ(screen(0).text(PAU_ROW, 3, 40), std::string(5, ' ') + notice + std::string(6, ' '))
      << screen(0).dump();
  for (auto [r, c] : changed(before, cells(0))) {
    EXPECT_EQ(r, PAU_ROW) << "(" << r << ", " << c << ")";
    EXPECT_TRUE(c >= 3 && c <= 40) << "(" << r << ", " << c << ")";
  }
  for (int i = 0; i < 3 * RT_PERIOD(0); ++i) pilrti();
  host.settle();
  EXPECT_EQ(rec(0)->row, row) << "gravity stands still";

  host.type(0, "4");  // ends the pause, and is used up doing so
  host.settle();
  EXPECT_EQ(rec(0)->col, col);
  EXPECT_EQ(changed(before, cells(0)), (std::vector<std::pair<int, int>>{})) << screen(0).dump();
  const std::string bytes = out(0);
  for (unsigned char b : bytes) EXPECT_LT(b, 0x80) << "the notice and its blanks are plain text";

  // The game goes on: the next period brings the piece down a row.
  for (int i = 0; i < RT_PERIOD(0); ++i) pilrti();
  host.settle();
  EXPECT_EQ(rec(0)->row, row + 1);
  EXPECT_EQ(rec(0)->gflags & (GF_PAUSED | GF_HOLD), 0u);
}

// A caller whose own translation is 7-bit (XLT_ASCII: an ASCII door
// caller, or an account set so) gets the play screen the module draws --
// frame, board and preview -- in ASCII, in the same places and with the
// same moves: + - | for the frame, [] for a block.  (The host turns the
// rest, the intro's texts, into look-alikes.)  A CP437 caller's bytes are
// the half blocks and full blocks.
TEST_F(GameTest, ASevenBitCallerGetsTheFrameTheBoardAndThePreviewInAscii) {
  host.add_account({.userid = "SEVEN", .xltmod = XLT_ASCII});
  std::string drawn[2];
  const char *const who[2] = {kPlayer, "SEVEN"};
  for (int chan = 0; chan < 2; ++chan) {
    start_game(chan, who[chan], 0);
    EXPECT_EQ(host.chan(chan)->xltmod, XLT_SCREEN) << "play is full-screen for both";
    out(chan);
    run_intro(chan);
    host.settle();
    for (int i = 0; i < 60 && !(rec(chan)->gflags & GF_LIVE); ++i) {
      pilrti();
      host.settle();
    }
    ASSERT_TRUE(rec(chan)->gflags & GF_LIVE);
    host.type(chan, " ");  // a drop: the piece lands on the floor
    host.settle();
    drawn[chan] = out(chan);
  }
  Screen &s = screen(1);
  EXPECT_EQ(s.text(1, 41, 64), " +--------------------+ ") << s.dump();
  EXPECT_EQ(s.text(24, 41, 64), " +--------------------+ ") << s.dump();
  for (int r = 2; r <= 23; ++r) EXPECT_EQ(s.text(r, 41, 42) + s.text(r, 63, 64), " || ") << r;
  int blocks = 0;
  for (int r = 0; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c) {
      const std::string cell = s.text(r + SCR_BRDROW, SCR_BRDCOL + 2 * c, SCR_BRDCOL + 2 * c + 1);
      EXPECT_EQ(cell, rec(1)->board[r][c] ? "[]" : "  ") << c << "," << r << "\n" << s.dump();
      blocks += rec(1)->board[r][c] != 0;
    }
  EXPECT_GT(blocks, 0);
  bool preview = false;
  for (int r = PRV_ROW; r < PRV_ROW + BOXSIZ; ++r)
    preview |= s.text(r, PRV_COL, PRV_COL + SCR_CELLW * BOXSIZ - 1).find("[]") != std::string::npos;
  EXPECT_TRUE(preview) << "the next piece in brackets\n" << s.dump();
  // What the module itself draws -- everything but the intro's texts --
  // holds no byte above 0x7F for the 7-bit caller.  The frame takes as
  // many bytes as the CP437 caller's, whose is in half blocks.
  std::string frame[2];
  for (int chan = 0; chan < 2; ++chan) {
    std::string &d = drawn[chan];
    for (int n : {MSG_INTRO1, MSG_INTRO2, MSG_INTRO4}) {
      const size_t at = d.find(msg(n));
      ASSERT_NE(at, std::string::npos) << n;
      d.replace(at, msg(n).size(), n == MSG_INTRO4 ? "|" : n == MSG_INTRO2 ? "|" : "");
    }
    frame[chan] = d.substr(d.find('|') + 1, d.rfind('|') - d.find('|') - 1);
  }
  for (unsigned char b : drawn[1]) ASSERT_LT(b, 0x80) << drawn[1];
  EXPECT_EQ(frame[1].size(), frame[0].size()) << "the same places, the same moves";
  EXPECT_NE(frame[0].find("\xDC\xDC"), std::string::npos);
  EXPECT_EQ(screen(0).cell(1, 42).ch, kLowerHalf);
  EXPECT_EQ(screen(0).cell(2, 42).ch, kLeftHalf);
}

class ChargeTest : public HostTest {
  void prepare() override { set_option(OPN_CHARGE, "5"); }
};

TEST_F(ChargeTest, TheChargeStandsFromPlayUntilTheGameEnds) {
  enter(0, kPlayer);
  host.chan(0)->chgrat = 100;
  out(0);
  host.line(0, "P");
  EXPECT_EQ(host.chan(0)->chgrat, 105);
  EXPECT_NE(out(0).find("Playing costs 5 extra credits a minute"), std::string::npos);
  host.line(0, "x");
  EXPECT_EQ(host.chan(0)->chgrat, 100);
  EXPECT_NE(out(0).find(msg(MSG_CHGOFF)), std::string::npos);
  host.line(0, "P");
  EXPECT_EQ(host.chan(0)->chgrat, 105) << "raised by 5, not 10";
  host.line(0, "9");
  run_intro(0);
  drop_until_over(0);
  host.settle();
  EXPECT_EQ(host.chan(0)->chgrat, 105) << "until the game ends";
  leave_game_over(0);
  EXPECT_EQ(host.chan(0)->chgrat, 100);
}

TEST_F(GameTest, WithoutAChargeTheRateIsNeverTouched) {
  enter(0, kPlayer);
  host.chan(0)->chgrat = 7;
  host.line(0, "P");
  host.line(0, "x");
  host.line(0, "P 9");
  run_intro(0);
  drop_until_over(0);
  leave_game_over(0);
  EXPECT_EQ(host.chan(0)->chgrat, 7);
  EXPECT_FALSE(screen(0).contains("extra credits")) << screen(0).dump();
}

TEST_F(ChargeTest, AHangUpEndsTheGameAndRestoresEverything) {
  struct Case {
    const char *when;
    int drains;  // drains after the level was accepted; -1: still at the level prompt
    int passes;  // timer passes after that
  } cases[] = {
      {"at the level prompt", -1, 0},
      {"during the intro", 2, 0},
      {"during play", 6, 40},
  };
  int chan = 0;
  for (const Case &c : cases) {
    enter(chan, kPlayer);
    host.chan(chan)->chgrat = 20;
    host.line(chan, c.drains < 0 ? "P" : "P 5");
    for (int i = 0; i < c.drains; ++i) host.drain(chan);
    for (int i = 0; i < c.passes; ++i) {
      pilrti();
      host.settle();
    }
    EXPECT_EQ(host.chan(chan)->chgrat, 25) << c.when;
    const std::string before = table();
    call_hangup(chan);
    EXPECT_EQ(host.chan(chan)->chgrat, 20) << c.when;
    EXPECT_FALSE(host.chan(chan)->flags & CHF_INGAME) << c.when;
    EXPECT_EQ(host.chan(chan)->xltmod, XLT_TERM) << c.when;
    EXPECT_EQ(host.pending(chan), 0) << c.when << ": queued output discarded";
    EXPECT_EQ(table(), before) << c.when;
    // The interceptor is gone: a key goes to the line editor, which echoes it.
    out(chan);
    host.type(chan, "a");
    EXPECT_EQ(out(chan), "a") << c.when;
    host.hangup(chan);
    ++chan;
  }
}

TEST_F(GameTest, TheLeaveRequestDuringAGameEndsItAndLetsTheCallerGo) {
  start_game(0, kPlayer, 5);
  run_intro(0);
  out(0);
  host.ask_leave(0);
  EXPECT_EQ(host.module_of(0), MOD_NONE);
  EXPECT_FALSE(host.chan(0)->flags & CHF_INGAME);
  EXPECT_EQ(out(0), "\x1b[2J");
  host.type(0, "a");
  EXPECT_EQ(out(0), "a");
}

TEST_F(GameTest, TheHangUpRoutineLeavesCallersOfOtherModulesAlone) {
  start_game(0, kPlayer, 5);
  run_intro(0);
  host.chan(0)->modnum = modno + 1;  // as if the caller were in another module
  const pilrec before = *rec(0);
  const uint32_t flags = host.chan(0)->flags;
  call_hangup(0);
  host.chan(0)->modnum = modno;
  EXPECT_EQ(0, std::memcmp(&before, rec(0), sizeof before));
  EXPECT_EQ(host.chan(0)->flags, flags);
  EXPECT_EQ(sub(0), SUB_PLAYING);
}

}  // namespace
}  // namespace pilo::test
