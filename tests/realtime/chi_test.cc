// The key interceptor, through the test host's keys and drains: the key
// table, one action per drained output, lower-case letters, pause, quit,
// repaint, the sound switch, game over, a landing that fills two rows,
// and the repaint of the board one row per drain.
#include <gtest/gtest.h>

#include <string>

#include "rt_fixture.h"

namespace pilo::test {
namespace {

constexpr int kChan = 1;

using Keys = RtTest;

TEST_F(Keys, EachKeyOfTheTableDoesWhatTheCallerExpects) {
  const struct {
    char key;
    uint16_t mask;      // cur's mask afterwards
    int col, row;       // cur's place afterwards
    uint32_t set;       // gflags bits set afterwards (GF_BUSY and GF_LIVE aside)
    int injected;       // statuses 240 injected
    bool sends;         // output went to the caller
    uint32_t opts;      // opts afterwards
  } cases[] = {
      {' ', kTee, 3, 19, GF_CHKROW | GF_HOLD, 0, true, OPT_COLOR},   // drop to the floor
      {'4', kTee, 2, 5, 0, 0, true, OPT_COLOR},                      // left
      {'5', kTee, 3, 6, 0, 0, true, OPT_COLOR},                      // down
      {'6', kTee, 4, 5, 0, 0, true, OPT_COLOR},                      // right
      {'7', 0x4640, 3, 5, 0, 0, true, OPT_COLOR},                    // a quarter anticlockwise
      {'8', 0x0270, 3, 5, 0, 0, true, OPT_COLOR},                    // flipped
      {'9', 0x0262, 3, 5, 0, 0, true, OPT_COLOR},                    // a quarter clockwise
      {'P', kTee, 3, 5, GF_PAUSED | GF_HOLD, 0, false, OPT_COLOR},   // pause
      {'Q', kTee, 3, 5, GF_OVER | GF_HOLD, 1, false, OPT_COLOR},     // quit
      {'X', kTee, 3, 5, GF_OVER | GF_HOLD, 1, false, OPT_COLOR},     // quit
      {'R', kTee, 3, 5, GF_INTRO | GF_HOLD, 1, false, OPT_COLOR},    // repaint
      {'S', kTee, 3, 5, 0, 0, false, OPT_COLOR | OPT_SOUND},         // sound on
      {'1', kTee, 3, 5, 0, 0, false, OPT_COLOR},                     // not in the table
      {'A', kTee, 3, 5, 0, 0, false, OPT_COLOR},                     // not in the table
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string("key '") + k.key + "'");
    pilrec *rec = live(kChan, kTee, 11);
    place(kChan, 3, 5);
    host.type(kChan, std::string(1, k.key));
    EXPECT_EQ(rec->cur.mask, k.mask);
    EXPECT_EQ(rec->col, k.col);
    EXPECT_EQ(rec->row, k.row);
    uint32_t busy = k.key == 'P' ? 0u : GF_BUSY;  // every key but P keeps the keys taken
    uint32_t live_bit = k.key == 'R' ? 0u : GF_LIVE;
    EXPECT_EQ(rec->gflags, k.set | busy | live_bit);
    EXPECT_EQ(host.injected(), k.injected);
    EXPECT_EQ(rec->opts, k.opts);
    EXPECT_EQ(!out(kChan).empty(), k.sends);
    EXPECT_TRUE(screen_shows_board(kChan));
    host.deliver();
    host.hangup(kChan);
  }
}

TEST_F(Keys, LowerCaseLettersActLikeCapitals) {
  for (char lower : std::string("pqrsx")) {
    SCOPED_TRACE(std::string("key '") + lower + "'");
    uint32_t flags[2], opts[2];
    int injected[2];
    std::string sent[2];
    for (int i = 0; i < 2; ++i) {
      pilrec *rec = live(kChan, kTee, 11);
      host.type(kChan, std::string(1, i == 0 ? lower : static_cast<char>(lower - 'a' + 'A')));
      flags[i] = rec->gflags;
      opts[i] = rec->opts;
      injected[i] = host.injected();
      sent[i] = out(kChan);
      host.deliver();
      host.hangup(kChan);
    }
    EXPECT_EQ(flags[0], flags[1]);
    EXPECT_EQ(opts[0], opts[1]);
    EXPECT_EQ(injected[0], injected[1]);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_TRUE(flags[0] != (GF_BUSY | GF_LIVE) || opts[0] != OPT_COLOR);  // they did something
  }
}

TEST_F(Keys, OneActionPerDrainAndKeysTypedMeanwhileAreDroppedNotKept) {
  pilrec *rec = live(kChan, kTee, 11);
  place(kChan, 3, 5);
  host.type(kChan, "4666");  // the 6s come while the move's output is on its way
  EXPECT_EQ(rec->col, 2);
  host.drain(kChan);  // the keys are free again; nothing typed earlier is acted on
  EXPECT_EQ(rec->col, 2);
  EXPECT_EQ(rec->gflags, GF_LIVE);
  host.drain(kChan);
  EXPECT_EQ(rec->col, 2);
  host.type(kChan, "6");
  EXPECT_EQ(rec->col, 3);
  EXPECT_TRUE(screen_shows_board(kChan));
}

TEST_F(Keys, AKeyThatSendsNothingKeepsTheKeysTakenUntilTheNextDrain) {
  pilrec *rec = live(kChan, kTee, 11);
  place(kChan, -1, 5);  // the T's cells in columns 0..2
  host.type(kChan, "4");  // against the wall: refused, nothing sent
  EXPECT_EQ(out(kChan), "");
  host.type(kChan, "6");
  EXPECT_EQ(rec->col, -1);
  host.drain(kChan);
  host.type(kChan, "6");
  EXPECT_EQ(rec->col, 0);
}

TEST_F(Keys, TheKeyThatEndsAPauseIsUsedUp) {
  pilrec *rec = live(kChan, kTee, 11);
  place(kChan, 3, 5);
  host.type(kChan, "P");
  EXPECT_EQ(rec->gflags, GF_LIVE | GF_PAUSED | GF_HOLD);
  host.type(kChan, "4");
  EXPECT_EQ(rec->col, 3);
  EXPECT_EQ(rec->gflags, GF_LIVE | GF_BUSY);  // resumed, the keys taken until a drain
  EXPECT_EQ(out(kChan), "");
  host.type(kChan, "4");
  EXPECT_EQ(rec->col, 3);
  host.drain(kChan);
  host.type(kChan, "4");
  EXPECT_EQ(rec->col, 2);
}

TEST_F(Keys, AfterGameOverEarlyKeysAreDroppedAndTheFirstLaterKeyEndsTheGame) {
  pilrec *rec = live(kChan, kTee, 11);
  rec->gflags = GF_OVER | GF_PAUSED | GF_BUSY | GF_HOLD;  // the game-over text on its way
  host.type(kChan, "Q4 ");
  EXPECT_EQ(rec->gflags, GF_OVER | GF_PAUSED | GF_BUSY | GF_HOLD);
  EXPECT_EQ(host.injected(), 0);
  rec->gflags &= ~GF_BUSY;  // status 5 once the text has gone
  host.type(kChan, "4");
  EXPECT_EQ(rec->gflags, GF_OVER | GF_BUSY | GF_HOLD);
  EXPECT_EQ(host.injected(), 1);
  host.deliver();
  ASSERT_EQ(rt_statuses().size(), 1u);
  EXPECT_EQ(rt_statuses()[0], std::make_pair(kChan, 240));
}

TEST_F(Keys, TheSoundSwitchSendsNothingAndTunesFollowIt) {
  pilrec *rec = live(kChan, kTee, 11);
  place(kChan, 3, 5);
  host.type(kChan, "S");
  EXPECT_EQ(out(kChan), "");
  EXPECT_EQ(rec->opts, OPT_COLOR | OPT_SOUND);
  host.drain(kChan);
  host.type(kChan, "7");  // a turn, with its tune
  ASSERT_EQ(host.screen(kChan).tunes().size(), 1u);
  EXPECT_EQ(host.screen(kChan).tunes()[0], kTunes[SND_TURN]);
  out(kChan);
  host.drain(kChan);
  host.type(kChan, "s");
  EXPECT_EQ(out(kChan), "");
  EXPECT_EQ(rec->opts, OPT_COLOR);
  host.drain(kChan);
  host.type(kChan, "9");
  EXPECT_EQ(host.screen(kChan).tunes().size(), 1u);  // silent again
}

TEST_F(Keys, DownAgainstTheFloorDoesNothingAndGravityLandsThePiece) {
  pilrec *rec = live(kChan, kSquare, 12, 9);
  place(kChan, 3, 19);
  host.type(kChan, "5");
  EXPECT_EQ(rec->row, 19);
  EXPECT_EQ(out(kChan), "");
  EXPECT_EQ(rec->pieces, 0);
  passes(6);
  EXPECT_EQ(rec->pieces, 1);
  EXPECT_EQ(rec->gflags & GF_CHKROW, GF_CHKROW);
}

TEST_F(Keys, ADrainBeforeThePieceIsLiveDoesNothing) {
  pilrec *rec = play(kChan, kSquare);
  host.drain(kChan);
  EXPECT_EQ(rec->gflags, GF_BUSY | GF_ENTER);
  host.type(kChan, "4");
  EXPECT_EQ(rec->gflags, GF_BUSY | GF_ENTER);
  EXPECT_EQ(out(kChan), "");
}

using Rows = RtTest;

// Rows 20 and 21 full but for column 4; a standing domino dropped there
// fills both.  Each row is found, credited and collapsed on its own, with
// its own 1000 points and its own tune, and only then is status 240
// injected for the next piece.
TEST_F(Rows, ALandingThatFillsTwoRowsIsDealtWithRowByRowBeforeTheNextPiece) {
  pilrec *rec = live(kChan, kDomino, 13, 0);
  rec->opts |= OPT_SOUND;
  for (int r = 20; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c)
      if (c != 4) rec->board[r][c] = CELLVAL(r == 20 ? 2 : 4);
  rec->board[19][0] = CELLVAL(6);  // something above them, to come down
  pilech = kChan;
  pileng = rec;
  rec->anirow = BRDROWS;
  while (pilrdr() != 0) {
  }
  pilprk();
  host.take_output(kChan);
  ASSERT_TRUE(screen_shows_board(kChan));
  Screen &s = host.screen(kChan);
  const size_t tunes0 = s.tunes().size();

  host.type(kChan, " ");
  EXPECT_EQ(rec->gflags, GF_LIVE | GF_BUSY | GF_HOLD | GF_CHKROW);
  EXPECT_EQ(rec->score, 10 * 21 + 5 * 2);  // fell from row -2 to 19
  const struct {
    const char *step;
    int score, lines;
    uint32_t flags;
    size_t tunes;  // full-row tunes so far
    int injected;
  } steps[] = {
      {"row 21 found", 1220, 1, GF_COLLAPSE, 1, 0},
      {"row 20 into 21", 1220, 1, GF_COLLAPSE, 1, 0},
      {"row 19 into 20", 1220, 1, GF_COLLAPSE, 1, 0},
      {"row 18, empty, into 19: done", 1220, 1, GF_CHKROW, 1, 0},
      {"row 21 found again", 2220, 2, GF_COLLAPSE, 2, 0},
      {"row 20 into 21", 2220, 2, GF_COLLAPSE, 2, 0},
      {"row 19, empty, into 20: done", 2220, 2, GF_CHKROW, 2, 0},
      {"no full row left", 2220, 2, 0, 2, 1},
  };
  for (const auto &k : steps) {
    SCOPED_TRACE(k.step);
    host.drain(kChan);
    EXPECT_EQ(rec->score, k.score);
    EXPECT_EQ(rec->lines, k.lines);
    uint32_t live_bit = k.injected ? 0u : GF_LIVE;
    EXPECT_EQ(rec->gflags, GF_BUSY | GF_HOLD | live_bit | k.flags);
    size_t rows = 0;
    for (size_t i = tunes0; i < s.tunes().size(); ++i) rows += s.tunes()[i] == kTunes[SND_ROW];
    EXPECT_EQ(rows, k.tunes);
    EXPECT_EQ(host.injected(), k.injected);
  }
  EXPECT_TRUE(screen_shows_board(kChan));
  EXPECT_EQ(rec->board[21][0], CELLVAL(6));  // what stood above came down two rows
  for (int r = 0; r < 21; ++r)
    for (int c = 0; c < BRDCOLS; ++c) EXPECT_EQ(rec->board[r][c], 0) << c << ", " << r;
  host.deliver();
  ASSERT_EQ(rt_statuses().size(), 1u);
  EXPECT_EQ(rt_statuses()[0], std::make_pair(kChan, 240));
}

// The end of R: the intro has rebuilt the screen and set GF_REDRAW; the
// pass draws the piece, the drains paint the stack one row each from the
// bottom, and the game goes on with the same piece.
TEST_F(Rows, ARepaintDrawsTheBoardOneRowPerDrainThenTheGameGoesOn) {
  pilrec *rec = live(kChan, kTee, 11, 5);
  place(kChan, 3, 8);
  for (int r = 15; r < BRDROWS; ++r)
    for (int c = 0; c < BRDCOLS; ++c)
      if ((r + c) % 3 != 0) rec->board[r][c] = CELLVAL(1 + (r + c) % 15);
  host.type(kChan, "R");
  EXPECT_EQ(host.injected(), 1);
  host.deliver();
  // The intro's steps (not the interceptor's work): screen cleared, and
  // at its end GF_REDRAW with the hold released by status 5.
  chious(kChan, "\x1b[0m\x1b[2J");
  rec->lstfg = rec->lstbg = -1;
  rec->gflags = (rec->gflags & ~(GF_INTRO | GF_HOLD)) | GF_REDRAW;
  out(kChan);
  host.drain(kChan);  // no live piece: nothing
  EXPECT_EQ(out(kChan), "");
  pilrti();
  EXPECT_EQ(rec->gflags, GF_BUSY | GF_REDRAW | GF_HOLD | GF_LIVE);
  for (int r = BRDROWS - 1; r >= 15; --r) {
    SCOPED_TRACE("row " + std::to_string(r));
    host.drain(kChan);
    EXPECT_EQ(rec->anirow, r);
    EXPECT_NE(out(kChan), "");
    passes(30);  // held meanwhile
    EXPECT_EQ(rec->row, 8);
  }
  host.drain(kChan);  // row 14 holds nothing: the repaint is over
  EXPECT_EQ(rec->gflags, GF_BUSY | GF_LIVE);
  EXPECT_EQ(out(kChan), kPark);
  EXPECT_TRUE(screen_shows_board(kChan));
  host.drain(kChan);
  EXPECT_EQ(rec->gflags, GF_LIVE);
  host.type(kChan, "4");
  EXPECT_EQ(rec->col, 2);
  EXPECT_EQ(rec->cur.mask, kTee);
}

}  // namespace
}  // namespace pilo::test
