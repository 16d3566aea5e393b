// rnd_test.cc -- the module's random generator: the worked example from a
// clock of 00:00:00, and the edge cases of drawing and refilling.
#include <gtest/gtest.h>

#include <cstring>

#include "module/engine/pilrec.h"
#include "platform/testhost/testhost.h"
#include "module/support/pilsup.h"

namespace pilo::test {
namespace {

constexpr std::time_t kMidnight = 1773532800;  // 2026-03-15 00:00:00 UTC: now() packs to 0

// The generator as a freshly loaded module has it.
void fresh() {
  std::memset(rndtab, 0, sizeof rndtab);
  rndidx = 0;
  rndsed = 0;
}

// The word the next draw will make, without drawing it.
uint32_t next_word() {
  int j = (rndidx + 29) % 55;
  return (pilror(rndtab[j], 1) ^ rndtab[rndidx]) + 1;
}

TEST(Random, WorkedExampleFromMidnight) {
  TestHost host({.clock = kMidnight});
  ASSERT_EQ(now(), 0);
  fresh();

  EXPECT_EQ(pilrng(-1), 0) << "the start-up draw";
  // The fill, as left after the start-up draw replaced slot 0.
  EXPECT_EQ(rndtab[1], 0x5750966Fu);
  EXPECT_EQ(rndtab[2], 0xCE375084u);
  EXPECT_EQ(rndtab[3], 0x0284B3F7u);
  EXPECT_EQ(rndtab[29], 0x5142518Bu);
  EXPECT_EQ(rndtab[54], 0x92E7BA53u);
  // The start-up word, and the filled slot 0 it was made from.
  EXPECT_EQ(rndtab[0], 0xCD3E3372u);
  EXPECT_EQ((rndtab[0] - 1) ^ pilror(rndtab[29], 1), 0x659F1BB4u);
  EXPECT_EQ(rndidx, 1);

  // The next four words.
  const uint32_t words[] = {0x31CF8FD7u, 0xCFB75184u, 0x308B3EAEu, 0x4F150928u};
  for (int k = 0; k < 4; ++k) {
    int32_t slot = rndidx;
    pilrng(INT32_MAX);
    EXPECT_EQ(rndtab[slot], words[k]) << "word " << k;
  }

  // The same four words as the draws of one deal.
  fresh();
  pilrng(-1);
  EXPECT_EQ(pilrnd(1, 9), 9) << "shape 1 + 8";
  EXPECT_EQ(pilrnd(1, 100), 69) << "mirror 1 + 68: flipped";
  EXPECT_EQ(pilrnd(0, 3), 2) << "two quarter turns";
  EXPECT_EQ(pilrnd(1, 13), 4) << "colour index 1 + 3";

  // And the piece they deal: the two-cell bar, flipped into box row 2 and
  // turned twice back into row 1; colour index 4 is bright green.
  fresh();
  pilrng(-1);
  pilrec rec{};
  pilusr = &rec;
  pilnew();
  EXPECT_EQ(rec.nxt.mask, 0x0600);
  EXPECT_EQ(rec.nxt.color, 10);
}

TEST(Random, DrawEdgeCases) {
  TestHost host({.clock = kMidnight});
  fresh();
  pilrng(-1);

  int32_t idx = rndidx;
  EXPECT_EQ(pilrng(0), 0);
  EXPECT_EQ(rndidx, (idx + 1) % 55) << "pilrng(0) still uses a word";

  idx = rndidx;
  EXPECT_EQ(pilrnd(1, 1), 1);
  EXPECT_EQ(rndidx, (idx + 1) % 55) << "pilrnd(1, 1) still uses a word";

  idx = rndidx;
  for (int k = 0; k < 55; ++k) pilrng(100);
  EXPECT_EQ(rndidx, idx) << "55 draws bring rndidx round";

  for (int k = 0; k < 1000; ++k) {
    int32_t v = pilrnd(-3, 4);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 4);
    int32_t w = pilrng(-1);  // refills each time: 0 or 1
    ASSERT_TRUE(w == 0 || w == 1);
  }
}

TEST(Random, RefillKeepsTheIndex) {
  TestHost host({.clock = kMidnight});
  fresh();
  pilrng(-1);
  for (int k = 0; k < 17; ++k) pilrng(9);
  int32_t idx = rndidx;
  host.set_clock(kMidnight + 3600);  // 01:00:00, a different fill
  ASSERT_NE(now(), 0);
  // The refill leaves rndidx; the draw then combines slots idx + 29 and idx
  // of the new table.
  uint32_t c = now();
  uint32_t fill[55];
  fill[0] = (c ^ 0x659F1BB3u) + 1;
  for (int k = 1; k < 55; ++k) fill[k] = (pilror(fill[k - 1], 1) ^ fill[0]) + 1;
  uint32_t want = (pilror(fill[(idx + 29) % 55], 1) ^ fill[idx]) + 1;
  EXPECT_EQ(static_cast<uint32_t>(pilrng(-0x7FFFFFFF)), want % 0x80000000u);
  EXPECT_EQ(rndidx, (idx + 1) % 55);
  EXPECT_EQ(rndtab[idx], want);
}

TEST(Random, RotateRight) {
  struct Case {
    uint32_t x;
    int16_t n;
    uint32_t want;
  } cases[] = {
      {0x00000001u, 1, 0x80000000u},
      {0x80000000u, 1, 0x40000000u},
      {0x12345678u, 0, 0x12345678u},
      {0x12345678u, -5, 0x12345678u},
      {0x12345678u, 4, 0x81234567u},
      {0x12345678u, 32, 0x12345678u},
  };
  for (const Case &c : cases) EXPECT_EQ(pilror(c.x, c.n), c.want) << c.x << " by " << c.n;
}

// Mended: a range wider than INT32_MAX must not read as a refill request,
// and the widest negative argument must not overflow.
TEST(Random, WideRangesDrawWithoutRefill) {
  TestHost host({.clock = kMidnight});
  fresh();
  pilrng(-1);
  uint32_t before[55];
  std::memcpy(before, rndtab, sizeof before);
  int32_t idx = rndidx;
  uint32_t w = next_word();
  int32_t v = pilrnd(INT32_MIN, INT32_MAX);
  EXPECT_EQ(static_cast<uint32_t>(v), w + 0x80000000u) << "the whole word, offset by lo";
  for (int k = 0; k < 55; ++k) {
    if (k == idx) continue;
    EXPECT_EQ(rndtab[k], before[k]) << "slot " << k << " untouched: no refill";
  }
  EXPECT_EQ(pilrnd(5, 2), 5) << "hi below lo gives lo";
  // The widest negative argument refills the table from the clock and asks
  // for 0..2^31: the word modulo 2^31 + 1, read back unsigned.
  ASSERT_NE(rndtab[1], 0x5750966Fu) << "slot 1 was drawn over since the fill";
  const int32_t slot = rndidx;
  const uint32_t big = static_cast<uint32_t>(pilrng(INT32_MIN));
  EXPECT_EQ(rndtab[1], 0x5750966Fu) << "refilled from the clock of 00:00:00";
  EXPECT_EQ(big, rndtab[slot] % 0x80000001u) << "0..2^31, not a negated range";
}

}  // namespace
}  // namespace pilo::test
