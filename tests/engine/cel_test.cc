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

// Each case draws its cells after a forget; a cell (c, r) stands at screen
// column 43 + 2c, row r + 2, and its two characters leave the cursor two
// columns further right.
TEST_F(CellTest, CursorMovesAreTheCheapest) {
  struct Case {
    const char *what;
    std::vector<Draw> cells;
    std::string want;
  } cases[] = {
      {"after a forget the first move is absolute", {{0, 5, 4}}, cup(43, 7) + sgr(4, 0) + kBlock},
      {"top-right corner", {{9, 0, 4}}, cup(61, 2) + sgr(4, 0) + kBlock},
      {"bottom-left corner", {{0, 21, 4}}, cup(43, 23) + sgr(4, 0) + kBlock},
      {"same row adjacent: no move",
       {{0, 5, 4}, {1, 5, 4}, {2, 5, 4}},
       cup(43, 7) + sgr(4, 0) + kBlock + kBlock + kBlock},
      {"same row, one cell skipped", {{3, 5, 4}, {5, 5, 4}}, cup(49, 7) + sgr(4, 0) + kBlock + cuf(2) + kBlock},
      {"same row far right", {{0, 9, 4}, {9, 9, 4}}, cup(43, 11) + sgr(4, 0) + kBlock + cuf(16) + kBlock},
      {"same row, the cell to the left: cursor back",
       {{7, 5, 4}, {6, 5, 4}},
       cup(57, 7) + sgr(4, 0) + kBlock + cub(4) + kBlock},
      {"same row far left", {{9, 9, 4}, {0, 9, 4}}, cup(61, 11) + sgr(4, 0) + kBlock + cub(20) + kBlock},
      {"the same cell again: two backspaces", {{2, 3, 4}, {2, 3, 4}}, cup(47, 5) + sgr(4, 0) + kBlock + bs(2) + kBlock},
      {"row below, same column: a line feed and two backspaces",
       {{2, 3, 4}, {2, 4, 4}},
       cup(47, 5) + sgr(4, 0) + kBlock + lf(1) + bs(2) + kBlock},
      {"row below, next column: a line feed", {{2, 3, 4}, {3, 4, 4}}, cup(47, 5) + sgr(4, 0) + kBlock + lf(1) + kBlock},
      {"three rows below: line feeds", {{4, 2, 4}, {4, 5, 4}}, cup(51, 4) + sgr(4, 0) + kBlock + lf(3) + bs(2) + kBlock},
      {"four rows below: cursor down", {{4, 2, 4}, {5, 6, 4}}, cup(51, 4) + sgr(4, 0) + kBlock + cud(4) + kBlock},
      {"row above, same column", {{2, 4, 4}, {2, 3, 4}}, cup(47, 6) + sgr(4, 0) + kBlock + cuu(1) + bs(2) + kBlock},
      {"row above, to the left: as dear as the absolute, which wins the tie",
       {{5, 7, 4}, {3, 6, 4}},
       cup(53, 9) + sgr(4, 0) + kBlock + cup(49, 8) + kBlock},
      {"far jump: absolute", {{9, 0, 4}, {0, 21, 4}}, cup(61, 2) + sgr(4, 0) + kBlock + cup(43, 23) + kBlock},
      {"the last row is reached by line feed, never left by one",
       {{0, 20, 4}, {0, 21, 4}},
       cup(43, 22) + sgr(4, 0) + kBlock + lf(1) + bs(2) + kBlock},
      {"colour escapes only on change",
       {{0, 1, 9}, {1, 1, 9}, {2, 1, 7}, {3, 1, 8}, {4, 1, 8}},
       cup(43, 3) + sgr(9, 0) + kBlock + kBlock + sgr("22;37") + kBlock + sgr("1;30") + kBlock + kBlock},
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

// The cost of each move between two screen positions, and the moves that
// may not be used: none from an unknown position, none that wraps.
TEST_F(CellTest, MoveCosts) {
  struct Case {
    int x0, y0, x1, y1, bytes;
  } cases[] = {
      {10, 5, 10, 5, 0},    // already there
      {-1, -1, 43, 7, 7},   // unknown: ESC [ 7 ; 4 3 H
      {-1, -1, 1, 1, 3},    // unknown, home: ESC [ H
      {50, 9, 1, 9, 1},     // a carriage return
      {50, 9, 1, 10, 2},    // a carriage return and a line feed
      {50, 9, 1, 1, 3},     // home
      {10, 23, 10, 24, 1},  // a line feed onto the last row
      {81, 5, 60, 5, 7},    // past the last column the place is not known
      {60, 20, 60, 24, 4},  // four rows down: ESC [ 4 B, as dear as four line feeds
  };
  for (const Case &c : cases)
    EXPECT_EQ(pilmvc(c.x0, c.y0, c.x1, c.y1), c.bytes) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
}

// From colours not known the escape is sent in full: a reset first, so
// that whatever the terminal had set is gone.
TEST_F(CellTest, ColourEscapes) {
  struct Case {
    int f, b;
    const char *want;
  } cases[] = {
      {9, 0, "\x1b[0;1;31;40m"},
      {7, 0, "\x1b[0;37;40m"},
      {8, 0, "\x1b[0;1;30;40m"},
      {15, 0, "\x1b[0;1;37;40m"},
      {0, 0, "\x1b[0;30;40m"},
      {14, 1, "\x1b[0;1;36;41m"},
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

// From colours known, a colour escape names only what changes -- the hue,
// the background, bold on or off -- or resets and names everything when
// that is shorter; a blank asks for no foreground.  Each result, sent
// after the terminal has been given the colours it starts from, paints a
// cell in the colours asked for.
TEST_F(CellTest, OnlyTheColourAttributesThatChangeAreWritten) {
  struct Case {
    int f0, b0, f, b;
    std::string want;
  } cases[] = {
      {4, 0, 6, 0, sgr("36")},             // the hue
      {3, 0, 3, 1, sgr("41")},             // the background
      {4, 0, 12, 0, sgr("1")},             // bold on, the same hue
      {12, 0, 4, 0, sgr("22")},            // bold off
      {9, 0, 10, 1, sgr("32;41")},         // hue and background, bold stays
      {12, 0, 3, 0, sgr("22;33")},         // bold off and the hue
      {12, 1, 3, 0, sgr("0;33;40")},       // bold off and both colours: the reset is shorter
      {CLR_PLAIN, CLR_PLAIN, 4, 0, sgr("34;40")},    // after a reset: the terminal's own colours
      {CLR_PLAIN, CLR_PLAIN, 9, 0, sgr("1;31;40")},
      {5, 0, CLR_ANY, 0, ""},              // a blank on black: nothing
      {13, 1, CLR_ANY, 0, sgr("40")},      // a blank: only the background
      {6, 0, 6, 0, ""},                    // nothing changes
  };
  for (const Case &c : cases) {
    rec.lstfg = rec.lstbg = -1;
    if (c.f0 >= 0) {
      pilsgr(c.f0, c.b0);
    } else {
      chious(kChan, "\x1b[0m");
      rec.lstfg = rec.lstbg = CLR_PLAIN;
    }
    out();
    pilsgr(c.f, c.b);
    EXPECT_EQ(out(), c.want) << c.f0 << "," << c.b0 << " to " << c.f << "," << c.b;
    EXPECT_EQ(rec.lstbg, c.b);
    chious(kChan, "\x1b[5;5HX");
    const Cell cell = screen().cell(5, 5);
    if (c.f >= 0) {
      EXPECT_EQ(cell.fg, c.f) << c.f0 << "," << c.b0 << " to " << c.f << "," << c.b;
    }
    EXPECT_EQ(cell.bg, c.b) << c.f0 << "," << c.b0 << " to " << c.f << "," << c.b;
    out();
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
  EXPECT_STREQ(pilclx(14, 1), "\x1b[36;41m");
  draw_cells({{4, 4, 0}});
  EXPECT_EQ(out(), cup(51, 6) + sgr("40") + kBlank);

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

TEST_F(CellTest, TheParkIsACarriageReturnAndTheCursorStaysTracked) {
  draw_cells({{3, 8, 4}});
  out();
  pilprk();
  EXPECT_EQ(out(), "\r");
  EXPECT_EQ(screen().cursor(), (std::pair<int, int>{10, 1}));
  EXPECT_EQ(rec.lstcol, 1);
  EXPECT_EQ(rec.lstrow, 10);
  pileng->cur.color = 4;
  pilset(1, 4, 8);
  EXPECT_EQ(out(), cuf(50) + kBlock) << "from the park on the same row";
  pilfrg();
  pilprk();
  EXPECT_EQ(out(), "\r");
  EXPECT_EQ(rec.lstcol, -1) << "the row is still not known";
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
    pilufg();
    pilctr(c.x, c.y, c.w, c.text);
    EXPECT_EQ(out(), c.want) << c.text;
  }
  // From a known place the cheapest move: here a carriage return and
  // line feeds; a text that reaches the last column leaves the place unknown.
  pilatc(1, 21, "abc");
  out();
  pilatc(1, 24, "abc");
  EXPECT_EQ(out(), lf(3) + "\r" + "abc");
  pilatc(70, 24, std::string(11, '-').c_str());
  pilatc(4, 24, "d");
  EXPECT_EQ(out(), cuf(66) + std::string(11, '-') + cup(4, 24) + "d");
  EXPECT_EQ(screen().text(24, 1, 3), "abc");
  EXPECT_EQ(screen().text(5, 71, 73), "123");
}

}  // namespace
}  // namespace pilo::test
