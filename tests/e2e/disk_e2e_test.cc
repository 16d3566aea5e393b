// End-to-end tests of a high score the real pilohost cannot write: once a
// caller is at the game's menu, every file write of the host fails (a
// file-size limit of 0 put on the running host, as a full disk would);
// the caller plays to a new high score and is told it could not be saved,
// and the web page's table has it as the game's list does.  With writes
// working again by shutdown, the score is in the table after a restart;
// with writes still failing, the table is printed on the console at
// shutdown.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <thread>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char *kUser = "alice";

struct Case {
  const char *name;
  bool writes_back;  // writes work again before the shutdown
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The body of the web page's answer to GET target, or "" without one.
std::string web_get(int port, const std::string &target) {
  RawClient http(connect_from("127.0.0.1", port));
  http.send_raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (!http.wait_closed()) return "";
  const size_t body = http.data().find("\r\n\r\n");
  return body == std::string::npos ? "" : http.data().substr(body + 4);
}

const Case kCases[] = {
    {"WritesWorkAgainBeforeShutdown", true},
    {"WritesStillFailAtShutdown", false},
};

class DiskE2E : public GameFixture, public ::testing::WithParamInterface<Case> {
 protected:
  // The host's file writes fail (writes_fail true) or work again: its
  // soft file-size limit is 0, or what it was.
  void writes_fail(bool fail) {
    rlimit now{};
    ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, nullptr, &now), 0);
    if (fail) saved_ = now;
    rlimit want = saved_;
    if (fail) want.rlim_cur = 0;
    ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &want, nullptr), 0);
  }

  rlimit saved_{};
};

TEST_P(DiskE2E, AHighScoreTheHostCannotWriteIsToldKeptAndNotLost) {
  ASSERT_TRUE(add_user(data_, kUser, kPassword));
  start({"--http-port", "-1"});
  std::string score;
  {
    auto c = player(kUser);
    writes_fail(true);
    begin_game(*c);
    score = play_to_the_end(*c, false);
    ASSERT_NE(score, "0");
    EXPECT_TRUE(c->screen().contains("GAME OVER  --  a new high score!")) << c->screen().dump();
    EXPECT_TRUE(c->screen().contains("It could not be saved just now.")) << c->screen().dump();
    to_menu(*c);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(listed(*c, score, kUser)) << "the entry stays in the list\n" << c->screen().dump();
    const std::string table = web_get(server_->web_port(), "/api/scores");
    EXPECT_EQ(table.rfind("[{\"rank\":1,\"userid\":\"alice\",\"score\":" + score + ",", 0), 0u)
        << "the web page's table is the game's\n" << table;
    if (GetParam().writes_back) writes_fail(false);
  }
  ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  const std::string console = server_->log();
  EXPECT_NE(console.find("DATA FILE  TRENKO.DAT: update failed"), std::string::npos) << console;
  EXPECT_NE(console.find("TRENKO: HIGH SCORE NOT SAVED  " + score + " by alice, kept in memory"),
            std::string::npos)
      << console;
  const std::regex printed("TRENKO: HIGH SCORES NOT SAVED  1\\. " + score +
                           " alice [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  if (GetParam().writes_back) {
    EXPECT_NE(console.find("TRENKO: HIGH SCORES SAVED"), std::string::npos) << console;
    EXPECT_FALSE(std::regex_search(console, printed)) << console;
    start();
    auto c = player(kUser);
    EXPECT_TRUE(listed(*c, score, kUser)) << "the score survives the restart\n" << c->screen().dump();
  } else {
    EXPECT_TRUE(std::regex_search(console, printed)) << console;
  }
}

INSTANTIATE_TEST_SUITE_P(Disk, DiskE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

}  // namespace
}  // namespace pilo::e2e
