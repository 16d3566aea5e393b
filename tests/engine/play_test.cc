// play_test.cc -- a long seeded game driven the way the key interceptor
// and the timer pass drive the engine: entries, keys and gravity, drops,
// landings followed by drain steps, collapses, repaints and games that end.
// Throughout, the caller's screen must equal what the board says.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

constexpr int kScratch = 2;  // channel that takes the output of trial placements

class PlayTest : public EngineTest {
 protected:
  // Paints the board area blank on black, as the play screen leaves it.
  void blank_board_area() {
    chious(kChan, "\x1b[0;37;40m");
    for (int r = 0; r < BRDROWS; ++r) {
      chious(kChan, cup(43, r + 2).c_str());
      chious(kChan, std::string(20, ' ').c_str());
    }
    rec.lstfg = 7;
    rec.lstbg = 0;
  }

  // Holes and height of a board, to rank trial placements.
  static int rank(const pilrec &r, int full) {
    int holes = 0, height = 0;
    for (int c = 0; c < BRDCOLS; ++c) {
      bool roof = false;
      for (int y = 0; y < BRDROWS; ++y) {
        if (r.board[y][c]) {
          if (!roof) height += BRDROWS - y;
          roof = true;
        } else if (roof) {
          ++holes;
        }
      }
    }
    return 1000 * full - 60 * holes - height;
  }

  struct Plan {
    int turns, col;
  };
  // Tries every turn and column on a copy of the record, output to the
  // scratch channel, and returns the best placement.
  Plan best_plan() {
    static pilrec trial, turned;
    Plan best{0, rec.col};
    int best_rank = -1000000;
    pilech = kScratch;
    for (int t = 0; t < 4; ++t) {
      turned = rec;
      pileng = &turned;
      bool ok = true;
      for (int k = 0; k < t && ok; ++k) ok = piltrn(TRN_LEFT);
      if (!ok) continue;
      for (int c = -3; c < BRDCOLS; ++c) {
        trial = turned;
        pileng = &trial;
        while (trial.col > c && pillft()) {
        }
        while (trial.col < c && pilrgt()) {
        }
        if (trial.col != c) continue;
        pildrp();
        int full = 0;
        for (int y = 0; y < BRDROWS; ++y) {
          int n = 0;
          for (int x = 0; x < BRDCOLS; ++x) n += trial.board[y][x] != 0;
          full += n == BRDCOLS;
        }
        int score = rank(trial, full);
        if (score > best_rank) best_rank = score, best = {t, c};
      }
    }
    pileng = &rec;
    pilech = kChan;
    host.take_output(kScratch);
    return best;
  }
};

TEST_F(PlayTest, ScreenFollowsTheBoardThroughALongGame) {
  host.set_clock(1773532800 + 3 * 3600 + 17 * 60 + 42);
  pilrng(-1);
  std::mt19937 rng(20260315);
  blank_board_area();
  pilnew();

  int landings = 0, rows = 0, games = 1, repaints = 0, turns = 0, refused = 0;
  for (int piece = 0; piece < 700; ++piece) {
    if (!spawn()) {  // game over: a new game on a cleared board
      pilclb();
      pilfrg();
      for (int r = 0; r < BRDROWS; ++r)
        for (int c = 0; c < BRDCOLS; ++c) pilclr(1, c, r);
      rows += rec.lines;
      rec.score = rec.lines = rec.pieces = rec.cells = 0;
      ++games;
      ASSERT_TRUE(spawn());
    }
    Plan plan = best_plan();
    if (rng() % 12 == 0) plan.col = static_cast<int>(rng() % 10) - 1;  // a careless caller
    int planned_turns = plan.turns;
    bool landed = false;
    for (int step = 0; step < 400 && !landed; ++step) {
      unsigned roll = rng() % 100;
      if (roll < 2) rec.opts ^= OPT_SOUND;  // key S
      if (roll < 10) {                      // a gravity step
        if (!pildwn(0)) {
          pillnd();
          landed = true;
        }
      } else if (planned_turns > 0) {
        turns += piltrn(TRN_LEFT);
        --planned_turns;
      } else if (roll < 30) {  // a stray turn or flip, and back
        int kind = 1 + static_cast<int>(rng() % 3);
        if (piltrn(kind)) piltrn(kind == TRN_LEFT ? TRN_RIGHT : kind == TRN_RIGHT ? TRN_LEFT : TRN_FLIP);
        else ++refused;
      } else if (rec.col != plan.col) {  // towards the planned column; blocked: stay
        if (!(rec.col > plan.col ? pillft() : pilrgt())) {
          ++refused;
          plan.col = rec.col;
        }
      } else if (roll < 60) {
        pildwn(0);  // key 5: a blocked one does nothing
      } else {
        pildrp();
        landed = true;
      }
    }
    if (!landed) {
      pildrp();
    }
    ++landings;
    ASSERT_EQ(rec.gflags & (GF_CHKROW | GF_HOLD | GF_BUSY), GF_CHKROW | GF_HOLD | GF_BUSY);
    drain_all();
    ASSERT_EQ(rec.gflags & GF_LIVE, 0u);
    ASSERT_EQ(host.injected(), 1);
    host.drain(kChan);
    host.deliver();  // nobody listens for status 240 here: the test spawns
    ASSERT_EQ(host.injected(), 0);

    if (piece % 50 == 49) {  // key R: the screen is rebuilt and repainted
      blank_board_area();
      rec.gflags = GF_LIVE | GF_HOLD | GF_REDRAW | GF_BUSY;
      rec.anirow = BRDROWS;
      drain_all();
      ASSERT_EQ(rec.gflags & (GF_REDRAW | GF_HOLD), 0u);
      ++repaints;
    }
    expect_board_on_screen(true, "after piece " + std::to_string(piece));
    if (HasFailure()) return;
  }
  rows += rec.lines;
  EXPECT_GT(rows, 50) << "rows were cleared";
  EXPECT_GT(turns, 100);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(repaints, 14);
  RecordProperty("games", games);
  RecordProperty("rows", rows);
  RecordProperty("landings", landings);
  EXPECT_EQ(screen().cursor().second, 1) << "parked in the first column, left of the board";
  EXPECT_FALSE(screen().tunes().empty());
}

}  // namespace
}  // namespace pilo::test
