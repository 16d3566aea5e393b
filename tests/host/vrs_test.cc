// vrs_test.cc -- versus in the test host: callers join a room from the
// menu, the room starts (when full, after the wait, when everyone is
// ready), everyone is dealt the same pieces, clears send garbage by the
// table, rows waiting are cancelled or rise with one hole at the next
// landing, the others' wells show left of the well, players go out and
// take their places, a stalled line or a hang-up is out at once, and the
// wins are kept.  The timer passes run by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

constexpr int kChannels = 8;
const char *const kP[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7"};
constexpr uint16_t kSquare = 0x0660;  // box rows 1-2, columns 1-2
constexpr uint16_t kBar = 0x0F00;     // box row 1, columns 0-3
constexpr int kPicRow = VS_SLTY + 1;  // the first slot's first picture row
constexpr int kPicCol = VS_SLTX + VS_PICDX;

// The text with its spaces at both ends cut.
std::string trim(const std::string &t) {
  const size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

TestHostOptions eight_channels() {
  TestHostOptions o;
  o.channels = kChannels;
  return o;
}

class VrsTest : public HostTest {
 protected:
  VrsTest() : HostTest(eight_channels()) {}

  void prepare() override {
    for (const char *p : kP) host.add_account({.userid = p});
    set_option(OPN_VSSEED, "4242");
    for (const auto &[n, v] : options) set_option(n, v);
  }

  // A caller logs on, enters the game and presses V.
  void join(int chan) {
    enter(chan, kP[chan]);
    host.line(chan, "V");
  }
  // Timer passes by hand, the output drained and the statuses delivered
  // after each one.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      host.settle();
      pilrti();
    }
    host.settle();
  }
  // Runs passes until every channel in chans has a piece in play that
  // takes keys.
  void until_live(std::initializer_list<int> chans) {
    for (int i = 0; i < 400; ++i) {
      host.settle();
      bool all = true;
      for (int c : chans) {
        const uint32_t f = rec(c)->gflags;
        all = all && (f & GF_LIVE) && !(f & (GF_BUSY | GF_ENTER | GF_HOLD));
      }
      if (all) return;
      pilrti();
    }
    FAIL() << "no piece in play";
  }
  // n callers join and all press Enter: the game begins and each has a
  // piece in play.
  void start_room(int n) {
    for (int c = 0; c < n; ++c) join(c);
    host.settle();
    for (int c = 0; c < n; ++c) host.type(c, "\r");
    host.settle();
    ASSERT_EQ(room().state, VR_PLAY);
    for (int c = 0; c < n; ++c) ASSERT_EQ(sub(c), SUB_PLAYING) << c;
    std::vector<int> all;
    for (int c = 0; c < n; ++c) all.push_back(c);
    for (int c : all) until_live({c});
  }
  pilvrm &room(int chan = 0) { return *pilvrr(rec(chan)); }

  // Replaces the falling piece of chan by mask with its box at column col,
  // in the board only (the caller's screen still shows the old one up top).
  void swap_piece(int chan, uint16_t mask, int col) {
    pilrec *r = rec(chan);
    for (int i = 0; i < BOXSIZ; ++i)
      for (int j = 0; j < BOXSIZ; ++j)
        if (pilbit(r->cur.mask, i, j) && pilinb(r->col + j, r->row + i))
          r->board[r->row + i][r->col + j] = CELL_EMPTY;
    r->cur.mask = mask;
    r->col = col;
    for (int i = 0; i < BOXSIZ; ++i)
      for (int j = 0; j < BOXSIZ; ++j)
        if (pilbit(mask, i, j) && pilinb(col + j, r->row + i))
          r->board[r->row + i][col + j] = CELLVAL(r->cur.color);
  }
  // Fills board row y of chan but for the columns in gaps.
  void fill_row(int chan, int y, std::set<int> gaps, int color = 2) {
    for (int x = 0; x < BRDCOLS; ++x) rec(chan)->board[y][x] = gaps.count(x) ? CELL_EMPTY : CELLVAL(color);
  }
  // Drops chan's piece and lets the landing run its course: rows, garbage,
  // the next piece (or the end).
  void drop(int chan) {
    host.type(chan, " ");
    host.settle();
  }
  // The garbage cells of board row y of chan: -1 when the row holds none,
  // else the column of its one hole (-2 when it is not a garbage row).
  int hole_of(int chan, int y) {
    int grey = 0, hole = -2, empty = 0;
    for (int x = 0; x < BRDCOLS; ++x) {
      const uint8_t c = rec(chan)->board[y][x];
      if (c == CELLVAL(VS_GRBCLR)) ++grey;
      if (c == CELL_EMPTY) ++empty, hole = x;
    }
    if (grey == 0) return -1;
    return grey == BRDCOLS - 1 && empty == 1 ? hole : -2;
  }
  // Empties chan's well, in the board only.
  void clear_well(int chan) { memset(rec(chan)->board, 0, sizeof rec(chan)->board); }
  // A versus results record as TRENKO.VRS holds it.
  pilvrp stored(const std::string &uid) {
    pilvrp p{};
    auto opened = DataFile::open(host.folder() / VR_FILE, VR_RECSZ);
    if (opened.file) opened.file->find(uid, reinterpret_cast<char *>(&p));
    return p;
  }

  std::vector<std::pair<int, std::string>> options;
};

// ---- the room -------------------------------------------------------------

TEST_F(VrsTest, TheMenuOffersVersusAndTheRoomShowsWhoIsInIt) {
  enter(0, kP[0]);
  EXPECT_TRUE(screen(0).contains("Versus        play other callers")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("Your choice (I, P, S or X; Enter plays):")) << screen(0).dump();
  EXPECT_EQ(screen(0).row_text(1), "") << "the title fits the screen\n" << screen(0).dump();
  host.line(0, "V");
  EXPECT_EQ(sub(0), SUB_ROOM);
  EXPECT_TRUE(host.chan(0)->flags & CHF_VERSUS);
  EXPECT_TRUE(screen(0).contains("Pilo versus")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("1.  P1")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("Waiting for a second player")) << screen(0).dump();

  join(1);
  host.settle();
  EXPECT_EQ(rec(1)->vs.room, rec(0)->vs.room) << "the room that gathers takes the next caller";
  for (int c : {0, 1}) {
    EXPECT_TRUE(screen(c).contains("2.  P2")) << screen(c).dump();
    EXPECT_TRUE(screen(c).contains("The game starts in 15 seconds")) << screen(c).dump();
  }
  host.type(1, "\r");
  host.settle();
  EXPECT_NE(screen(0).row_text(VS_SEATROW + 1).find("ready"), std::string::npos) << screen(0).dump();
  EXPECT_EQ(screen(0).row_text(VS_SEATROW).find("ready"), std::string::npos) << screen(0).dump();
  EXPECT_EQ(room().state, VR_GATHER) << "one of two is ready: the room waits";
}

TEST_F(VrsTest, TheInstructionsTellVersusOnOneScreenWithTheMenuPromptBelow) {
  enter(0, kP[0]);
  host.line(0, "I");
  host.settle();
  const Screen &s = screen(0);
  EXPECT_NE(s.row_text(1).find("Pilo -- how to play"), std::string::npos) << "nothing scrolled off\n" << s.dump();
  for (const char *seen : {"VERSUS   V joins a room of 2 to 6 callers", "2 send 1, 3 send 2, 4 send 4",
                           "cancel rows WAITING", "The level rises every 30 s", "the last one in wins"})
    EXPECT_TRUE(s.contains(seen)) << seen << "\n" << s.dump();
  EXPECT_NE(s.row_text(s.cursor().first).find("Your choice"), std::string::npos) << s.dump();
}

TEST_F(VrsTest, TheRoomStartsAfterTheWaitWhenAllAreReadyOrWhenFull) {
  struct Case {
    const char *what;
    int callers;
    int ready;    // callers who press Enter
    int wait_s;   // seconds the test lets pass
    bool starts;
  };
  const Case cases[] = {
      {"two, nobody ready, before the wait", 2, 0, 14, false},
      {"two, nobody ready, after the wait", 2, 0, 16, true},
      {"three, two ready", 3, 2, 0, false},
      {"three, all ready", 3, 3, 0, true},
      {"one alone and ready", 1, 1, 30, false},
      {"six: full", 6, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 0; k < c.callers; ++k) join(k);
    for (int k = 0; k < c.ready; ++k) host.type(k, "\r");
    passes(c.wait_s * 1000 / RT_PASSMS);
    EXPECT_EQ(room().state == VR_PLAY || room().state == VR_OVER, c.starts);
    if (c.starts) {
      for (int k = 0; k < c.callers; ++k) EXPECT_EQ(rec(k)->vs.game, room().games) << k;
    }
    for (int k = 0; k < c.callers; ++k) host.hangup(k);
    EXPECT_EQ(vsbsy, 0) << "the room is free again";
  }
}

TEST_F(VrsTest, QLeavesTheRoomAndASeventhCallerOpensAnotherRoom) {
  join(0);
  join(1);
  host.type(1, "q");
  host.settle();
  EXPECT_EQ(sub(1), SUB_MENU);
  EXPECT_EQ(rec(1)->vs.room, 0);
  EXPECT_FALSE(host.chan(1)->flags & (CHF_INGAME | CHF_VERSUS));
  EXPECT_TRUE(screen(1).contains("Your choice (I, P, S or X; Enter plays):")) << screen(1).dump();
  EXPECT_TRUE(screen(0).contains("Waiting for a second player")) << screen(0).dump();
  EXPECT_EQ(room().nseat, 1);
}

TEST_F(VrsTest, AFullRoomStartsAndTheNextCallerGetsANewRoom) {
  for (int c = 0; c < VS_SEATS; ++c) join(c);
  EXPECT_EQ(room().state, VR_PLAY);
  join(6);
  EXPECT_EQ(sub(6), SUB_ROOM);
  EXPECT_NE(rec(6)->vs.room, rec(0)->vs.room);
  EXPECT_EQ(vsbsy, 2);
}

// ---- the game's rules -----------------------------------------------------

// The same without a fixed seed: each game its own seed, the same for
// everyone in the room.
class VrsOwnSeed : public VrsTest {
 protected:
  VrsOwnSeed() { options = {{OPN_VSSEED, ""}}; }
};

TEST_F(VrsTest, EveryoneInTheRoomGetsTheSamePieces) {
  start_room(3);
  std::vector<uint16_t> seen[3];
  for (int n = 0; n < 6; ++n) {
    for (int c = 0; c < 3; ++c) {
      until_live({c});
      seen[c].push_back(rec(c)->cur.mask);
      seen[c].push_back(static_cast<uint16_t>(rec(c)->cur.color));
      drop(c);
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_EQ(room().seed, 4242u);
}

TEST_F(VrsOwnSeed, EveryoneInTheRoomGetsTheSamePiecesFromTheGamesOwnSeed) {
  start_room(2);
  EXPECT_NE(room().seed, 4242u);
  for (int n = 0; n < 6; ++n) {
    until_live({0, 1});
    EXPECT_EQ(rec(0)->cur.mask, rec(1)->cur.mask) << n;
    EXPECT_EQ(rec(0)->nxt.color, rec(1)->nxt.color) << n;
    drop(0);
    drop(1);
  }
}

TEST_F(VrsTest, TheFixedSeedDealsTheSameFirstPiecesInEveryGame) {
  start_room(2);
  const pilpce first = rec(0)->cur, second = rec(0)->nxt;
  host.hangup(1);
  passes(VS_OVERMS / RT_PASSMS + 2);
  join(1);
  host.type(0, "\r");
  host.type(1, "\r");
  until_live({0, 1});
  EXPECT_EQ(room().games, 2);
  EXPECT_EQ(rec(1)->cur.mask, first.mask);
  EXPECT_EQ(rec(1)->cur.color, first.color);
  EXPECT_EQ(rec(1)->nxt.mask, second.mask);
}

TEST_F(VrsTest, TheGarbageTable) {
  const int sends[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 6}, {9, 6}};
  for (const auto &s : sends) EXPECT_EQ(pilvgs(s[0]), s[1]) << s[0] << " rows cleared";
}

TEST_F(VrsTest, ADoubleSendsOneRowWithOneHoleIntoTheOtherWellAtItsNextLanding) {
  start_room(2);
  fill_row(0, 20, {0, 1});
  fill_row(0, 21, {0, 1});
  swap_piece(0, kSquare, -1);
  drop(0);
  EXPECT_EQ(rec(0)->lines, 2);
  EXPECT_EQ(pilvwt(rec(1)), 1) << "one row waits for the other player";
  EXPECT_EQ(hole_of(1, BRDROWS - 1), -1) << "nothing rises before their landing";
  EXPECT_EQ(screen(1).text(PNL_CLSROW, PNL_CNTCOL, PNL_CNTCOL + PNL_CNTW - 1).find('1'), 5u)
      << "the panel shows what waits\n" << screen(1).dump();

  until_live({1});
  drop(1);
  const int hole = hole_of(1, BRDROWS - 1);
  ASSERT_GE(hole, 0) << "the bottom row is garbage with one hole";
  EXPECT_EQ(hole_of(1, BRDROWS - 2), -1) << "one row only";
  EXPECT_EQ(pilvwt(rec(1)), 0);
  // On the caller's screen: nine blocks and the hole on the bottom row.
  const Screen &s = screen(1);
  for (int x = 0; x < BRDCOLS; ++x) {
    const int col = SCR_BRDCOL + SCR_CELLW * x, row = SCR_BRDROW + BRDROWS - 1;
    EXPECT_EQ(s.cell(row, col).ch, x == hole ? U' ' : kFullBlock) << "column " << x << "\n" << s.dump();
  }
  EXPECT_EQ(screen(1).text(PNL_CLSROW, PNL_CNTCOL, PNL_CNTCOL + PNL_CNTW - 1).find('0'), 5u)
      << screen(1).dump();
}

TEST_F(VrsTest, RowsClearedFirstCancelRowsWaitingAndOnlyTheRestIsSent) {
  struct Case {
    const char *what;
    int waiting;  // rows waiting for the clearing player
    int cleared;  // rows their landing clears
    int left;     // rows still waiting afterwards (before the rise)
    int sent;     // rows the other player gets
  };
  const Case cases[] = {
      {"a single cancels one", 1, 1, 0, 0},
      {"a double cancels two of three", 3, 2, 1, 0},
      {"a triple cancels one, the two left send one", 1, 3, 0, 1},
      {"a double with nothing waiting sends one", 0, 2, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_room(2);
    if (c.waiting > 0) pilvad(rec(0), &room(), c.waiting, 1);
    for (int y = BRDROWS - c.cleared; y < BRDROWS; ++y) fill_row(0, y, {0});
    swap_piece(0, 0x8888, 0);  // the straight, upright, in box column 0
    rec(0)->vs.clr = 0;
    host.type(0, " ");
    // The rows: the landing's row phase up to its end, the rise not begun.
    for (int i = 0; i < 40 && (rec(0)->gflags & (GF_CHKROW | GF_COLLAPSE)); ++i) host.drain(0);
    EXPECT_EQ(rec(0)->lines, c.cleared);
    EXPECT_EQ(rec(0)->vs.rise, c.left) << "what is left rises";
    EXPECT_EQ(pilvwt(rec(1)), c.sent);
    for (int k = 0; k < 2; ++k) host.hangup(k);
  }
}

TEST_F(VrsTest, RowsOfOneAttackShareTheirHoleAndTheNextAttackMovesIt) {
  start_room(2);
  pilvad(rec(1), &room(), 2, 0);
  pilvad(rec(1), &room(), 3, 0);
  pilvad(rec(1), &room(), 1, 0);
  ASSERT_EQ(rec(1)->vs.natk, 3);
  EXPECT_NE(rec(1)->vs.atk[0].hole, rec(1)->vs.atk[1].hole);
  EXPECT_NE(rec(1)->vs.atk[1].hole, rec(1)->vs.atk[2].hole);
  const int h0 = rec(1)->vs.atk[0].hole, h1 = rec(1)->vs.atk[1].hole, h2 = rec(1)->vs.atk[2].hole;
  drop(1);
  // From the top of the rising rows: the oldest attack's two, the next
  // three, the newest one at the bottom.
  const int want[] = {h0, h0, h1, h1, h1, h2};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(hole_of(1, BRDROWS - 6 + k), want[k]) << "row " << k;
  EXPECT_EQ(hole_of(1, BRDROWS - 7), -1);
}

TEST_F(VrsTest, AttacksGoRoundThePlayersStillInAndNoneIsLostWhenItsTargetGoesOut) {
  start_room(3);
  auto double_by = [&](int chan) {
    fill_row(chan, 20, {0, 1});
    fill_row(chan, 21, {0, 1});
    swap_piece(chan, kSquare, -1);
    drop(chan);
  };
  double_by(0);
  EXPECT_EQ(pilvwt(rec(1)), 1) << "the first attack goes to the next seat";
  EXPECT_EQ(pilvwt(rec(2)), 0);
  until_live({0});
  double_by(0);
  EXPECT_EQ(pilvwt(rec(2)), 1) << "the next to the one after";
  // P2 goes (a hang-up): what waited for them goes on to P3, not back to P1.
  host.hangup(1);
  EXPECT_EQ(pilvwt(rec(2)), 2);
  EXPECT_EQ(pilvwt(rec(0)), 0);
  EXPECT_EQ(room().state, VR_PLAY) << "two are still in";
}

// ---- the pictures ---------------------------------------------------------

TEST_F(VrsTest, TheOthersWellsShowLeftOfTheWellWithOnlyTheCellsThatChange) {
  start_room(2);
  // Nothing of P2's well has settled: P1's picture of it is empty.
  Screen &s = screen(0);
  EXPECT_NE(s.text(VS_SLTY, VS_SLTX, VS_SLTX + VS_SLTW - 1).find(">P2"), std::string::npos)
      << "the name line, the next target marked\n" << s.dump();
  for (int r = 0; r < VS_PICH; ++r) EXPECT_EQ(trim(s.text(kPicRow + r, kPicCol, kPicCol + 9)), "") << s.dump();

  // P2's well gets cells: the picture follows once P2's piece has settled.
  fill_row(1, 21, {3});
  fill_row(1, 20, {3, 4, 5, 6, 7, 8, 9});
  swap_piece(1, kBar, 6);  // will land on row 19, columns 6-9 ... in the air over row 20
  out(0);
  drop(1);
  host.settle();
  const std::string bytes = out(0);
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
  EXPECT_LT(bytes.size(), 120u) << "only the changed cells";
  for (int i = 0; i < VS_PICH; ++i) {
    for (int j = 0; j < BRDCOLS; ++j) {
      const pilrec *op = rec(1);
      const bool up = op->board[2 * i][j] != CELL_EMPTY, low = op->board[2 * i + 1][j] != CELL_EMPTY;
      const char32_t want = up && low ? kFullBlock : up ? kUpperHalf : low ? kLowerHalf : U' ';
      EXPECT_EQ(s.cell(kPicRow + i, kPicCol + j).ch, want) << i << "," << j << "\n" << s.dump();
    }
  }
}

TEST_F(VrsTest, ARoomOfSixShowsFiveOpponents) {
  start_room(VS_SEATS);
  const Screen &s = screen(2);
  for (const char *other : {"P1", "P2", "P4", "P5", "P6"})
    EXPECT_TRUE(s.contains(other)) << other << "\n" << s.dump();
  EXPECT_FALSE(s.text(1, 1, 40).find("P3") != std::string::npos) << "not the player's own";
  EXPECT_EQ(trim(s.text(VS_SLTY + VS_SLTH, VS_SLTX + 2 * VS_SLTW, 40)), "") << "the sixth slot is empty";
}

TEST_F(VrsTest, APictureWaitsUntilTheWatchersOutputHasDrained) {
  start_room(2);
  fill_row(1, 21, {3});
  swap_piece(1, kSquare, 2);
  host.deliver();
  out(0);
  // P1's own output stays queued: the news for P1 waits, P2 plays on.
  host.type(0, "4");
  ASSERT_GT(host.pending(0), 0);
  host.type(1, " ");
  for (int i = 0; i < 20; ++i) {
    host.drain(1);
    host.deliver();
  }
  ASSERT_TRUE(rec(0)->vs.flags & VF_LOOK) << "the news for P1 is on its way";
  EXPECT_EQ(out(0).find("\xDC"), std::string::npos) << "nothing of the picture yet";
  host.settle();
  EXPECT_NE(out(0).find("\xDC"), std::string::npos) << "the picture, once drained";
}

// ---- the end ----------------------------------------------------------------

TEST_F(VrsTest, PlayersWhoseWellsFillAreOutAndTheLastOneInWins) {
  start_room(3);
  auto top_out = [&](int chan) {
    until_live({chan});
    rec(chan)->board[0][9] = CELLVAL(2);  // the next spawn finds the top row taken
    swap_piece(chan, kSquare, 0);
    drop(chan);
  };
  top_out(0);
  EXPECT_EQ(rec(0)->vs.place, 3);
  EXPECT_TRUE(screen(0).contains("O U T")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("place 3")) << screen(0).dump();
  EXPECT_EQ(room().state, VR_PLAY) << "the others play on";
  EXPECT_NE(screen(1).text(VS_SLTY, VS_SLTX, VS_SLTX + VS_SLTW - 1).find("OUT"), std::string::npos)
      << "the others see P1 out\n" << screen(1).dump();
  host.type(0, "4");  // an out player's key does nothing
  host.settle();
  EXPECT_EQ(sub(0), SUB_PLAYING);

  top_out(1);
  EXPECT_EQ(rec(1)->vs.place, 2);
  EXPECT_EQ(room().state, VR_OVER);
  EXPECT_EQ(rec(2)->vs.place, 1);
  EXPECT_TRUE(screen(2).contains("Y O U   W I N")) << screen(2).dump();

  // A moment later everyone is back in the room, the places shown.
  passes(VS_OVERMS / RT_PASSMS + 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(sub(c), SUB_ROOM) << c;
    const Screen &s = screen(c);
    EXPECT_NE(s.row_text(VS_RESROW + 1).find("1.  P3  -- the last one in: the winner!"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(VS_RESROW + 2).find("2.  P2"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(VS_RESROW + 3).find("3.  P1"), std::string::npos) << s.dump();
  }
  EXPECT_EQ(room().state, VR_GATHER);
  EXPECT_GE(room().count, 0) << "the countdown to the next game runs";
  // The game is counted in the table at once; the file waits until each
  // player leaves the room, so that no data-file write holds the module
  // lock while rooms play.
  EXPECT_STREQ(vrtop->top[0].uid, "P3");
  EXPECT_EQ(vrtop->top[0].wins, 1);
  EXPECT_EQ(vrtop->top[0].games, 1);
  EXPECT_EQ(room().seat[0].games, 1);
  for (const char *p : {"P1", "P2", "P3"}) EXPECT_EQ(stored(p).games, 0) << p;

  // Everyone presses Enter: the next game, same room.
  for (int c = 0; c < 3; ++c) host.type(c, "\r");
  host.settle();
  EXPECT_EQ(room().games, 2);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(sub(c), SUB_PLAYING) << c;

  // P1 hangs up in the middle of it: both games are theirs in the file,
  // lost; P2 and P3, still in, are not written yet.
  host.hangup(0);
  const pilvrp p1 = stored("P1");
  EXPECT_EQ(p1.games, 2);
  EXPECT_EQ(p1.wins, 0);
  EXPECT_EQ(stored("P3").games, 0);
  // P3 quits: their win of the first game and the loss of this one.
  until_live({2});
  host.type(2, "q");
  host.settle();
  const pilvrp p3 = stored("P3");
  EXPECT_EQ(p3.games, 2);
  EXPECT_EQ(p3.wins, 1);
  // P2, the last one in, wins the second game; written when they go.
  passes(VS_OVERMS / RT_PASSMS + 2);
  host.hangup(1);
  const pilvrp p2 = stored("P2");
  EXPECT_EQ(p2.games, 2);
  EXPECT_EQ(p2.wins, 1);
}

TEST_F(VrsTest, AHangUpOrAQuitInTheMiddleOfAGameIsOutAtOnce) {
  for (const char *how : {"hang-up", "quit"}) {
    SCOPED_TRACE(how);
    start_room(2);
    if (std::string(how) == "quit") {
      host.type(1, "q");
      host.settle();
      EXPECT_EQ(sub(1), SUB_MENU);
    } else {
      host.hangup(1);
    }
    EXPECT_EQ(room().state, VR_OVER);
    EXPECT_EQ(rec(0)->vs.place, 1);
    passes(VS_OVERMS / RT_PASSMS + 2);
    EXPECT_EQ(sub(0), SUB_ROOM);
    EXPECT_TRUE(screen(0).contains("1.  P1  -- the last one in")) << screen(0).dump();
    EXPECT_TRUE(screen(0).contains("2.  P2")) << screen(0).dump();
    EXPECT_EQ(room().nseat, 1) << "the one who went has no seat any more";
    host.hangup(0);
    if (std::string(how) == "quit") host.hangup(1);
  }
  EXPECT_EQ(stored("P1").wins, 2);
  EXPECT_EQ(stored("P2").games, 2);
}

class VrsStall : public VrsTest {
 protected:
  VrsStall() { options = {{OPN_VSSTALL, "2"}}; }
};

TEST_F(VrsStall, AStalledLineIsOutAndNeverHoldsTheOthersBack) {
  start_room(2);
  // P2's line stands still: nothing typed, nothing sent drains.  P1 plays
  // on (its well emptied between pieces, so that it never fills).
  const int32_t before = rec(0)->pieces;
  for (int i = 0; i < 2 * 1000 / RT_PASSMS + 4 && room().state == VR_PLAY; ++i) {
    host.deliver();
    host.drain(0);
    host.deliver();
    const uint32_t f = rec(0)->gflags;
    if ((f & GF_LIVE) && !(f & GF_BUSY)) host.type(0, " ");
    if (!(rec(0)->gflags & GF_LIVE)) clear_well(0);
    pilrti();
  }
  EXPECT_GT(rec(0)->pieces, before) << "P1 was never held back";
  EXPECT_EQ(room().state, VR_OVER);
  EXPECT_EQ(rec(1)->vs.place, 2);
  EXPECT_EQ(rec(0)->vs.place, 1);
  host.settle();
  EXPECT_TRUE(screen(1).contains("O U T")) << "P2 sees it once the line moves\n" << screen(1).dump();
}

TEST_F(VrsTest, WListsTheBestPlayersAndTheCallersOwnWins) {
  enter(0, kP[0]);
  host.line(0, "W");
  EXPECT_TRUE(screen(0).contains("Nobody has finished a versus game yet")) << screen(0).dump();
  host.line(0, "V");
  join(1);
  host.type(0, "\r");
  host.type(1, "\r");
  host.settle();
  ASSERT_EQ(room().state, VR_PLAY);
  host.hangup(1);
  passes(VS_OVERMS / RT_PASSMS + 2);
  host.type(0, "q");
  host.settle();
  host.line(0, "W");
  EXPECT_TRUE(screen(0).contains("The best versus players of Pilo")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("You have won 1 of the 1 versus games")) << screen(0).dump();
}

// ---- the settings -----------------------------------------------------------

// The options of TRENKO.MCV: empty takes the default, a number in range
// is taken, and one past its bounds stops the start with the option named.
struct VrsOptionCase {
  const char *what;
  int option;
  const char *value;
  const int *got;     // what the module took, when it starts
  long want;
  const char *fatal;  // else: what the stop says
};

class VrsOptions : public HostTest, public ::testing::WithParamInterface<VrsOptionCase> {
 protected:
  VrsOptions() { load_at_start = false; }
};

TEST_P(VrsOptions, EachTakesItsDefaultItsValueOrStopsTheStartPastItsBounds) {
  const VrsOptionCase &c = GetParam();
  set_option(c.option, c.value);
  load();
  if (c.fatal) {
    ASSERT_TRUE(host.fatal());
    EXPECT_NE(host.fatal()->find(c.fatal), std::string::npos) << *host.fatal();
    return;
  }
  ASSERT_FALSE(host.fatal()) << *host.fatal();
  EXPECT_EQ(*c.got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VrsOptions,
    ::testing::Values(
        VrsOptionCase{"RoomsEmpty", OPN_VSROOMS, "", &vsnrm, VS_ROOMSDEF, nullptr},
        VrsOptionCase{"RoomsOne", OPN_VSROOMS, "1", &vsnrm, 1, nullptr},
        VrsOptionCase{"RoomsMost", OPN_VSROOMS, "4096", &vsnrm, 4096, nullptr},
        VrsOptionCase{"RoomsPast", OPN_VSROOMS, "4097", nullptr, 0, "option 9 is '4097', not a number in 1..4096"},
        VrsOptionCase{"SizeEmpty", OPN_VSSIZE, "", &vssiz, VS_SEATS, nullptr},
        VrsOptionCase{"SizeTwo", OPN_VSSIZE, "2", &vssiz, 2, nullptr},
        VrsOptionCase{"SizeOne", OPN_VSSIZE, "1", nullptr, 0, "option 10 is '1', not a number in 2..6"},
        VrsOptionCase{"SizeSeven", OPN_VSSIZE, "7", nullptr, 0, "option 10 is '7', not a number in 2..6"},
        VrsOptionCase{"WaitEmpty", OPN_VSWAIT, "", &vswtp, VS_WAITDEF * 1000 / RT_PASSMS, nullptr},
        VrsOptionCase{"WaitPast", OPN_VSWAIT, "601", nullptr, 0, "option 11 is '601', not a number in 1..600"},
        VrsOptionCase{"SeedZero", OPN_VSSEED, "0", nullptr, 0, "option 12 is '0', not a number in 1..2147483647"},
        VrsOptionCase{"StallShort", OPN_VSSTALL, "1", nullptr, 0, "option 13 is '1', not a number in 2..600"},
        VrsOptionCase{"LevelPast", OPN_VSLEVEL, "3601", nullptr, 0, "option 14 is '3601', not a number in 5..3600"}),
    [](const ::testing::TestParamInfo<VrsOptionCase> &i) { return std::string(i.param.what); });

class VrsOneRoomOfTwo : public VrsTest {
 protected:
  VrsOneRoomOfTwo() { options = {{OPN_VSROOMS, "1"}, {OPN_VSSIZE, "2"}}; }
};

TEST_F(VrsOneRoomOfTwo, TheSecondFillsTheRoomAndAThirdFindsEveryRoomTaken) {
  join(0);
  join(1);
  EXPECT_EQ(room().state, VR_PLAY) << "two fill a room of two";
  enter(2, kP[2]);
  host.line(2, "V");
  EXPECT_EQ(sub(2), SUB_MENU);
  EXPECT_EQ(rec(2)->vs.room, 0);
  EXPECT_TRUE(screen(2).contains("Every versus room is taken")) << screen(2).dump();
  host.hangup(0);
  host.hangup(1);
  EXPECT_EQ(vsbsy, 0);
  host.line(2, "V");
  EXPECT_EQ(sub(2), SUB_ROOM) << "the room is free again";
}

}  // namespace
}  // namespace pilo::test
