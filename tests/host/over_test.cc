// over_test.cc -- how a game ends and what the screen shows around it, as
// a caller sees it: game over only when the top row is taken, the ordinary
// game-over message when the table has no room for the score, the panel's
// last values on the game-over screen, and the preview after a repaint.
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
    EXPECT_EQ(screen(chan).contains("Press any key for the menu."), c.over) << screen(chan).dump();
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
