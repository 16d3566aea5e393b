// The first real-time kick and the timer pass, driven by hand: the table
// and the thread start with their audit entries, the fatal stop without a
// library handle, gravity per level, entry heights, pauses, the channels a
// pass leaves alone, the repaint start, and the log line of every pass
// when the operator asks for it (none by default).
#include <gtest/gtest.h>

#include <string>

#include "rt_fixture.h"

namespace pilo::test {
namespace {

using ThreadStart = RtTest;

TEST_F(ThreadStart, KickBuildsTheTableThenStartsTheThreadWithItsAuditEntries) {
  for (int chan = 0; chan < nterms; ++chan) EXPECT_EQ(piltab[chan], host.area(chan)) << chan;
  EXPECT_EQ(host.threads_held(), 1);
  ASSERT_EQ(host.audits().size(), 2u);
  EXPECT_EQ(host.audits()[0].title, "TRENKO: MODULE HANDLE");
  EXPECT_EQ(host.audits()[0].detail, "Pilo got module handle [$10000]");
  EXPECT_EQ(host.audits()[1].title, "TRENKO: THREAD STARTED");
  EXPECT_EQ(host.audits()[1].detail, "Thread ID [" + std::to_string(pilthi) + "]");

  EXPECT_EQ(pilstp(), 1);  // a thread was started: it is stopped and waited for
  EXPECT_EQ(host.threads_held(), 0);
  EXPECT_EQ(pilthh, nullptr);
  EXPECT_EQ(pilstp(), 0);  // none any more
}

TEST_F(ThreadStart, AKickThatComesAgainNeitherRebuildsNorStartsASecondThread) {
  struct pilrec **tab = piltab;
  pilkck();
  EXPECT_EQ(piltab, tab);
  EXPECT_EQ(host.threads_held(), 1);
  EXPECT_EQ(host.audits().size(), 2u);
}

TEST(ThreadStartFatal, WithoutTheModulesLibraryTheSystemStopsAndNoThreadIsMade) {
  rt_forget();
  TestHost host;
  host.load(rt_init, "PILO.DLL");  // nothing is loaded under TRENKO.DLL
  host.kick();
  ASSERT_TRUE(host.fatal());
  EXPECT_EQ(*host.fatal(), "Pilo couldn't get Module Handle! Errcode=[126]");
  EXPECT_TRUE(host.audits().empty());
  EXPECT_EQ(host.threads_held(), 0);
  EXPECT_EQ(pilthh, nullptr);
  EXPECT_EQ(pilstp(), 0);
}

TEST(BeforeTheFirstKick, ThePassOnlyLogsAndTheInterceptorLeavesTheChannelAlone) {
  rt_forget();
  TestHost host;
  host.load(rt_init, "TRENKO.DLL");  // the kick is asked for, not yet run
  ASSERT_EQ(piltab, nullptr);
  pillgp = RT_LOGON;
  pilrti();
  EXPECT_EQ(host.read_file("PILO.LOG"), "03-15-2026:14:05:08 pilrti(): !\n");
  EXPECT_EQ(pilchi(1, '4'), 0);
  EXPECT_EQ(pilchi(1, -1), 0);
  EXPECT_EQ(pileng, nullptr);
  EXPECT_EQ(host.threads_held(), 0);
}

using Gravity = RtTest;

TEST_F(Gravity, APieceFallsARowEveryTwiceTwelveLessTheLevelPasses) {
  const struct {
    int level, period;
  } cases[] = {{0, 24}, {1, 22}, {2, 20}, {3, 18}, {4, 16}, {5, 14}, {6, 12}, {7, 10}, {8, 8}, {9, 6}};
  for (const auto &k : cases) {
    SCOPED_TRACE("level " + std::to_string(k.level));
    pilrec *rec = live(1, kSquare, 12, k.level);
    ASSERT_EQ(rec->row, -2);
    for (int fall = 1; fall <= 2; ++fall) {
      passes(k.period - 1);
      EXPECT_EQ(rec->row, fall - 3);
      EXPECT_EQ(out(1), "");  // a tick alone sends nothing
      pilrti();
      EXPECT_EQ(rec->row, fall - 2);
      EXPECT_EQ(rec->ticks, 0);
      EXPECT_TRUE(screen_shows_board(1));
      // No park: the cursor stands where the module knows it, right of a cell drawn.
      EXPECT_EQ(host.screen(1).cursor(), (std::pair<int, int>{rec->lstrow, rec->lstcol}));
      host.drain(1);
      out(1);
    }
    host.hangup(1);
  }
}

TEST_F(Gravity, APieceEntersWithItsLowestRowOfCellsOnTheTopRow) {
  const struct {
    const char *name;
    uint16_t mask;
    int row;                 // box row once it has entered
    std::vector<int> cols;   // its cells on board row 0
  } cases[] = {
      {"straight, upright", kUpright, -3, {4}},
      {"square", kSquare, -2, {4, 5}},
      {"T, stem down", kTee, -2, {5}},
      {"straight, lying", kFlat, -1, {3, 4, 5, 6}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    pilrec *rec = play(2, k.mask, 9);
    pilrti();
    EXPECT_EQ(rec->row, k.row);
    EXPECT_EQ(rec->gflags, GF_BUSY | GF_LIVE);
    EXPECT_EQ(rec->ticks, 0);
    for (int c = 0; c < BRDCOLS; ++c) {
      bool want = std::find(k.cols.begin(), k.cols.end(), c) != k.cols.end();
      EXPECT_EQ(rec->board[0][c] != 0, want) << "column " << c;
    }
    EXPECT_TRUE(screen_shows_board(2));
    // No park: the cursor stands where the module knows it, right of a cell drawn.
    EXPECT_EQ(host.screen(2).cursor(), (std::pair<int, int>{rec->lstrow, rec->lstcol}));
    host.hangup(2);
  }
}

TEST_F(Gravity, APausedGameKeepsItsTickCountAndGoesOnFromIt) {
  pilrec *rec = live(1, kSquare, 12, 0);
  passes(10);
  host.type(1, "P");
  passes(100);
  EXPECT_EQ(rec->ticks, 10);
  EXPECT_EQ(rec->row, -2);
  EXPECT_EQ(out(1), "");
  host.type(1, "4");  // ends the pause, and is used up doing so
  passes(13);
  EXPECT_EQ(rec->row, -2);
  EXPECT_EQ(rec->col, 3);
  pilrti();  // the 24th tick
  EXPECT_EQ(rec->row, -1);
}

TEST_F(Gravity, APieceThatCannotFallWhenItsPeriodComesLandsAndTheCountRestarts) {
  pilrec *rec = live(1, kSquare, 12, 9);
  place(1, 3, 19);  // its cells on rows 20 and 21
  passes(6);
  EXPECT_EQ(rec->row, 19);
  EXPECT_EQ(rec->gflags & (GF_CHKROW | GF_HOLD | GF_BUSY), GF_CHKROW | GF_HOLD | GF_BUSY);
  EXPECT_EQ(rec->pieces, 1);
  EXPECT_EQ(rec->cells, 4);
  EXPECT_EQ(rec->ticks, 0);
  passes(50);  // held: nothing more
  EXPECT_EQ(rec->ticks, 0);
}

// The count restarts at every entry, repaint start and fall, so it
// cannot pass the period in play; should a level ever change under a live
// piece, a count already past the new period still brings the next fall.
TEST_F(Gravity, ACountPastThePeriodBringsTheNextFallAtOnce) {
  pilrec *rec = live(1, kSquare, 12, 0);
  passes(20);
  rec->level = 9;  // period 6, count 20
  pilrti();
  EXPECT_EQ(rec->row, -1);
  EXPECT_EQ(rec->ticks, 0);
  passes(5);
  EXPECT_EQ(rec->row, -1);
  pilrti();
  EXPECT_EQ(rec->row, 0);
}

TEST_F(Gravity, ThePassLeavesChannelsAloneThatAreNotPlayingHere) {
  host.load(rt_other_init, "OTHER.DLL");
  const int other = nmods - 1;
  const struct {
    const char *name;
    int chan;
    void (*setup)(TestHost &, int chan, int other);
  } cases[] = {
      {"in another module", 2,
       [](TestHost &h, int chan, int mod) { h.enter(chan, mod); }},
      {"at the menu", 3,
       [](TestHost &h, int chan, int) { __atomic_store_n(&h.chan(chan)->substt, 10, __ATOMIC_RELAXED); }},
      {"at the level prompt", 4,
       [](TestHost &h, int chan, int) { __atomic_store_n(&h.chan(chan)->substt, 13, __ATOMIC_RELAXED); }},
      {"held", 5, [](TestHost &, int chan, int) { piltab[chan]->gflags |= GF_HOLD; }},
  };
  pilrec *control = play(1, kSquare);
  for (const auto &k : cases) {
    pilrec *rec = play(k.chan, kSquare);
    k.setup(host, k.chan, other);
    *rec = pilrec{};
    rec->cur.mask = kSquare;
    rec->cur.color = 12;
    rec->col = 3;
    rec->row = -4;
    rec->gflags = GF_ENTER | (k.name == std::string("held") ? GF_HOLD : 0u);
  }
  passes(30);
  EXPECT_EQ(control->row, -1);  // entered and fell once: the pass did run
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const pilrec *rec = piltab[k.chan];
    EXPECT_EQ(rec->row, -4);
    EXPECT_EQ(rec->ticks, 0);
    EXPECT_EQ(rec->gflags & GF_ENTER, GF_ENTER);
    EXPECT_EQ(out(k.chan), "");
  }
}

TEST_F(Gravity, ARepaintStartsWhenTheHoldIsReleasedAndThenWaitsForTheDrains) {
  pilrec *rec = live(1, kTee, 9);
  place(1, 3, 10);
  passes(5);
  rec->gflags = GF_BUSY | GF_REDRAW;  // the intro's end, once its output drained
  chious(1, "\x1b[2J");
  pilrti();
  EXPECT_EQ(rec->gflags, GF_BUSY | GF_REDRAW | GF_HOLD | GF_LIVE);
  EXPECT_EQ(rec->anirow, BRDROWS);
  EXPECT_EQ(rec->ticks, 0);
  EXPECT_TRUE(screen_shows_board(1));  // the piece, drawn again
  out(1);
  passes(30);
  EXPECT_EQ(out(1), "");
}

// By default a pass writes nothing, playing or not: the log is not made.
// Asked for, every pass appends its stamped line, whether anyone plays.
TEST_F(Gravity, PassesWriteTheirStampedLineOnlyWhenAskedFor) {
  play(1, kSquare);
  passes(3);
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "PILO.LOG"));
  host.hangup(1);
  pillgp = RT_LOGON;
  passes(2);
  play(1, kSquare);
  passes(1);
  EXPECT_EQ(host.read_file("PILO.LOG"),
            "03-15-2026:14:05:08 pilrti(): !\n"
            "03-15-2026:14:05:08 pilrti(): !\n"
            "03-15-2026:14:05:08 pilrti(): !\n");
}

TEST_F(Gravity, TheLogOfThePassesIsSetAsideAtItsLimit) {
  const std::string line = "03-15-2026:14:05:08 pilrti(): !\n";  // 32 bytes
  pillgp = RT_LOGON;
  pillgx = 100;
  passes(3);  // 96 bytes
  EXPECT_EQ(host.read_file("PILO.LOG").size(), 3 * line.size());
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "PILO.LOG.1"));
  passes(1);  // 128 > 100: set aside
  EXPECT_EQ(host.read_file("PILO.LOG.1").size(), 4 * line.size());
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "PILO.LOG"));
  passes(5);  // a new log, set aside in its turn, replacing the older one
  EXPECT_EQ(host.read_file("PILO.LOG.1").size(), 4 * line.size());
  EXPECT_EQ(host.read_file("PILO.LOG"), line);
}

TEST_F(Gravity, ALogThatCannotBeOpenedLosesOnlyItsLine) {
  pillgp = RT_LOGON;
  std::filesystem::create_directory(host.folder() / "PILO.LOG");  // in the way of the file
  pilrec *rec = play(1, kSquare);
  pilrti();
  EXPECT_EQ(rec->row, -2);  // the pass went on
  EXPECT_TRUE(screen_shows_board(1));
}

}  // namespace
}  // namespace pilo::test
