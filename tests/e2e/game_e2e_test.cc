// End-to-end tests of pilohost with the game module: real callers log in
// over telnet, play to game over with scripted keys, and read the
// high-score list; the screens are what libvterm paints from the wire.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <thread>

#include "tests/e2e/server_process.h"
#include "tests/e2e/play_screen.h"
#include "tests/e2e/telnet_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using test::kFullBlock;

constexpr const char *kPassword = "sesame42";
constexpr int kMaxPieces = 200;  // a game of drops ends long before this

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

bool game_over(TelnetClient &c) { return c.screen().contains("Press any key for the menu."); }

class GameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(TRENKO_DIR) / "trenko.so")) GTEST_SKIP() << "no game module built";
    data_ = tmp_.path() / "var";
  }

  void start() {
    server_ = std::make_unique<ServerProcess>(data_, std::vector<std::string>{"--module", TRENKO_DIR});
    ASSERT_TRUE(server_->started()) << server_->log();
    // The game takes callers once its first kick has started its timer.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->log().find("THREAD STARTED") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(server_->log().find("THREAD STARTED"), std::string::npos) << server_->log();
  }

  // A caller logged in and at the game's title screen.
  std::unique_ptr<TelnetClient> player(const std::string &user) {
    auto c = std::make_unique<TelnetClient>(server_->port());
    EXPECT_TRUE(c->wait_text("User-ID:"));
    c->line(user);
    EXPECT_TRUE(c->wait_text("Password:"));
    c->line(kPassword);
    EXPECT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
    EXPECT_TRUE(c->wait_text("Your choice (I, P, S or X; Enter plays):")) << c->screen().dump();
    return c;
  }

  // Starts a game at level 0 and waits for the frame and the first piece.
  static void begin_game(TelnetClient &c) {
    c.line("P 0");
    ASSERT_TRUE(c.wait_for([&] {
      return c.screen().contains("NEXT") && c.screen().cell(kFrameBottom, kFrameLeft).ch ==
                                                test::kUpperHalf && !blocks(c).empty();
    })) << c.screen().dump();
  }

  // Drops one piece: space, then the pieces counter moves on (or the game
  // ends).  The game takes one key per drain of the caller's output and
  // drops a key that comes sooner, so a key that changed nothing within a
  // moment was dropped and is pressed again, as a caller would.
  static void drop(TelnetClient &c) {
    std::string before = panel(c, kPiecesRow);
    auto moved = [&] { return panel(c, kPiecesRow) != before || game_over(c); };
    for (int press = 0; press < kMaxPresses && !moved(); ++press) {
      c.type(" ");
      c.wait_for(moved, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(moved()) << c.screen().dump();
  }

  // Presses a key until the condition holds (see drop()).
  static bool press_until(TelnetClient &c, std::string_view key, const std::function<bool()> &cond) {
    for (int press = 0; press < kMaxPresses && !cond(); ++press) {
      c.type(key);
      c.wait_for(cond, std::chrono::milliseconds(500));
    }
    return cond();
  }

  // Drops pieces until the game is over; returns the final score.
  static std::string play_to_the_end(TelnetClient &c) {
    for (int i = 0; i < kMaxPieces && !game_over(c); ++i) {
      drop(c);
      if (::testing::Test::HasFatalFailure()) return "";
    }
    EXPECT_TRUE(game_over(c)) << c.screen().dump();
    std::string score = panel(c, kScoreRow);
    c.type("\r");  // any key: back to the menu
    EXPECT_TRUE(c.wait_text("Your choice (I, P, S or X; Enter plays):")) << c.screen().dump();
    size_t nz = score.find_first_not_of('0');
    return nz == std::string::npos ? "0" : score.substr(nz);
  }

  // The high-score list as a caller's S shows it holds a line with the
  // score and the user-id.
  static bool listed(TelnetClient &c, const std::string &score, const std::string &user) {
    c.line("S");
    return c.wait_for([&] {
      for (int r = 1; r <= 24; ++r) {
        std::string t = c.screen().row_text(r);
        if (t.find(" " + score + " ") != std::string::npos && t.find(user) != std::string::npos)
          return true;
      }
      return false;
    });
  }

  TempFolder tmp_;
  fs::path data_;
  std::unique_ptr<ServerProcess> server_;
  std::string score_;
};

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
    ASSERT_TRUE(c.wait_text("Your choice (I, P, S or X; Enter plays):")) << c.screen().dump();
    begin_game(c);
    score_ = play_to_the_end(c);
    ASSERT_FALSE(HasFatalFailure());
    c.line("X");
    EXPECT_TRUE(c.wait_closed()) << c.screen().dump();
  }
  ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  start();
  auto c = player("dana");
  EXPECT_TRUE(listed(*c, score_, "dana")) << c->screen().dump();
}

}  // namespace
}  // namespace pilo::e2e
