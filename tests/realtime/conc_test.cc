// The real timer thread against the host's thread: while the thread makes
// its passes every 55 ms, the host's thread types keys, reports drains
// and delivers statuses on many channels, and a status routine of the
// test's own spawns piece after piece under the module lock, as the game
// lifecycle does.  Run under ThreadSanitizer, no data race may be
// reported; and no gflags bit may be lost -- every game ends in exactly
// the state it should, with every piece landed exactly once and every
// cell accounted for.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rt_fixture.h"

namespace pilo::test {
namespace {

constexpr int kChans = 16;       // channels, all playing
constexpr int kPieces = 20;      // pieces each game lands
constexpr int kMaxRounds = 40000; // rounds of keys and drains before the test gives up

const uint16_t kShapes[] = {kSquare, kTee, kUpright, kFlat, kDomino, kBar,
                            0x0360, 0x0740, 0x2720, 0x0570, 0x0640};

// What the status routine keeps per channel; host thread only.
struct Game {
  int spawned = 0;     // pieces brought on
  int cells = 0;       // cells of the pieces brought on
  int cleared = 0;     // cells the spawner swept off a full-looking board
  bool done = false;   // the last piece has landed
};
Game games[kChans];

int cells_of(uint16_t mask) { return __builtin_popcount(mask); }

// Bring on the next piece the way the lifecycle does: cur from the
// shape list, at its spawn place, GF_ENTER | GF_DRAIN, status 5 asked
// for.  A board whose top four rows hold anything is swept first, so
// that no game ends.
bool top_used(const pilrec *rec) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < BRDCOLS; ++c)
      if (rec->board[r][c]) return true;
  return false;
}
void spawn(int chan, pilrec *rec) {
  Game &g = games[chan];
  if (top_used(rec)) {
    for (int y = 0; y < BRDROWS; ++y)
      for (int x = 0; x < BRDCOLS; ++x) {
        g.cleared += rec->board[y][x] != 0;
        rec->board[y][x] = 0;
      }
  }
  rec->cur.mask = kShapes[(chan + g.spawned) % std::size(kShapes)];
  rec->cur.color = 1 + (chan + g.spawned) % 15;
  rec->col = PCE_STARTCOL;
  rec->row = PCE_STARTROW;
  g.spawned++;
  g.cells += cells_of(rec->cur.mask);
  rec->gflags |= GF_ENTER | GF_DRAIN;
  btuoes(chan, 1);
}

// The status routine: status 5 lets a spawned piece enter, status 240
// brings on the next piece or, after the last, rests the game (held).
void conc_status(void) {
  pillck();
  pilrec *rec = piltab[usrnum];
  if (status == STS_EMPTY && (rec->gflags & GF_DRAIN)) {
    btuoes(usrnum, 0);
    rec->gflags &= ~(GF_DRAIN | GF_HOLD);
  } else if (status == STS_PILO) {
    if (games[usrnum].spawned < kPieces) {
      spawn(usrnum, rec);
    } else {
      rec->gflags = GF_HOLD;
      games[usrnum].done = true;
    }
  }
  pilulk();
}

modrec conc_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Pilo", sizeof m.descrp);
  m.input = rt_input;
  m.sttrou = conc_status;
  return m;
}();

void conc_init(void) {
  pilmno = register_module(&conc_record);
  dclvda(sizeof(struct pilrec));
  rtkick(1, pilkck);
}

TEST(TimerThread, RunsBesideTheHostsThreadWithoutARaceOrALostBit) {
  rt_forget();
  TestHost host({.channels = kChans, .rows = 24, .cols = 80});
  int modno = host.load(conc_init, "TRENKO.DLL");
  host.kick();
  ASSERT_EQ(host.threads_held(), 1);
  host.add_account({.userid = "PLAYER"});
  for (int chan = 0; chan < kChans; ++chan) {
    host.connect(chan, "PLAYER");
    host.enter(chan, modno);
    __atomic_store_n(&host.chan(chan)->substt, SUB_PLAYING, __ATOMIC_RELAXED);
    pilrec *rec = piltab[chan];
    rec->level = 9;
    rec->opts = OPT_COLOR | (chan % 2 ? OPT_SOUND : 0u);
    rec->lstcol = rec->lstrow = rec->lstfg = rec->lstbg = -1;
    rec->gflags = GF_BUSY | GF_HOLD;
    games[chan] = Game{};
    spawn(chan, rec);
    btuchi(chan, pilchi);
    btuche(chan, 1);
  }

  host.release_threads();
  std::mt19937 rng(20260315);
  const std::string keys = "   4466778895PS";
  int round = 0;
  auto all_done = [] {
    for (const Game &g : games)
      if (!g.done) return false;
    return true;
  };
  for (; round < kMaxRounds && !all_done(); ++round) {
    for (int chan = 0; chan < kChans; ++chan) {
      if (games[chan].done) continue;
      host.type(chan, std::string(1, keys[rng() % keys.size()]));
      host.drain(chan);
    }
    host.deliver();
    SleepEx(1, 0);
  }
  EXPECT_EQ(pilstp(), 1);
  ASSERT_TRUE(all_done()) << "games still running after " << round << " rounds";

  for (int chan = 0; chan < kChans; ++chan) {
    SCOPED_TRACE("channel " + std::to_string(chan));
    const pilrec *rec = piltab[chan];
    const Game &g = games[chan];
    EXPECT_EQ(rec->gflags, GF_HOLD);
    EXPECT_EQ(rec->pieces, kPieces);
    EXPECT_EQ(rec->cells, g.cells);  // every piece landed once, and only once
    int board = 0;
    for (int y = 0; y < BRDROWS; ++y)
      for (int x = 0; x < BRDCOLS; ++x) board += rec->board[y][x] != 0;
    EXPECT_EQ(board + BRDCOLS * rec->lines + g.cleared, rec->cells);
    EXPECT_GE(rec->score, 5 * rec->cells + 1000 * rec->lines);
  }
  EXPECT_FALSE(host.fatal());
}

// The shutdown routine may hold the module lock when it stops the thread:
// the thread, which needs the lock for its pass, still finishes, and the
// caller holds the lock again afterwards.
TEST(TimerThread, StopsWhileTheCallerHoldsTheModuleLock) {
  rt_forget();
  TestHost host;
  host.load(conc_init, "TRENKO.DLL");
  host.kick();
  host.add_account({.userid = "PLAYER"});
  host.connect(0, "PLAYER");
  host.enter(0, pilmno);
  __atomic_store_n(&host.chan(0)->substt, SUB_PLAYING, __ATOMIC_RELAXED);
  piltab[0]->cur.mask = kSquare;
  piltab[0]->cur.color = 3;
  piltab[0]->col = 3;
  piltab[0]->row = -4;
  piltab[0]->gflags = GF_ENTER;
  host.release_threads();
  pillck();
  pillck();
  EXPECT_EQ(pilstp(), 1);
  EXPECT_EQ(pillkf(), 2);  // both takes held again, and now released
  EXPECT_EQ(pilthh, nullptr);
}

}  // namespace
}  // namespace pilo::test
