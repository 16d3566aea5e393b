// pce_test.cc -- pieces: the shape table, turns and flips, and dealing.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "module/engine/pilrec.h"
#include "module/support/pilsup.h"
#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

// pilrot / pilflp applied to a mask through the engine-side record.
uint16_t turned(uint16_t mask, int quarter_turns, bool flip = false) {
  static pilrec rec;
  rec.cur.mask = mask;
  pileng = &rec;
  if (flip) pilflp();
  for (int k = 0; k < quarter_turns; ++k) pilrot();
  return rec.cur.mask;
}

TEST(Pieces, ShapeTableMasks) {
  const uint16_t want[] = {0x0660, 0x2720, 0x0570, 0x0360, 0x0720, 0x0740, 0x0F00, 0x0640, 0x0600};
  ASSERT_EQ(pilshn, 9);
  for (int s = 0; s < pilshn; ++s) EXPECT_EQ(pilmsk(pilshp[s].pat), want[s]) << pilshp[s].nam;
  const int pal[] = {4, 12, 2, 10, 9, 14, 5, 13, 3, 11, 7, 15, 1};
  ASSERT_EQ(pilpan, 13);
  for (int k = 0; k < pilpan; ++k) EXPECT_EQ(pilpal[k], pal[k]) << "colour index " << k + 1;
}

TEST(Pieces, TurnAndFlipExamples) {
  struct Case {
    const char *from;
    int turns;
    bool flip;
    const char *want;
  } cases[] = {
      {"0000/0111/0010/0000", 1, false, "0100/0110/0100/0000"},  // T: stem right
      {"0000/0111/0010/0000", 3, false, "0000/0010/0110/0010"},  // T: stem left
      {"0000/0111/0010/0000", 0, true, "0000/0010/0111/0000"},   // T: stem up
      {"0000/1111/0000/0000", 1, false, "0100/0100/0100/0100"},  // straight upright, column 1
      {"0000/1111/0000/0000", 3, false, "0010/0010/0010/0010"},  // straight upright, column 2
      {"0000/1111/0000/0000", 0, true, "0000/0000/1111/0000"},   // straight in row 2
      {"0010/0111/0010/0000", 1, false, "0100/1110/0100/0000"},  // plus: centre to (1, 1)
      {"1000/0000/0000/0000", 1, false, "0000/0000/0000/1000"},  // top-left goes bottom-left
      {"0001/0000/0000/0000", 1, false, "1000/0000/0000/0000"},  // top-right goes top-left
      {"0000/0000/0000/1000", 1, false, "0000/0000/0000/0001"},  // bottom-left goes bottom-right
  };
  for (const Case &c : cases)
    EXPECT_EQ(rows_of(turned(mask_of(c.from), c.turns, c.flip)), c.want)
        << c.from << " turned " << c.turns << (c.flip ? " after a flip" : "");
}

TEST(Pieces, TurnsAndFlipsKeepCellsAndComeBack) {
  for (int s = 0; s < pilshn; ++s) {
    uint16_t m = pilmsk(pilshp[s].pat);
    for (int flip = 0; flip < 2; ++flip)
      for (int t = 0; t < 4; ++t) {
        uint16_t x = turned(m, t, flip);
        EXPECT_EQ(__builtin_popcount(x), __builtin_popcount(m)) << pilshp[s].nam;
        EXPECT_EQ(turned(x, 4), x) << "four quarter turns";
        EXPECT_EQ(turned(turned(x, 0, true), 0, true), x) << "two flips";
        if (s == 0) {
          EXPECT_EQ(x, 0x0660) << "the square is the same in all eight";
        }
      }
  }
}

// Makes the next four draws produce exactly these words.
void force(const uint32_t (&words)[4]) {
  std::memset(rndtab, 0, sizeof rndtab);
  rndsed = 1;
  rndidx = 0;
  for (int k = 0; k < 4; ++k) rndtab[k] = words[k] - 1;  // slots 29..32 stay 0: ror1(0) = 0
}

TEST(Pieces, DealingFollowsTheFourDraws) {
  struct Case {
    int shape, mirror, turns, colour;  // the four drawn values
    const char *want;
    int want_colour;
  } cases[] = {
      {5, 50, 0, 1, "0000/0111/0010/0000", 4},   // mirror 50: not flipped
      {5, 51, 0, 2, "0000/0010/0111/0000", 12},  // mirror 51: flipped
      {5, 1, 1, 13, "0100/0110/0100/0000", 1},   // one turn
      {5, 100, 3, 6, "0000/0100/0110/0100", 14}, // stem up, turned clockwise: stem right
      {4, 51, 1, 11, "0010/0110/0100/0000", 7},  // S flipped (a Z) and turned upright
      {7, 10, 2, 12, "0000/0000/1111/0000", 15}, // straight turned twice: row 2
      {9, 69, 2, 4, "0000/0110/0000/0000", 10},  // the worked example's piece
  };
  for (const Case &c : cases) {
    // The words: a draw of lo..hi takes word mod (hi - lo + 1).
    force({static_cast<uint32_t>(c.shape - 1), static_cast<uint32_t>(c.mirror - 1),
           static_cast<uint32_t>(c.turns), static_cast<uint32_t>(c.colour - 1)});
    pilrec rec{};
    pilusr = &rec;
    pilnew();
    EXPECT_EQ(rndidx, 4) << "exactly four draws";
    uint16_t want = turned(pilmsk(pilshp[c.shape - 1].pat), c.turns, c.mirror > 50);
    EXPECT_EQ(rec.nxt.mask, want) << "shape " << c.shape << " mirror " << c.mirror;
    EXPECT_EQ(rows_of(rec.nxt.mask), c.want) << "shape " << c.shape << " mirror " << c.mirror;
    EXPECT_EQ(rec.nxt.color, c.want_colour);
  }
}

TEST(Pieces, EveryDealtPieceIsPlayable) {
  TestHost host;
  std::memset(rndtab, 0, sizeof rndtab);
  rndsed = 0;
  rndidx = 0;
  pilrng(-1);
  pilrec rec{};
  rec.cur = {0x0660, 9};
  rec.col = 3;
  rec.row = 7;
  rec.score = 12;
  rec.board[21][4] = CELLVAL(3);
  pilrec before = rec;
  pilusr = &rec;
  std::set<int> colours;
  std::set<uint16_t> masks;
  for (int k = 0; k < 5000; ++k) {
    pilnew();
    int cells = __builtin_popcount(rec.nxt.mask);
    ASSERT_GE(cells, 2);
    ASSERT_LE(cells, 5);
    ASSERT_NE(rec.nxt.mask, 0);
    bool in_palette = false;
    for (int i = 0; i < pilpan; ++i) in_palette |= pilpal[i] == rec.nxt.color;
    ASSERT_TRUE(in_palette) << rec.nxt.color;
    colours.insert(rec.nxt.color);
    masks.insert(rec.nxt.mask);
  }
  EXPECT_EQ(colours.size(), 13u);
  EXPECT_EQ(colours.count(0) + colours.count(6) + colours.count(8), 0u);
  EXPECT_GT(masks.size(), 30u) << "mirrors and turns give many masks";
  // Dealing writes nxt only.
  rec.nxt = before.nxt;
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

}  // namespace
}  // namespace pilo::test
