// over_test.cc -- how a game ends and what the screen shows around it, as
// a caller sees it: game over only when the top row is taken, keys
// dropped for a second after the game-over text and then asked for, the
// table with the caller's entry marked before the menu after a score that
// entered it, the ordinary game-over message when the table has no room
// for the score, the panel's last values on the game-over screen, and the
// preview after a repaint.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class OverTest : public HostTest {
 protected:
  // The cells of the preview box (rows 19-22, columns 68-75) as a caller sees them.
  std::vector<std::pair<char32_t, int>> preview(int chan) {
    std::vector<std::pair<char32_t, int>> v;
    for (int r = 19; r <= 22; ++r)
      for (int c = 68; c <= 75; ++c) v.push_back({screen(chan).cell(r, c).ch, screen(chan).cell(r, c).fg});
    return v;
  }
};

// A column of cells stands in column 10 of the board, from a given row down
// to the floor, when the first piece comes: from row 0 the game is over at
// once; from row 1 the piece comes in and play goes on.
TEST_F(OverTest, TheGameEndsOnlyWhenTheTopRowIsTaken) {
  struct Case {
    int top;    // the column's top row
    bool over;  // the game ends at the spawn
  } cases[] = {{0, true}, {1, false}};
  int chan = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("column from row " + std::to_string(c.top));
    start_game(chan, kPlayer, 0);
    for (int r = c.top; r < BRDROWS; ++r) rec(chan)->board[r][BRDCOLS - 1] = CELLVAL(2);
    run_intro(chan);
    host.settle();
    EXPECT_EQ(screen(chan).contains("G A M E   O V E R"), c.over) << screen(chan).dump();
    EXPECT_EQ((rec(chan)->gflags & GF_OVER) != 0, c.over);
    if (!c.over) {
      for (int i = 0; i < 60 && !(rec(chan)->gflags & GF_LIVE); ++i) {
        pilrti();
        host.settle();
      }
      EXPECT_TRUE(rec(chan)->gflags & GF_LIVE) << "the piece falls";
      EXPECT_EQ(sub(chan), SUB_PLAYING);
    }
    host.hangup(chan);
    ++chan;
  }
}

// The game-over text goes out at once, but the caller may still be
// pressing the key of the last drop: keys are dropped until the timer has
// counted a second from the moment the text left.  Then the text asks for
// a key, and the first key leaves: after a score that entered the table,
// the table comes first, the caller's entry marked with '>', then the menu.
TEST_F(OverTest, KeysAreDroppedForASecondAfterTheTextThenAKeyShowsTheTableAndTheMenu) {
  hsrec->scores[0] = 1000;  // another caller's entry
  stzcpy(hsrec->userids[0], "ALICE", HSUIDSZ);
  // A game whose well is full to the top when its first piece comes, with
  // a score that beats ALICE's.
  start_game(0, kPlayer, 9);
  for (int r = 0; r < BRDROWS; ++r) rec(0)->board[r][BRDCOLS - 1] = CELLVAL(2);
  rec(0)->score = 4321;
  run_intro(0);
  ASSERT_TRUE(rec(0)->gflags & GF_OVER);
  host.settle();  // the text has left
  Screen &s = screen(0);
  EXPECT_TRUE(s.contains("GAME OVER  --  a new high score!")) << s.dump();
  EXPECT_FALSE(s.contains("Press any key")) << s.dump();
  static_assert((RT_OVRPASSES - 1) * RT_PASSMS >= RT_OVERMS, "the wait is at least a second");
  for (int i = 1; i < RT_OVRPASSES; ++i) {
    host.type(0, "k");  // the caller still pressing: dropped
    host.settle();
    pilrti();
    host.settle();
    ASSERT_EQ(sub(0), SUB_PLAYING) << "pass " << i;
    ASSERT_FALSE(s.contains("Press any key")) << "pass " << i << "\n" << s.dump();
  }
  pilrti();  // a second has gone by
  host.settle();
  EXPECT_EQ(s.text(12, 1, 40), "      Press any key for the menu." + std::string(7, ' ')) << s.dump();
  EXPECT_TRUE(s.contains("GAME OVER  --  a new high score!")) << "the text still stands\n" << s.dump();
  EXPECT_EQ(sub(0), SUB_PLAYING);
  for (int i = 0; i < RT_OVRPASSES; ++i) pilrti();
  EXPECT_EQ(host.injected(), 0) << "the text asks once";
  out(0);
  host.type(0, "k");
  host.settle();
  EXPECT_EQ(sub(0), SUB_MENU);
  const std::string bytes = out(0);
  const size_t list = bytes.find("The best games of Pilo"), menu = bytes.find(prompt(MSG_MENU));
  ASSERT_NE(list, std::string::npos) << s.dump();
  EXPECT_LT(list, menu) << "the table, then the menu";
  EXPECT_TRUE(s.contains(">  1       4321   03/15/2026  14:05:08  PLAYER  <")) << s.dump();
  EXPECT_TRUE(s.contains("   2       1000   ")) << "the other entry, unmarked\n" << s.dump();
  EXPECT_EQ(s.cell(s.cursor().first, 1).ch, U'Y') << "the menu prompt below the table\n" << s.dump();
  int marked = 0;
  for (int r = 1; r <= 24; ++r) marked += s.row_text(r).rfind(">", 0) == 0;
  EXPECT_EQ(marked, 1) << s.dump();
}

// An operator's older message file has no message 44: the caller's entry
// is then shown as any other line, not left out.
class OverOldMessages : public OverTest {
  void prepare() override {
    std::string mcv = host.read_file("TRENKO.MCV");
    mcv = std::regex_replace(mcv, std::regex("MESSAGE 44 [^\n]*\n[^\n]*\n\nEND\n"), "");
    host.write_file("TRENKO.MCV", mcv);
  }
};

TEST_F(OverOldMessages, WithoutTheMarkedLineTheEntryIsAnOrdinaryLine) {
  ASSERT_EQ(host.read_file("TRENKO.MCV").find("MESSAGE 44"), std::string::npos);
  start_game(0, kPlayer, 9);
  for (int r = 0; r < BRDROWS; ++r) rec(0)->board[r][BRDCOLS - 1] = CELLVAL(2);
  rec(0)->score = 4321;
  run_intro(0);
  leave_game_over(0);
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_TRUE(screen(0).contains("   1       4321   03/15/2026  14:05:08  PLAYER")) << screen(0).dump();
}

// Ten higher scores fill the table: the game ends with the ordinary
// message, and the panel shows the score and pieces of the last landing.
TEST_F(OverTest, AScoreBelowAFullTableGetsTheOrdinaryMessageAndTheLastValues) {
  for (int i = 0; i < HSCNT; ++i) {
    hsrec->scores[i] = 9000000 - i;
    std::snprintf(hsrec->userids[i], HSUIDSZ, "BEST%d", i);
  }
  const std::string before = table();
  start_game(0, kPlayer, 9);
  run_intro(0);
  drop_until_over(0);
  host.settle();
  ASSERT_TRUE(rec(0)->gflags & GF_OVER);
  Screen &s = screen(0);
  EXPECT_TRUE(s.contains("* * *   G A M E   O V E R   * * *")) << s.dump();
  EXPECT_FALSE(s.contains("a new high score!")) << s.dump();
  EXPECT_EQ(table(), before);
  char score[16], pieces[16];
  std::snprintf(score, sizeof score, "%09d", static_cast<int>(rec(0)->score));
  std::snprintf(pieces, sizeof pieces, "%d", static_cast<int>(rec(0)->pieces));
  EXPECT_GT(rec(0)->pieces, 1);
  EXPECT_EQ(s.text(3, 68, 76), score) << s.dump();
  EXPECT_NE(s.text(9, 67, 77).find(pieces), std::string::npos) << s.dump();
  EXPECT_EQ(s.text(9, 67, 77).find(std::to_string(rec(0)->pieces + 1)), std::string::npos);
  // A score that did not enter the table: the key leaves for the menu
  // alone, with no table.
  leave_game_over(0);
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_FALSE(s.contains("The best games of Pilo")) << s.dump();
  EXPECT_TRUE(s.contains("Your choice (I, P, S or X; Enter plays):")) << s.dump();
}

// R repaints the whole screen: the preview shows the next piece again.
TEST_F(OverTest, TheRepaintShowsTheNextPieceAgain) {
  start_game(0, kPlayer, 0);
  run_intro(0);
  host.settle();
  for (int i = 0; i < 60 && !(rec(0)->gflags & GF_LIVE); ++i) {
    pilrti();
    host.settle();
  }
  ASSERT_TRUE(rec(0)->gflags & GF_LIVE);
  const auto shown = preview(0);
  int full = 0;
  for (const auto &cell : shown) full += cell.first == kFullBlock;
  ASSERT_GT(full, 0) << screen(0).dump();
  host.type(0, "r");
  host.deliver();
  EXPECT_NE(preview(0), shown) << "the screen was cleared";
  run_intro(0);
  host.settle();
  pilrti();
  host.settle();
  EXPECT_EQ(preview(0), shown) << screen(0).dump();
}

}  // namespace
}  // namespace pilo::test
