// mov_test.cc -- the fit test, moves, turns, the drop and the landing: the
// exact cells each sends, in order, and the bookkeeping of a landing.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

constexpr uint16_t kSquare = 0x0660;    // box rows 1-2, columns 1-2
constexpr uint16_t kFlat = 0x0F00;      // the straight, lying in box row 1
constexpr uint16_t kUpright = 0x4444;   // the straight, standing in box column 1
constexpr uint16_t kT = 0x0720;         // T, stem down

class MoveTest : public EngineTest {
 protected:
  bool same_as(const pilrec &before) { return std::memcmp(&rec, &before, sizeof rec) == 0; }
};

TEST_F(MoveTest, FitTest) {
  struct Case {
    const char *what;
    uint16_t mask;
    int col, row;
    int block_c, block_r;  // an occupied board cell, -1 for none
    int want;
  } cases[] = {
      {"open board", kSquare, 3, 5, -1, -1, 1},
      {"above the board in column -1", kUpright, -2, -4, -1, -1, 0},
      {"above the board in column 10", kUpright, 9, -4, -1, -1, 0},
      {"above the board in columns 0..9", kUpright, -1, -4, -1, -1, 1},
      {"above the board over an occupied cell", kSquare, 3, -3, 4, 0, 1},
      {"on the board over an occupied cell", kSquare, 3, -2, 4, 0, 0},
      {"left wall", kFlat, -1, 5, -1, -1, 0},
      {"right wall", kFlat, 7, 5, -1, -1, 0},
      {"flat against both walls", kFlat, 0, 5, -1, -1, 1},
      {"a cell in row 22: the floor", kSquare, 3, 20, -1, -1, 0},
      {"lowest cell in row 21", kSquare, 3, 19, -1, -1, 1},
      {"upright straight down to the floor", kUpright, 0, 18, -1, -1, 1},
      {"upright straight through the floor", kUpright, 0, 19, -1, -1, 0},
  };
  for (const Case &c : cases) {
    std::memset(rec.board, 0, sizeof rec.board);
    if (c.block_c >= 0) rec.board[c.block_r][c.block_c] = CELLVAL(3);
    rec.cur.mask = c.mask;
    EXPECT_EQ(pilfit(c.col, c.row), c.want) << c.what;
    EXPECT_EQ(pilinb(c.col, c.row), c.col >= 0 && c.col <= 9 && c.row >= 0 && c.row <= 21);
  }
}

TEST_F(MoveTest, MovesSendOnlyTheChangedCells) {
  struct Case {
    const char *what;
    uint16_t mask;
    int col, row;
    int (*move)();
    std::string want;
    int col_after, row_after;
  } cases[] = {
      {"square down: two blanks above, two blocks below", kSquare, 3, 5, [] { return pildwn(0); },
       at(4, 6) + kBlank + kBlank + lf(2) + cub(4) + sgr("34") + kBlock + kBlock, 3, 6},
      {"flat straight left: new left cell, then old right cell", kFlat, 3, 5, pillft,
       at(2, 6) + sgr("34") + kBlock + cuf(6) + kBlank, 2, 5},
      {"flat straight right: old left cell, then new right cell", kFlat, 3, 5, pilrgt,
       at(3, 6) + kBlank + cuf(6) + sgr("34") + kBlock, 4, 5},
      {"T right: the cheapest order, the row below before the new cell above", kT, 3, 5, pilrgt,
       at(4, 6) + kBlank + lf(1) + kBlank + sgr("34") + kBlock + cuu(1) + kBlock, 4, 5},
      {"T down", kT, 3, 5, [] { return pildwn(0); },
       at(4, 6) + kBlank + kBlank + kBlank + lf(1) + bs(2) + sgr("34") + kBlock + cub(6) + kBlock + lf(1) +
           kBlock,
       3, 6},
      {"square left while half above the board", kSquare, 3, -2, pillft,
       at(5, 0) + kBlank + cub(6) + sgr("34") + kBlock, 2, -2},
  };
  for (const Case &c : cases) {
    std::memset(&rec.board, 0, sizeof rec.board);
    rec.lstfg = rec.lstbg = 0;
    place(c.mask, 4, c.col, c.row);
    pilfrg();  // from a cursor not known: the first cell is placed absolutely
    out();
    EXPECT_EQ(c.move(), 1) << c.what;
    EXPECT_EQ(out(), c.want) << c.what;
    EXPECT_EQ(rec.col, c.col_after) << c.what;
    EXPECT_EQ(rec.row, c.row_after) << c.what;
    // The board holds exactly the piece at its new place.
    pilrec want{};
    want.cur = rec.cur;
    want.col = rec.col;
    want.row = rec.row;
    pileng = &want;
    pilput(0);
    pileng = &rec;
    EXPECT_EQ(std::memcmp(rec.board, want.board, sizeof rec.board), 0) << c.what;
  }
}

TEST_F(MoveTest, TurnDrawsOnlyTheCellsThatChange) {
  rec.opts |= OPT_SOUND;
  place(kSquare, 12, 3, 5);
  rec.lstfg = 12;
  rec.lstbg = 0;
  out();
  EXPECT_EQ(piltrn(TRN_LEFT), 1);
  EXPECT_EQ(out(), tune(SND_TURN)) << "the square covers the same cells turned";
  EXPECT_EQ(rec.cur.mask, kSquare);

  // A T turned clockwise: the two old cells it leaves blank on the top
  // row and its two new cells below, in the cheapest order from where the
  // put left the cursor (right of the stem); the two cells it covers
  // before and after are not drawn.
  std::memset(rec.board, 0, sizeof rec.board);
  place(kT, 12, 3, 5);
  pilfrg();
  pilput(1);
  out();
  EXPECT_EQ(piltrn(TRN_RIGHT), 1);
  EXPECT_EQ(rows_of(rec.cur.mask), "0000/0010/0110/0010");
  EXPECT_EQ(out(), cuu(1) + kBlank + cub(6) + kBlank + lf(1) + bs(2) + kBlock + lf(1) + kBlock + tune(SND_TURN));
  EXPECT_EQ(rec.board[6][5], CELLVAL(12));
  EXPECT_EQ(rec.board[6][4], 0);
  EXPECT_EQ(rec.board[7][5], CELLVAL(12)) << "covered before and after: still in the board";

  std::memset(rec.board, 0, sizeof rec.board);
  place(kT, 12, 3, 5);
  EXPECT_EQ(piltrn(TRN_FLIP), 1);
  EXPECT_EQ(rows_of(rec.cur.mask), "0000/0010/0111/0000");
}

// Between two actions the cursor stays where the last cell left it and
// the next action goes on from there.  Text the host writes to the caller
// of its own accord in between (an idle warning, here in reverse video)
// makes the module forget the cursor and the colours: the next action
// places its first cell absolutely and sends its colour in full, and the
// screen shows the board.
TEST_F(MoveTest, TheHostsOwnTextInBetweenIsNotBuiltOn) {
  rec.lstfg = rec.lstbg = -1;
  place(kFlat, 4, 3, 5);  // lying in board row 6, columns 3..6
  pilfrg();
  pilput(1);
  EXPECT_EQ(out(), at(3, 6) + sgr(4, 0) + kBlock + kBlock + kBlock + kBlock);
  ASSERT_EQ(pillft(), 1);
  EXPECT_EQ(out(), bs(2) + kBlank + cub(10) + kBlock) << "from the end of the row just drawn";

  host.say(kChan, "\r\n\x1b[7mYou have typed nothing for 4 minutes.\r\n");
  out();
  ASSERT_EQ(pilrgt(), 1);
  EXPECT_EQ(out(), at(2, 6) + sgr("0;40") + kBlank + cuf(6) + sgr("34") + kBlock)
      << "the host wrote: the cursor and the colours are not known";
  expect_board_on_screen(false, "after the host's text");
  ASSERT_EQ(pilrgt(), 1);
  EXPECT_EQ(out(), kBlock + cub(10) + kBlank) << "the module's own output is built on again";
  expect_board_on_screen(false, "after the next move");
}

TEST_F(MoveTest, RefusedMovesAndTurnsChangeNothing) {
  rec.opts |= OPT_SOUND;
  struct Case {
    const char *what;
    uint16_t mask;
    int col, row;
    int block_c, block_r;
    int (*move)();
  } cases[] = {
      {"left at the wall", kFlat, 0, 5, -1, -1, pillft},
      {"right at the wall", kFlat, 6, 5, -1, -1, pilrgt},
      {"down on the floor", kSquare, 3, 19, -1, -1, [] { return pildwn(0); }},
      {"down onto a cell", kSquare, 3, 10, 5, 13, [] { return pildwn(0); }},
      {"left into a cell", kSquare, 3, 10, 3, 12, pillft},
      {"left with a cell above the board past the wall", kSquare, -1, -2, -1, -1, pillft},
      {"turn into a cell", kFlat, 0, 5, 1, 8, [] { return piltrn(TRN_LEFT); }},
      {"turn through the floor", kFlat, 0, 19, -1, -1, [] { return piltrn(TRN_RIGHT); }},
      {"flip into a cell", kT, 3, 5, 4, 7, [] { return piltrn(TRN_FLIP); }},
      {"unknown turn kind", kT, 3, 5, -1, -1, [] { return piltrn(0); }},
  };
  for (const Case &c : cases) {
    std::memset(rec.board, 0, sizeof rec.board);
    if (c.block_c >= 0) rec.board[c.block_r][c.block_c] = CELLVAL(2);
    place(c.mask, 6, c.col, c.row);
    out();
    pilrec before = rec;  // the cursor already forgotten by the put
    EXPECT_EQ(c.move(), 0) << c.what;
    EXPECT_EQ(out(), "") << c.what;
    EXPECT_TRUE(same_as(before)) << c.what;
  }
}

TEST_F(MoveTest, DropScoresAndPlaysInOrder) {
  rec.opts |= OPT_SOUND;
  place(kSquare, 10, 3, 12);  // lowest cells in row 14: falls 7 rows
  rec.lstfg = 10;
  rec.lstbg = 0;
  out();
  pildrp();
  EXPECT_EQ(rec.row, 19);
  EXPECT_EQ(rec.score, 90) << "70 for the rows, 20 for the landing";
  EXPECT_EQ(rec.pieces, 1);
  EXPECT_EQ(rec.cells, 4);
  EXPECT_EQ(rec.gflags, GF_CHKROW | GF_HOLD | GF_BUSY);
  EXPECT_EQ(out(), at(4, 13) + kBlank + kBlank + lf(1) + cub(4) + kBlank + kBlank +  // erased once
                       at(4, 20) + kBlock + kBlock + lf(1) + cub(4) + kBlock + kBlock +  // drawn once
                       tune(SND_DROP) + tune(SND_LAND));                              // it fell, it landed
  EXPECT_EQ(screen().tunes(), (std::vector<std::string>{kTunes[SND_DROP], kTunes[SND_LAND]}));
  EXPECT_EQ(rec.board[20][4], CELLVAL(10));
  EXPECT_EQ(rec.board[13][4], 0);

  // A drop that cannot fall: landing points only, the landing tune only,
  // and the piece redrawn in place once (its blanks and blocks are one
  // batch), from where the first drop left the cursor.
  place(kSquare, 10, 3, 17);  // rests on the first square
  out();
  pildrp();
  EXPECT_EQ(rec.row, 17);
  EXPECT_EQ(rec.score, 110);
  EXPECT_EQ(rec.pieces, 2);
  EXPECT_EQ(rec.cells, 8);
  EXPECT_EQ(out(), cuu(3) + bs(2) + kBlock + cub(4) + kBlock + lf(1) + bs(2) + kBlock + kBlock + tune(SND_LAND));
}

TEST_F(MoveTest, SoundsOnlyWhenSwitchedOn) {
  place(kSquare, 4, 3, 5);
  pildwn(0);
  piltrn(TRN_LEFT);
  pildrp();
  EXPECT_TRUE(screen().tunes().empty());
  rec.opts |= OPT_SOUND;
  place(kSquare, 4, 3, 5);
  pildwn(0);
  pillft();
  pilrgt();
  piltrn(TRN_FLIP);
  EXPECT_EQ(screen().tunes(), (std::vector<std::string>{kTunes[SND_FALL], kTunes[SND_TURN]}));
}

TEST_F(MoveTest, LandingWithCellsAboveTheBoard) {
  // The square with its top cells above the board rests on row 1.
  fill_row(1, 3, {0});
  place(kSquare, 9, 3, -2);
  EXPECT_EQ(pilput(0), 2) << "only the cells inside the board";
  out();
  pildrp();
  EXPECT_EQ(rec.row, -2);
  EXPECT_EQ(rec.score, 20) << "pilcnt counts every cell";
  EXPECT_EQ(rec.cells, 4);
  EXPECT_EQ(rec.board[0][4], CELLVAL(9));
  EXPECT_EQ(rec.board[0][5], CELLVAL(9));
  EXPECT_EQ(out(), at(4, 0) + sgr("1;31;40") + kBlock + kBlock) << "blanked and covered again: sent once";

  // A piece wholly above the board is stored nowhere.
  std::memset(rec.board, 0, sizeof rec.board);
  place(kSquare, 9, 3, -4);
  EXPECT_EQ(pilput(1), 0);
  EXPECT_EQ(out(), "");
  pilrec empty{};
  EXPECT_EQ(std::memcmp(rec.board, empty.board, sizeof rec.board), 0);
  EXPECT_EQ(pilcnt(), 4);
  rec.cur.mask = 0x2720;
  EXPECT_EQ(pilcnt(), 5);
}

TEST_F(MoveTest, PieceEntersAndFallsAsTheScreenShows) {
  // Lower a square from above the board to the floor, then move it about.
  place(kSquare, 13, 3, -4);
  while (pilput(0) == 0) ++rec.row;
  pilput(1);
  while (pildwn(0)) {
  }
  pillft();
  pillft();
  piltrn(TRN_LEFT);
  for (int r = 0; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c) {
      bool set = rec.board[r][c] != 0;
      Cell cell = screen().cell(r + 2, 2 * c + 43);
      EXPECT_EQ(cell.ch, set ? kFullBlock : static_cast<uint32_t>(' ')) << c << "," << r;
      if (set) {
        EXPECT_EQ(cell.fg, 13);
      }
    }
  EXPECT_EQ(rec.board[21][2], CELLVAL(13));
  EXPECT_EQ(rec.board[20][3], CELLVAL(13));
  EXPECT_EQ(screen().cursor(), (std::pair<int, int>{23, 49})) << "right of the last cell drawn: no park";
}

}  // namespace
}  // namespace pilo::test
