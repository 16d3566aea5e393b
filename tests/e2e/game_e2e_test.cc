// End-to-end tests of pilohost with the game module: real callers log in
// over telnet, play to game over with scripted keys, and read the
// high-score list; the screens are what libvterm paints from the wire.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>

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

TEST_F(GameE2E, AfterAGameTheMenuStartsAtTheTopOfAnXtermLikeScreen) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto a = player("alice");  // xterm-like: its erase-screen leaves the cursor
  begin_game(*a);
  play_to_the_end(*a);
  ASSERT_FALSE(HasFatalFailure());
  int menu_row = 0;
  for (int r = 24; r >= 1; --r)
    if (a->screen().row_text(r).find("P play") != std::string::npos) menu_row = r;
  EXPECT_EQ(menu_row, 2) << a->screen().dump();  // below the message's blank first line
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
