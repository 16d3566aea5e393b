// cel_test.cc -- cell drawing: the cursor and colour economy of both
// families, byte for byte, and what the caller's screen shows.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

class CellTest : public EngineTest {};

struct Draw {
  int c, r;
  int colour;  // 0 = draw the cell blank
};

// Forgets the cursor, then draws the cells in order through pilset/pilclr.
void draw_cells(const std::vector<Draw> &cells) {
  pilfrg();
  for (const Draw &d : cells) {
    if (d.colour) {
      pileng->cur.color = d.colour;
      pilset(1, d.c, d.r);
    } else {
      pilclr(1, d.c, d.r);
    }
  }
}

TEST_F(CellTest, CursorMovesAreTheCheapest) {
  struct Case {
    const char *what;
    std::vector<Draw> cells;
    std::string want;
  } cases[] = {
      {"next cells on a row need no move",
       {{0, 5, 4}, {1, 5, 4}, {2, 5, 4}},
       cup(43, 7) + sgr(4, 0) + kBlock + kBlock + kBlock},
      {"a jump right is a cursor-forward",
       {{3, 5, 4}, {7, 5, 4}},
       cup(49, 7) + sgr(4, 0) + kBlock + cuf(6) + kBlock},
      {"the longest jump right",
       {{0, 9, 4}, {9, 9, 4}},
       cup(43, 11) + sgr(4, 0) + kBlock + cuf(16) + kBlock},
      {"a move left is absolute",
       {{7, 5, 4}, {3, 5, 4}},
       cup(57, 7) + sgr(4, 0) + kBlock + cup(49, 7) + kBlock},
      {"the same cell twice is absolute the second time",
       {{2, 3, 4}, {2, 3, 4}},
       cup(47, 5) + sgr(4, 0) + kBlock + cup(47, 5) + kBlock},
      {"a change of row is absolute, even straight below",
       {{2, 3, 4}, {2, 4, 4}},
       cup(47, 5) + sgr(4, 0) + kBlock + cup(47, 6) + kBlock},
      {"top-right corner", {{9, 0, 4}}, cup(61, 2) + sgr(4, 0) + kBlock},
      {"bottom-left corner", {{0, 21, 4}}, cup(43, 23) + sgr(4, 0) + kBlock},
      {"colour escapes only on change",
       {{0, 1, 9}, {1, 1, 9}, {2, 1, 7}, {3, 1, 8}, {4, 1, 8}},
       cup(43, 3) + "\x1b[1;31;40m" + kBlock + kBlock + "\x1b[0;37;40m" + kBlock +
           "\x1b[1;30;40m" + kBlock + kBlock},
      {"a blank keeps the foreground: no escape",
       {{0, 1, 12}, {1, 1, 0}, {2, 1, 0}},
       cup(43, 3) + sgr(12, 0) + kBlock + kBlank + kBlank},
  };
  for (const Case &c : cases) {
    rec.lstfg = rec.lstbg = -1;  // no colour sent yet
    draw_cells(c.cells);
    EXPECT_EQ(out(), c.want) << c.what;
  }
}

TEST_F(CellTest, ColourEscapes) {
  struct Case {
    int f, b;
    const char *want;
  } cases[] = {
      {9, 0, "\x1b[1;31;40m"},
      {7, 0, "\x1b[0;37;40m"},
      {8, 0, "\x1b[1;30;40m"},
      {15, 0, "\x1b[1;37;40m"},
      {0, 0, "\x1b[0;30;40m"},
      {14, 1, "\x1b[1;36;41m"},
  };
  for (const Case &c : cases) {
    rec.lstfg = rec.lstbg = -1;
    pilsgr(c.f, c.b);
    EXPECT_EQ(out(), c.want) << c.f << "," << c.b;
    EXPECT_EQ(rec.lstfg, c.f);
    EXPECT_EQ(rec.lstbg, c.b);
    pilsgr(c.f, c.b);
    EXPECT_EQ(out(), "") << "the same pair again sends nothing";
  }
}

TEST_F(CellTest, NoColourWithColourOff) {
  rec.opts &= ~OPT_COLOR;
  rec.lstfg = 12;
  rec.lstbg = 1;
  draw_cells({{0, 1, 9}, {1, 1, 0}, {5, 1, 3}});
  pilsgr(2, 0);
  EXPECT_EQ(out(), cup(43, 3) + kBlock + kBlank + cuf(6) + kBlock);
  EXPECT_STREQ(pilclx(2, 0), "");
  EXPECT_EQ(rec.lstfg, 12);
  EXPECT_EQ(rec.lstbg, 1);
}

TEST_F(CellTest, BothFamiliesShareTheTrackedPair) {
  usrnum = kChan;
  EXPECT_STREQ(pilclx(14, 0), "\x1b[1;36;40m");
  pilsgr(14, 0);
  EXPECT_EQ(out(), "") << "pilsgr knows what pilclx returned";
  EXPECT_STREQ(pilclx(14, 0), "");

  // A blank while the pair is (12, 0) needs no escape; after pilclx(14, 1)
  // the blank must bring the background back to black.
  pilsgr(12, 0);
  out();
  draw_cells({{4, 4, 0}});
  EXPECT_EQ(out(), cup(51, 6) + kBlank);
  EXPECT_STREQ(pilclx(14, 1), "\x1b[1;36;41m");
  draw_cells({{4, 4, 0}});
  EXPECT_EQ(out(), cup(51, 6) + "\x1b[1;36;40m" + kBlank);

  // Every pilclx result matches pilsgr's bytes.
  for (int f = 0; f < 16; ++f)
    for (int b = 0; b < 2; ++b) {
      rec.lstfg = rec.lstbg = -1;
      std::string user = pilclx(f, b);
      rec.lstfg = rec.lstbg = -1;
      pilsgr(f, b);
      EXPECT_EQ(out(), user) << f << "," << b;
    }
}

TEST_F(CellTest, ParkLeavesTheTrackedCell) {
  draw_cells({{3, 8, 4}});
  out();
  pilprk();
  EXPECT_EQ(out(), "\x1b[1;43H");
  EXPECT_EQ(rec.lstcol, 3);
  EXPECT_EQ(rec.lstrow, 8);
  pileng->cur.color = 4;
  pilset(1, 4, 8);
  EXPECT_EQ(out(), kBlock) << "the tracked cell still counts after parking";
}

TEST_F(CellTest, CellsOutsideTheBoardAreNeitherStoredNorDrawn) {
  rec.cur.color = 5;
  struct {
    int x, y;
  } outside[] = {{0, -1}, {10, 0}, {-1, 3}, {4, 22}};
  for (auto o : outside) {
    EXPECT_EQ(pilset(1, o.x, o.y), 0);
    EXPECT_EQ(pilclr(1, o.x, o.y), 0);
  }
  EXPECT_EQ(out(), "");
  pilrec empty{};
  EXPECT_EQ(std::memcmp(rec.board, empty.board, sizeof rec.board), 0);
  EXPECT_EQ(pilset(0, 9, 21), 1);
  EXPECT_EQ(rec.board[21][9], 5 * 16 + 1);
  rec.cur.color = 15;
  pilset(0, 0, 0);
  rec.cur.color = 1;
  pilset(0, 1, 0);
  EXPECT_EQ(rec.board[0][0], 241);
  EXPECT_EQ(rec.board[0][1], 17);
  EXPECT_EQ(out(), "") << "draw 0 sends nothing";
}

TEST_F(CellTest, ScreenShowsTheCellsInTheirColours) {
  draw_cells({{0, 0, 9}, {9, 21, 4}, {5, 10, 14}, {6, 10, 0}});
  const struct {
    int row, col;
    uint32_t ch;
    int fg;
  } want[] = {
      {2, 43, kFullBlock, 9},  {2, 44, kFullBlock, 9},  {23, 61, kFullBlock, 4},
      {23, 62, kFullBlock, 4}, {12, 53, kFullBlock, 14}, {12, 54, kFullBlock, 14},
      {12, 55, ' ', 14},       {12, 56, ' ', 14},
  };
  for (auto w : want) {
    Cell cell = screen().cell(w.row, w.col);
    EXPECT_EQ(cell.ch, w.ch) << w.row << "," << w.col;
    EXPECT_EQ(cell.fg, w.fg) << w.row << "," << w.col;
    EXPECT_EQ(cell.bg, 0) << w.row << "," << w.col;
  }
}

TEST_F(CellTest, UserContextTextPlacement) {
  usrnum = kChan;
  struct Case {
    int x, y, w;
    const char *text;
    std::string want;
  } cases[] = {
      {67, 5, 11, "7", "\x1b[5;72H7"},
      {67, 5, 11, "123", "\x1b[5;71H123"},
      {71, 9, 3, "4", "\x1b[9;72H4"},
      {10, 3, 2, "toolong", "\x1b[3;10Htoolong"},  // wider than the field: at its start
  };
  for (const Case &c : cases) {
    pilctr(c.x, c.y, c.w, c.text);
    EXPECT_EQ(out(), c.want) << c.text;
  }
  pilatc(1, 24, "abc");
  EXPECT_EQ(out(), "\x1b[24;1Habc");
  EXPECT_EQ(screen().text(24, 1, 3), "abc");
  EXPECT_EQ(screen().text(5, 71, 73), "123");
}

}  // namespace
}  // namespace pilo::test
