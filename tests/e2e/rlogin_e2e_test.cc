// End-to-end tests of the RLogin way in: the real pilohost with the game,
// peers named in a config file, and test peers that send the handshake
// as BBS software does -- in the standard order and with the secret
// first -- then play as the BBS's caller.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"

namespace pilo::e2e {
namespace {

using namespace std::string_literals;

constexpr const char *kPeers =
    "rlogin-peer = 127.0.0.1 ALPHA alpha-secret-1\n"
    "rlogin-peer = 127.0.0.3/32 BETA beta-secret-2 order=secret-first\n"
    "rlogin-peer = 127.0.0.4 GAMMA gamma-secret-3\n";

class RloginE2E : public GameFixture {
 protected:
  void start_rlogin(std::vector<std::string> extra = {}) {
    const std::filesystem::path conf = tmp_.path() / "pilo.conf";
    std::ofstream(conf) << kPeers;
    extra.insert(extra.end(), {"--config", conf.string(), "--rlogin-port", "-1"});
    start(extra);
    ASSERT_GT(server_->rlogin_port(), 0) << server_->log();
  }

  // A peer's connection from source with the handshake's bytes sent; it
  // answers the host's window request with cols x rows.
  std::unique_ptr<RawClient> peer(const std::string &source, const std::string &handshake,
                                  int cols = 80, int rows = 25) {
    auto c = std::make_unique<RawClient>(connect_from(source, server_->rlogin_port()), false, cols,
                                         rows);
    RawClient *raw = c.get();
    c->on_urgent = [raw, cols, rows] {
      const char size[] = {'\xFF',
                           '\xFF',
                           's',
                           's',
                           static_cast<char>(rows >> 8),
                           static_cast<char>(rows & 0xFF),
                           static_cast<char>(cols >> 8),
                           static_cast<char>(cols & 0xFF),
                           0,
                           0,
                           0,
                           0};
      raw->send_raw(std::string_view(size, sizeof size));
    };
    c->send_raw(handshake);
    return c;
  }

  // The handshake: the empty field, then three fields.
  static std::string fields(const std::string &a, const std::string &b,
                            const std::string &term = "ansi-bbs/38400") {
    return "\0"s + a + "\0"s + b + "\0"s + term + "\0"s;
  }

  // Plays a game to the end at the game's menu; the score.
  std::string play(RawClient &c) {
    begin_game(c);
    return play_to_the_end(c);
  }
};

// Each line of the high-score list the caller's S shows.
bool listed_both(Caller &c, const std::vector<std::pair<std::string, std::string>> &want) {
  c.line("S");
  return c.wait_for([&] {
    for (const auto &[score, user] : want) {
      bool found = false;
      for (int r = 1; r <= c.screen().rows() && !found; ++r) {
        std::string t = c.screen().row_text(r);
        found = t.find(" " + score + " ") != std::string::npos &&
                t.find(" " + user) != std::string::npos;
      }
      if (!found) return false;
    }
    return true;
  });
}

TEST_F(RloginE2E, PeersInBothFieldOrdersPlayAndTheirSameNamedUsersStayApart) {
  start_rlogin();
  // ALPHA sends the standard order: the user's name, then the secret.
  auto a = peer("127.0.0.1", fields("joe", "alpha-secret-1"));
  ASSERT_TRUE(a->wait_text(kMenu)) << a->screen().dump() << server_->log();
  EXPECT_EQ(a->data().substr(0, 1), "\0"s);         // the acknowledgement first
  EXPECT_GE(a->urgent(), 1);                        // the window-size request
  EXPECT_FALSE(a->screen().contains("Terminal:"));  // no prompt: straight into the game
  std::string score_a = play(*a);
  ASSERT_FALSE(HasFatalFailure());
  // Leaving the game ends the connection: back to the caller's own BBS.
  a->line("X");
  EXPECT_TRUE(a->wait_closed()) << a->screen().dump();

  // BETA sends the secret first, and has a user of the same name.
  auto b = peer("127.0.0.3", fields("beta-secret-2", "joe"));
  ASSERT_TRUE(b->wait_text(kMenu)) << b->screen().dump() << server_->log();
  std::string score_b = play(*b);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(listed_both(*b, {{score_a, "ALPHA:joe"}, {score_b, "BETA:joe"}}))
      << b->screen().dump();

  const std::string log = server_->log();
  for (const char *entry : {"NEW ACCOUNT  \"ALPHA:joe\" for rlogin peer ALPHA",
                            "NEW ACCOUNT  \"BETA:joe\" for rlogin peer BETA", "via rlogin ALPHA)",
                            "via rlogin BETA)", "80x25 (window size)", "terminal \"ansi-bbs\""})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
  for (const char *secret : {"alpha-secret-1", "beta-secret-2"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // A peer's account has no password: it cannot log in over telnet.
  TelnetClient t(server_->port());
  ASSERT_TRUE(t.wait_text("User-ID:"));
  t.line("ALPHA:joe");
  ASSERT_TRUE(t.wait_text("Password:"));
  t.line("");
  EXPECT_TRUE(logged("LOGIN FAILED  user-id \"ALPHA:joe\"")) << server_->log();
}

TEST_F(RloginE2E, UnknownPeersWrongSecretsAndBadHandshakesAreRefusedAndAudited) {
  start_rlogin();
  struct Case {
    const char *what;       // the row's name
    std::string source;     // the peer's address
    std::string handshake;  // what it sends
    const char *notice;     // what its caller sees
    const char *audit;      // the audit entry's reason
  };
  const std::string long_field(65, 'x');
  const Case cases[] = {
      {"unknown address", "127.0.0.2", fields("joe", "alpha-secret-1"), "Access denied.",
       "from \"127.0.0.2\": no peer at that address"},
      {"wrong secret", "127.0.0.1", fields("joe", "not-the-secret"), "Access denied.",
       "from \"127.0.0.1\": peer ALPHA: wrong secret"},
      {"secret-first peer in standard order", "127.0.0.3", fields("joe", "beta-secret-2"),
       "Access denied.", "from \"127.0.0.3\": peer BETA: wrong secret"},
      {"field past 64 bytes", "127.0.0.1", fields(long_field, "alpha-secret-1"),
       "Not an RLogin handshake.", "from \"127.0.0.1\": a handshake field longer than 64 bytes"},
      {"first field not empty", "127.0.0.1", "x" + fields("joe", "alpha-secret-1"),
       "Not an RLogin handshake.",
       "from \"127.0.0.1\": the handshake does not begin with an empty field"},
      {"user-id past 29 characters", "127.0.0.1",
       fields("abcdefghijklmnopqrstuvwx", "alpha-secret-1"), "Your user name cannot be used",
       "from \"127.0.0.1\": peer ALPHA: user name \"abcdefghijklmnopqrstuvwx\" "
       "makes no user-id"},
      {"name with a colon", "127.0.0.1", fields("jo:e", "alpha-secret-1"),
       "Your user name cannot be used",
       "from \"127.0.0.1\": peer ALPHA: user name \"jo:e\" makes no user-id"},
      {"handshake never finished", "127.0.0.1", "\0joe\0"s, "Not an RLogin handshake.",
       "from \"127.0.0.1\": no whole handshake within 5 s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto p = peer(c.source, c.handshake);
    EXPECT_TRUE(p->wait_closed()) << p->screen().dump();
    EXPECT_TRUE(p->screen().contains(c.notice)) << p->screen().dump();
    EXPECT_EQ(p->data().find("\0"s), std::string::npos);  // no acknowledgement
    EXPECT_TRUE(logged(std::string("RLOGIN REFUSED  ") + c.audit)) << server_->log();
  }
  EXPECT_EQ(server_->log().find("not-the-secret"), std::string::npos);
  EXPECT_EQ(server_->log().find("alpha-secret-1"), std::string::npos);
}

TEST_F(RloginE2E, WrongSecretsAreSlowedButTheRightOneIsServedAtOnce) {
  start_rlogin({"--fail-limit", "2"});
  for (int i = 0; i < 2; ++i) {
    auto p = peer("127.0.0.4", fields("amy", "wrong-secret-" + std::to_string(i)));
    EXPECT_TRUE(p->wait_closed()) << p->screen().dump();
  }
  EXPECT_TRUE(logged("LOGINS SLOWED  address \"127.0.0.4\"")) << server_->log();
  // Past the limit a wrong secret's answer waits; six at once take the
  // address's count far past it (the next wait is a minute).
  std::vector<std::unique_ptr<RawClient>> wrong;
  for (int i = 0; i < 6; ++i)
    wrong.push_back(peer("127.0.0.4", fields("amy", "guess-" + std::to_string(i))));
  for (auto &w : wrong) EXPECT_TRUE(w->wait_closed()) << w->screen().dump();
  // The right secret is compared at once and let in at once.
  auto p = peer("127.0.0.4", fields("amy", "gamma-secret-3"));
  EXPECT_TRUE(p->wait_text(kMenu)) << p->screen().dump() << server_->log();
}

}  // namespace
}  // namespace pilo::e2e
