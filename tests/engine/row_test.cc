// row_test.cc -- full rows: the search, the collapse and the repaint step
// by step, the credit of a row and the level rule, and the drain steps
// that pace them.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

class RowTest : public EngineTest {
 protected:
  // Cells of row r that are occupied.
  int occupied(int r) {
    int n = 0;
    for (int c = 0; c < BRDCOLS; ++c) n += rec.board[r][c] != 0;
    return n;
  }
  // Draws the whole board as the engine would, so the screen starts equal.
  void paint_board() {
    const int32_t fg = rec.lstfg;
    rec.lstfg = rec.lstbg = -1;  // the terminal's colours are not known yet
    pilsgr(fg, 0);
    pilfrg();
    for (int r = 0; r < BRDROWS; ++r)
      for (int c = 0; c < BRDCOLS; ++c) {
        if (rec.board[r][c]) {
          rec.cur.color = CELLCLR(rec.board[r][c]);
          pilset(1, c, r);
        } else {
          pilclr(1, c, r);
        }
      }
    out();
  }
};

TEST_F(RowTest, SearchFindsTheLowestFullRow) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, std::vector<int>>> rows;  // row, holes (full row when none)
    int want, anirow;
  } cases[] = {
      {"empty board", {}, 0, 99},
      {"full row 21 alone", {{21, {}}}, 1, 21},
      {"rows 20 and 21 full: the lower", {{21, {}}, {20, {}}}, 1, 21},
      {"a full row above a partial one", {{21, {3}}, {20, {}}, {19, {0, 1}}}, 1, 20},
      {"no full row in the band", {{21, {3}}, {20, {4}}, {19, {0, 1, 2}}}, 0, 99},
      {"rows above an empty row are not looked at", {{21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {20, {}}}, 0, 99},
      {"a band up to row 0 with row 0 full", {}, 1, 0},
  };
  for (const Case &c : cases) {
    std::memset(rec.board, 0, sizeof rec.board);
    rec.anirow = 99;
    for (const auto &[r, holes] : c.rows) {
      fill_row(r, 5);
      for (int h : holes) rec.board[r][h] = 0;
    }
    if (c.rows.empty() && c.want) {  // the last case: every row with a hole but row 0
      for (int r = 1; r < BRDROWS; ++r) fill_row(r, 2, {r % BRDCOLS});
      fill_row(0, 2);
    }
    EXPECT_EQ(pilful(), c.want) << c.what;
    EXPECT_EQ(rec.anirow, c.anirow) << c.what;
  }
}

TEST_F(RowTest, CollapseStepByStep) {
  // Band rows 18..21: row 21 full; 20, 19, 18 partial in their own colours.
  fill_row(21, 1);
  fill_row(20, 5, {5, 6, 7, 8, 9});
  fill_row(19, 12, {0, 2, 4, 6, 8});
  fill_row(18, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  rec.lstfg = 1;
  rec.lstbg = 0;
  paint_board();
  pilrec before = rec;
  ASSERT_EQ(pilful(), 1);
  ASSERT_EQ(rec.anirow, 21);

  // Step 1 moves row 20 into 21 and draws all ten cells of row 21, from
  // where the paint left the cursor: right of row 21.
  EXPECT_EQ(pilcol(), 5);
  EXPECT_EQ(out(), cub(20) + sgr("35") + kBlock + kBlock + kBlock + kBlock + kBlock + kBlank +
                       kBlank + kBlank + kBlank + kBlank);
  EXPECT_EQ(rec.anirow, 20);
  EXPECT_EQ(std::memcmp(rec.board[21], before.board[20], BRDCOLS), 0);
  EXPECT_EQ(std::memcmp(rec.board[20], before.board[20], BRDCOLS), 0) << "the row above stays";

  // Steps 2 and 3 move rows 19 and 18; step 4 copies the empty row 17 into
  // the band's top row 18 and reports the collapse complete: f - t + 1 = 4.
  EXPECT_EQ(pilcol(), 5);
  EXPECT_EQ(pilcol(), 1);
  EXPECT_EQ(rec.cur.color, 3) << "the colour of the last cell moved";
  EXPECT_EQ(pilcol(), 0);
  EXPECT_EQ(rec.anirow, 17);
  for (int r = 19; r <= 21; ++r)
    EXPECT_EQ(std::memcmp(rec.board[r], before.board[r - 1], BRDCOLS), 0) << "row " << r;
  EXPECT_EQ(occupied(18), 0);
  expect_board_on_screen(true, "after the collapse");
}

TEST_F(RowTest, CollapseReachingRowZeroClearsIt) {
  fill_row(21, 7);
  for (int r = 0; r < 21; ++r) fill_row(r, 2 + r % 3, {r % BRDCOLS});
  paint_board();
  ASSERT_EQ(pilful(), 1);
  int steps = 0, moved;
  while ((moved = pilcol()) != 0) {
    ASSERT_EQ(moved, 9);
    ++steps;
    ASSERT_LT(steps, 30);
  }
  EXPECT_EQ(steps, 21) << "rows 0..20 moved, then row 0 cleared outright";
  EXPECT_EQ(occupied(0), 0);
  EXPECT_EQ(rec.anirow, -1);
  expect_board_on_screen(true, "after a collapse through row 0");
}

TEST_F(RowTest, CreditAndLevels) {
  struct Case {
    int lines, level, want_level;
  } cases[] = {
      {4, 3, 4}, {9, 9, 9}, {0, 0, 0}, {14, 2, 3}, {3, 8, 8}, {9, 8, 9},
  };
  for (const Case &c : cases) {
    rec.lines = c.lines;
    rec.level = c.level;
    rec.score = 77;
    pilcrd();
    EXPECT_EQ(rec.lines, c.lines + 1);
    EXPECT_EQ(rec.level, c.want_level) << "from " << c.lines << " rows at level " << c.level;
    EXPECT_EQ(rec.score, 1077);
  }
  // With a starting level s, after L rows the level is min(9, s + L / 5).
  for (int s = 0; s <= 9; ++s) {
    rec.level = s;
    rec.lines = 0;
    for (int l = 1; l <= 60; ++l) {
      pilcrd();
      ASSERT_EQ(rec.level, std::min(9, s + l / 5)) << "start " << s << ", rows " << l;
    }
  }
  EXPECT_EQ(out(), "") << "crediting draws nothing";
}

TEST_F(RowTest, DrainStepsForTwoFullRows) {
  rec.opts |= OPT_SOUND;
  fill_row(21, 4);
  fill_row(20, 9);
  fill_row(19, 2, {0, 1, 2, 3, 4, 5, 6});
  rec.gflags = GF_LIVE | GF_CHKROW | GF_HOLD | GF_BUSY;
  rec.level = 3;
  rec.lines = 4;
  paint_board();

  struct Step {
    uint32_t flags;  // GF_* besides GF_HOLD | GF_BUSY after the step
    int score, lines;
    std::string ends_with;
  } steps[] = {
      {GF_LIVE | GF_COLLAPSE, 1000, 5, kPark + tune(SND_ROW)},  // row 21 found
      {GF_LIVE | GF_COLLAPSE, 1000, 5, kBlock},                // row 20 into 21
      {GF_LIVE | GF_COLLAPSE, 1000, 5, kBlock},                // row 19 into 20
      {GF_LIVE | GF_CHKROW, 1000, 5, kBlank},                  // empty row 18 into 19: done
      {GF_LIVE | GF_COLLAPSE, 2000, 6, kPark + tune(SND_ROW)}, // row 21 full again
      {GF_LIVE | GF_COLLAPSE, 2000, 6, kBlock},                // row 20 into 21
      {GF_LIVE | GF_CHKROW, 2000, 6, kBlank},                  // empty row 19 into 20: done
      {0, 2000, 6, ""},                                        // no full row: status 240
  };
  int k = 0;
  for (const Step &s : steps) {
    EXPECT_EQ(pilrdn(), 1) << "step " << k;
    EXPECT_EQ(rec.gflags & ~(GF_HOLD | GF_BUSY), s.flags) << "step " << k;
    EXPECT_EQ(rec.gflags & (GF_HOLD | GF_BUSY), GF_HOLD | GF_BUSY) << "step " << k;
    EXPECT_EQ(rec.score, s.score) << "step " << k;
    EXPECT_EQ(rec.lines, s.lines) << "step " << k;
    std::string o = out();
    EXPECT_TRUE(o.size() >= s.ends_with.size() &&
                o.compare(o.size() - s.ends_with.size(), s.ends_with.size(), s.ends_with) == 0)
        << "step " << k;
    ++k;
  }
  EXPECT_EQ(rec.level, 4) << "the fifth row raised the level";
  EXPECT_EQ(host.injected(), 1) << "status 240 for the next spawn";
  EXPECT_EQ(pilrdn(), 0) << "nothing left: the caller releases the keys";
  EXPECT_EQ(screen().tunes(), (std::vector<std::string>{kTunes[SND_ROW], kTunes[SND_ROW]}));
  EXPECT_EQ(occupied(21), 3);
  EXPECT_EQ(occupied(20), 0);
  expect_board_on_screen(true, "after two rows");
}

TEST_F(RowTest, LandingThatCompletesTwoRows) {
  rec.opts |= OPT_SOUND;
  fill_row(21, 4, {0});
  fill_row(20, 9, {0});
  fill_row(19, 2, {0, 1, 2, 3, 4, 5, 6, 7});
  paint_board();
  place(0x4444, 11, -1, 4);  // the straight standing in column 0
  pilput(1);
  rec.gflags = GF_LIVE;
  pildrp();
  while (pilrdn()) {
  }
  EXPECT_EQ(screen().tunes(), (std::vector<std::string>{kTunes[SND_DROP], kTunes[SND_LAND],
                                                         kTunes[SND_ROW], kTunes[SND_ROW]}));
  EXPECT_EQ(rec.lines, 2);
  EXPECT_EQ(rec.score, 2000 + 10 * 14 + 20);
  EXPECT_EQ(rec.gflags & GF_LIVE, 0u);
  expect_board_on_screen(true, "after the landing");
}

TEST_F(RowTest, RepaintStepByStep) {
  // Rows 21 down to 15 occupied; the falling piece's colour is 6.
  fill_row(21, 3, {2, 3, 5, 6, 7, 8});  // cells at 0, 1, 4, 9
  rec.board[21][4] = CELLVAL(9);
  for (int r = 15; r <= 20; ++r) fill_row(r, 1 + r % 15, {r % BRDCOLS});
  rec.cur.color = 6;
  rec.anirow = 22;
  rec.gflags = GF_LIVE | GF_REDRAW | GF_HOLD | GF_BUSY;

  EXPECT_EQ(pilrdr(), 4);
  // The cells of one colour first, then the other: fewer bytes than
  // reading order's two colour changes.
  EXPECT_EQ(out(), at(0, 21) + sgr("33;40") + kBlock + kBlock + cuf(14) + kBlock + cub(12) + sgr("1;31") + kBlock);
  EXPECT_EQ(rec.cur.color, 6) << "the piece's colour comes back";
  for (int r = 20; r >= 15; --r) {
    EXPECT_EQ(pilrdn(), 1);
    EXPECT_EQ(rec.anirow, r);
    EXPECT_EQ(rec.gflags & GF_REDRAW, GF_REDRAW);
    std::string o = out();
    const std::string row_start = "\x1b[" + std::to_string(r + 2) + ";";
    EXPECT_EQ(o.substr(0, row_start.size()), row_start) << "each step starts absolute on its row";
    EXPECT_EQ(o.find(kBlank), std::string::npos) << "empty cells are not drawn";
  }
  EXPECT_EQ(pilrdn(), 1) << "the step for row 14 paints nothing and ends the repaint";
  EXPECT_EQ(out(), kPark);
  EXPECT_EQ(rec.gflags, GF_LIVE | GF_BUSY);
  EXPECT_EQ(rec.cur.color, 6);
  expect_board_on_screen(false, "after the repaint");

  // A repaint when row 21 holds no cell ends on its first step.
  std::memset(rec.board, 0, sizeof rec.board);
  rec.anirow = 22;
  EXPECT_EQ(pilrdr(), 0);
  EXPECT_EQ(out(), "");
  // One that runs past row 0 ends there; one started below the floor
  // starts at the bottom row.
  rec.anirow = 0;
  EXPECT_EQ(pilrdr(), 0);
  fill_row(21, 5);
  rec.anirow = 40;
  EXPECT_EQ(pilrdr(), 10);
  EXPECT_EQ(rec.anirow, 21);
}

}  // namespace
}  // namespace pilo::test
