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
  EXPECT_TRUE(press_until(*a, "4", [&] { return left_col(*a) == left - 2; })) << a->screen().dump();
  EXPECT_TRUE(press_until(*a, "6", [&] { return left_col(*a) == left; })) << a->screen().dump();
  EXPECT_TRUE(press_until(*a, "6", [&] { return left_col(*a) == left + 2; })) << a->screen().dump();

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
  for (auto &c : callers) c->poll_once(50);
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(plan[i].first);
    EXPECT_EQ(panel(*callers[i], kPiecesRow), std::to_string(plan[i].second))
        << callers[i]->screen().dump();
  }
  // Ann's game over leaves the others playing.
  play_to_the_end(*callers[0]);
  for (size_t i = 1; i < callers.size(); ++i) {
    callers[i]->poll_once(50);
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

}  // namespace
}  // namespace pilo::e2e
