// game_fixture.h -- the real pilohost with the game module, a temporary
// data folder and telnet callers who log in, play by scripted keys and
// read the high-score list, for the end-to-end tests of the game.
#ifndef PILO_TESTS_E2E_GAME_FIXTURE_H
#define PILO_TESTS_E2E_GAME_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/play_keys.h"
#include "tests/e2e/play_screen.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/telnet_client.h"

namespace pilo::e2e {

inline constexpr const char *kPassword = "sesame42";
inline constexpr const char *kMenu = "Your choice (I, P, S or X; Enter plays):";
inline constexpr int kMaxPieces = 200;  // a game of drops ends long before this

inline constexpr const char *kKeyPrompt = "Press any key for the menu.";

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(TRENKO_DIR) / "trenko.so")) GTEST_SKIP() << "no game module built";
    data_ = tmp_.path() / "var";
  }

  void start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--module", TRENKO_DIR});
    server_ = std::make_unique<ServerProcess>(data_, extra);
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
    EXPECT_TRUE(c->wait_text(kMenu)) << c->screen().dump();
    return c;
  }

  // Starts a game at level 0 and waits for the frame and the first piece.
  static void begin_game(Caller &c) {
    c.line("P 0");
    ASSERT_TRUE(c.wait_for([&] {
      return c.screen().contains("NEXT") && c.screen().cell(kFrameBottom, kFrameLeft).ch ==
                                                test::kUpperHalf && !blocks(c).empty();
    })) << c.screen().dump();
  }

  // Drops one piece (play_keys.h): the pieces counter moves on, or the
  // game ends.
  static void drop(Caller &c, bool fresh = false) {
    ASSERT_TRUE(e2e::drop(c, fresh)) << c.screen().dump();
  }

  // Drops pieces until the game is over; returns the final score, without
  // its leading zeros.  With back_to_menu a key then takes the caller back
  // to the menu; without, the game-over screen stays.  The piece in play
  // has just come in (the game's start or a drop has just returned).
  static std::string play_to_the_end(Caller &c, bool back_to_menu = true) {
    for (int i = 0; i < kMaxPieces && !game_over(c); ++i) {
      drop(c, true);
      if (::testing::Test::HasFatalFailure()) return "";
    }
    EXPECT_TRUE(game_over(c)) << c.screen().dump();
    std::string score = panel(c, kScoreRow);
    if (back_to_menu) to_menu(c);
    size_t nz = score.find_first_not_of('0');
    return nz == std::string::npos ? "0" : score.substr(nz);
  }

  // From the game-over screen back to the menu: the game takes no key
  // until it asks for one (a second after its text), then any key.
  static void to_menu(Caller &c) {
    ASSERT_TRUE(c.wait_text(kKeyPrompt)) << c.screen().dump();
    c.type("\r");
    EXPECT_TRUE(c.wait_text(kMenu)) << c.screen().dump();
  }

  // The high-score list as a caller's S shows it holds a line with the
  // score and the user-id.
  static bool listed(Caller &c, const std::string &score, const std::string &user) {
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

  // Waits (up to 10 s) for the host's console to show the text.
  bool logged(const std::string &text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempFolder tmp_;
  std::filesystem::path data_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_GAME_FIXTURE_H
