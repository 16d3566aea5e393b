// End-to-end tests of pilohost with the game module: real callers log in
// over telnet, play to game over with scripted keys, and read the
// high-score list; the screens are what libvterm paints from the wire.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "tests/e2e/game_fixture.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using GameE2E = GameFixture;
int top_row(TelnetClient &c) {
  int top = 99;
  for (auto [r, col] : blocks(c)) top = std::min(top, r);
  return top;
}

int left_col(TelnetClient &c) {
  int left = 99;
  for (auto [r, col] : blocks(c)) left = std::min(left, col);
  return left;
}

// Every cell of the caller's screen, row by row.
std::vector<test::Cell> cells(TelnetClient &c) {
  std::vector<test::Cell> v;
  for (int r = 1; r <= 24; ++r)
    for (int col = 1; col <= 80; ++col) v.push_back(c.screen().cell(r, col));
  return v;
}

// The places (row, column) where two screens' cells differ.
std::vector<std::pair<int, int>> changed(const std::vector<test::Cell> &a,
                                         const std::vector<test::Cell> &b) {
  std::vector<std::pair<int, int>> v;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg || a[i].bold != b[i].bold)
      v.push_back({static_cast<int>(i) / 80 + 1, static_cast<int>(i) % 80 + 1});
  return v;
}

TEST_F(GameE2E, AGamePlayedToTheEndShowsFramePiecesPanelAndEntersTheScores) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start();
  auto a = player("alice");
  begin_game(*a);

  // The frame at columns 41-64: bars of half blocks, sides of half blocks.
  for (int col = kFrameLeft; col <= kFrameRight; ++col) {
    EXPECT_EQ(a->screen().cell(kFrameTop, col).ch, test::kLowerHalf) << col;
    EXPECT_EQ(a->screen().cell(kFrameBottom, col).ch, test::kUpperHalf) << col;
  }
  for (int r = kBoardRow1; r <= kBoardRow2; ++r) {
    EXPECT_EQ(a->screen().cell(r, kFrameLeft).ch, test::kLeftHalf) << r;
    EXPECT_EQ(a->screen().cell(r, kFrameRight).ch, test::kRightHalf) << r;
    EXPECT_EQ(a->screen().cell(r, 41).ch, ' ') << r;
    EXPECT_EQ(a->screen().cell(r, 64).ch, ' ') << r;
  }
  // The panel at the start.
  EXPECT_EQ(panel(*a, kScoreRow), "000000000");
  EXPECT_EQ(panel(*a, kLevelRow), "0");
  EXPECT_EQ(panel(*a, kPiecesRow), "0");
  EXPECT_EQ(panel(*a, kCellsRow), "0");
  EXPECT_EQ(panel(*a, kRowsRow), "0");

  // Gravity: with no key pressed the piece comes down.
  int top = top_row(*a);
  EXPECT_TRUE(a->wait_for([&] { return top_row(*a) > top; })) << a->screen().dump();
  // 4 moves it left one cell (two columns), 6 right.
  int left = left_col(*a);
  EXPECT_TRUE(press(*a, "4", [&] { return left_col(*a) != left; })) << a->screen().dump();
  EXPECT_EQ(left_col(*a), left - 2) << a->screen().dump();
  EXPECT_TRUE(press(*a, "6", [&] { return left_col(*a) != left - 2; })) << a->screen().dump();
  EXPECT_EQ(left_col(*a), left) << a->screen().dump();
  EXPECT_TRUE(press(*a, "6", [&] { return left_col(*a) != left; })) << a->screen().dump();
  EXPECT_EQ(left_col(*a), left + 2) << a->screen().dump();

  // Three drops: the counters follow.
  for (int i = 0; i < 3; ++i) drop(*a);
  EXPECT_EQ(panel(*a, kPiecesRow), "3");
  EXPECT_NE(panel(*a, kScoreRow), "000000000");
  EXPECT_GT(std::stoi(panel(*a, kCellsRow)), 0);

  std::string score = play_to_the_end(*a);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(score, "0");

  auto b = player("bob");
  EXPECT_TRUE(listed(*b, score, "alice")) << b->screen().dump();
}

TEST_F(GameE2E, SeveralCallersPlayAtOnceEachSeeingOnlyTheirOwnGame) {
  const std::vector<std::pair<std::string, int>> plan = {{"ann", 4}, {"ben", 1}, {"cat", 2}};
  for (const auto &[user, drops] : plan) ASSERT_TRUE(add_user(data_, user, kPassword));
  start();
  std::vector<std::unique_ptr<TelnetClient>> callers;
  for (const auto &[user, drops] : plan) {
    callers.push_back(player(user));
    begin_game(*callers.back());
  }
  for (size_t i = 0; i < plan.size(); ++i)
    for (int d = 0; d < plan[i].second; ++d) drop(*callers[i]);
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(plan[i].first);
    EXPECT_EQ(panel(*callers[i], kPiecesRow), std::to_string(plan[i].second))
        << callers[i]->screen().dump();
  }
  // Ann's game over leaves the others playing.
  play_to_the_end(*callers[0]);
  for (size_t i = 1; i < callers.size(); ++i) {
    ASSERT_TRUE(callers[i]->sync());  // all the host sent them so far
    EXPECT_FALSE(game_over(*callers[i])) << callers[i]->screen().dump();
    EXPECT_TRUE(callers[i]->screen().contains("NEXT"));
  }
}

TEST_F(GameE2E, ARestartKeepsTheHighScoresAndTheAccounts) {
  start();
  std::string score;
  {
    // A caller who registers, plays a game and leaves.
    TelnetClient c(server_->port());
    ASSERT_TRUE(c.wait_text("User-ID:"));
    c.line("new");
    ASSERT_TRUE(c.wait_text("Your new user-id:"));
    c.line("dana");
    ASSERT_TRUE(c.wait_text("characters):"));
    c.line(kPassword);
    ASSERT_TRUE(c.wait_text("again:"));
    c.line(kPassword);
    ASSERT_TRUE(c.wait_text("(Y/N):"));
    c.line("y");
    ASSERT_TRUE(c.pass_terminal_prompt()) << c.screen().dump();
    ASSERT_TRUE(c.wait_text(kMenu)) << c.screen().dump();
    begin_game(c);
    score = play_to_the_end(c);
    ASSERT_FALSE(HasFatalFailure());
    c.line("X");
    EXPECT_TRUE(c.wait_closed()) << c.screen().dump();
  }
  ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  start();
  auto c = player("dana");
  EXPECT_TRUE(listed(*c, score, "dana")) << c->screen().dump();
}

TEST_F(GameE2E, AKeyThatMovesNothingLeavesTheNextKeyFree) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto a = player("alice");
  begin_game(*a);
  // The piece against the left wall, just after a gravity step: the next
  // one, whose drain would free the keys anyway, is more than a second
  // away at level 0.
  for (int left = left_col(*a); left > kBoardCol1; left = left_col(*a))
    ASSERT_TRUE(press(*a, "4", [&] { return left_col(*a) < left; })) << a->screen().dump();
  int top = top_row(*a);
  ASSERT_TRUE(a->wait_for([&] { return top_row(*a) > top; })) << a->screen().dump();
  // Into the wall: nothing moves and nothing is sent.  The next key, typed
  // once the host has dealt with that one, is taken: once the host has
  // dealt with it in turn, the piece has moved.
  a->type("4");
  ASSERT_TRUE(a->sync());
  EXPECT_EQ(left_col(*a), kBoardCol1) << a->screen().dump();
  a->type("6");
  ASSERT_TRUE(a->sync());
  EXPECT_EQ(left_col(*a), kBoardCol1 + 2) << a->screen().dump();
}

// P says the game is paused and how to go on, on row 10 left of the
// frame, and nothing else on the screen changes; P again takes the notice
// away and the screen is what it was before the pause.
TEST_F(GameE2E, APauseShowsItsNoticeBesideTheWellAndGoingOnPutsTheScreenBack) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto a = player("alice");
  begin_game(*a);
  constexpr const char *kNotice = "PAUSED  --  any key goes on";
  // Just after a gravity step: the next one is more than a second away
  // at level 0, so the screen stands still while the pause is asked for.
  int top = top_row(*a);
  ASSERT_TRUE(a->wait_for([&] { return top_row(*a) > top; })) << a->screen().dump();
  const std::vector<test::Cell> before = cells(*a);
  a->type("p");
  ASSERT_TRUE(a->wait_for([&] { return a->screen().text(10, 3, 40).find(kNotice) != std::string::npos; }))
      << a->screen().dump();
  for (auto [r, col] : changed(before, cells(*a))) {
    EXPECT_EQ(r, 10) << "(" << r << ", " << col << ")\n" << a->screen().dump();
    EXPECT_TRUE(col >= 3 && col <= 40) << "(" << r << ", " << col << ")\n" << a->screen().dump();
  }
  a->type("p");
  ASSERT_TRUE(a->wait_for([&] { return !a->screen().contains(kNotice); })) << a->screen().dump();
  EXPECT_EQ(changed(before, cells(*a)), (std::vector<std::pair<int, int>>{})) << a->screen().dump();
}

// Between two keys the game leaves the cursor where its last cell left
// it.  The host's idle warning, written wherever that was, makes the game
// forget it: the next move is drawn where the piece is -- the same
// blocks one cell further left -- not where the warning left the cursor.
TEST_F(GameE2E, AfterTheIdleWarningTheNextMoveIsDrawnWhereThePieceIs) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--idle-timeout-s", "10"});  // warned after 5 s
  auto a = player("alice");
  begin_game(*a);
  ASSERT_TRUE(a->wait_text("You have typed nothing", std::chrono::seconds(20))) << a->screen().dump();
  int warned = 0;  // the row the warning took
  for (int r = 1; r <= 24; ++r)
    if (a->screen().row_text(r).find("typed nothing") != std::string::npos) warned = r;
  auto piece = [&] {  // the blocks, the warning's row left out
    std::set<std::pair<int, int>> out;
    for (auto rc : blocks(*a))
      if (rc.first != warned) out.insert(rc);
    return out;
  };
  const auto before = piece();
  ASSERT_FALSE(before.empty()) << a->screen().dump();
  const int left = left_col(*a);
  ASSERT_GT(left, kBoardCol1) << a->screen().dump();
  ASSERT_TRUE(press(*a, "4", [&] { return left_col(*a) != left; })) << a->screen().dump();
  // The same blocks moved a cell left, and perhaps fallen a row meanwhile.
  std::set<std::pair<int, int>> moved, fallen;
  for (auto [r, col] : before) {
    if (r != warned) moved.insert({r, col - 2});
    if (r + 1 != warned) fallen.insert({r + 1, col - 2});
  }
  const auto after = piece();
  EXPECT_TRUE(after == moved || after == fallen) << a->screen().dump();
}

// The key the caller was still pressing as the game ended does not
// dismiss the game-over text: a key sent at once is dropped, and a second
// later the text asks for a key; that one leaves.  The score entered the
// table, so the table comes first, the caller's entry marked with '>',
// and the menu below it.
TEST_F(GameE2E, TheGameOverTextOutlastsAKeyAtOnceAndThenTheTableShowsTheEntryMarked) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto a = player("alice");
  begin_game(*a);
  const std::string score = play_to_the_end(*a, false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(score, "0");
  EXPECT_FALSE(a->screen().contains(kKeyPrompt)) << a->screen().dump();
  a->type("\r");  // at once: dropped
  ASSERT_TRUE(a->wait_text(kKeyPrompt)) << a->screen().dump();
  EXPECT_TRUE(game_over(*a)) << "the text still stands\n" << a->screen().dump();
  EXPECT_FALSE(a->screen().contains(kMenu)) << a->screen().dump();
  a->type("\r");
  ASSERT_TRUE(a->wait_text(kMenu)) << a->screen().dump();
  int marked = 0, menu = 0;
  for (int r = 1; r <= 24; ++r) {
    const std::string t = a->screen().row_text(r);
    if (t.rfind(">", 0) == 0 && t.find(" " + score + " ") != std::string::npos &&
        t.find("alice") != std::string::npos)
      marked = r;
    if (t.find(kMenu) != std::string::npos) menu = r;
  }
  EXPECT_GT(marked, 0) << a->screen().dump();
  EXPECT_GT(menu, marked) << "the menu below the table\n" << a->screen().dump();
  EXPECT_TRUE(a->screen().contains("The best games of Pilo")) << a->screen().dump();
}

TEST_F(GameE2E, AfterAGameTheMenuStartsAtTheTopOfAnXtermLikeScreen) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto a = player("alice");  // xterm-like: its erase-screen leaves the cursor
  begin_game(*a);
  play_to_the_end(*a);
  ASSERT_FALSE(HasFatalFailure());
  // The game's score is the table's first: the table comes first, then
  // the menu.
  int first_row = 0;
  for (int r = 24; r >= 1; --r)
    if (!a->screen().row_text(r).empty()) first_row = r;
  EXPECT_EQ(first_row, 2) << a->screen().dump();  // below the heading's blank first line
  EXPECT_NE(a->screen().row_text(2).find("The best games of Pilo"), std::string::npos) << a->screen().dump();
}

TEST_F(GameE2E, ACallerWhoSaidNoToColourSeesNone) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "plain", kPassword, {"--no-color"}));
  start();
  // Every cell in the terminal's own colours (bold may stay), on the
  // title and on the play screen; the other caller's title has colours.
  auto colourless = [](TelnetClient &c) {
    for (int r = 1; r <= 24; ++r)
      for (int col = 1; col <= 80; ++col) {
        test::Cell cell = c.screen().cell(r, col);
        if (cell.bg != -1 || (cell.fg != -1 && !cell.bold)) return false;
      }
    return true;
  };
  auto a = player("alice");
  EXPECT_FALSE(colourless(*a));
  auto p = player("plain");
  EXPECT_TRUE(colourless(*p)) << p->screen().dump();
  begin_game(*p);
  drop(*p);
  EXPECT_TRUE(colourless(*p)) << p->screen().dump();
  EXPECT_EQ(p->data().find("\x1b[1;31m"), std::string::npos);
}

}  // namespace
}  // namespace pilo::e2e
