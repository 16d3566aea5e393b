// End-to-end tests of pilohost against hostile callers: bursts and broken
// telnet, idle and slow sockets, password guessing, registration floods,
// forged audit fields.  The real binary with the tests' greeter module;
// "another address" is another loopback address (127.0.0.2, 127.0.0.3 ...).
#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/accounts/account_store.h"
#include "tests/e2e/greeter_fixture.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;

class HostileE2E : public GreeterE2E {
 protected:
  // A caller from the address, an xterm-like one unless said otherwise.
  std::unique_ptr<TelnetClient> caller(const std::string &from = "127.0.0.1",
                                       ClientOptions opts = xterm_like()) {
    opts.source = from;
    return GreeterE2E::caller(opts);
  }

  // Registers a new account through NEW; true once the host says it is made.
  static bool register_as(TelnetClient &c, const std::string &user) {
    if (!c.wait_prompt("User-ID: ")) return false;
    c.line("NEW");
    if (!c.wait_prompt("Your new user-id: ")) return false;
    c.line(user);
    if (!c.wait_prompt("(6 to 64 characters): ")) return false;
    c.line(kPassword);
    if (!c.wait_prompt("Type the password again: ")) return false;
    c.line(kPassword);
    if (!c.wait_prompt("Do you want colour? (Y/N): ")) return false;
    c.line("Y");
    return c.wait_text("Your account is made.");
  }

  // The audit lines with the title.
  std::vector<std::string> audit(const std::string &title) {
    std::vector<std::string> out;
    std::istringstream in(read_file(data_ / "AUDIT.LOG"));
    for (std::string l; std::getline(in, l);)
      if (l.find("  " + title + "  ") != std::string::npos) out.push_back(l);
    return out;
  }

  bool wait_audit(const std::string &title) { return wait_file(data_ / "AUDIT.LOG", "  " + title + "  "); }
};

TEST_F(HostileE2E, ABurstBeforeThePromptIsCutAndOthersAreServedMeanwhile) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  // Three megabytes at once, while the terminal is still being probed.
  auto burst = caller("127.0.0.2", silent());
  burst->send_raw(std::string(3 << 20, 'x'));
  auto alice = caller("127.0.0.3");
  log_in(*alice, "alice");
  alice->line("Bob");
  EXPECT_TRUE(alice->wait_text("Hello, Bob!")) << alice->screen().dump();
  // The burst's caller gets the prompt too, with what fits of it typed.
  ASSERT_TRUE(burst->wait_prompt("User-ID: " + std::string(29, 'x'))) << burst->screen().dump();
  burst->line("");
  EXPECT_TRUE(burst->wait_text("Password: "));
}

TEST_F(HostileE2E, ASubnegotiationThatNeverEndsEndsTheCall) {
  start();
  auto c = caller("127.0.0.2");
  ASSERT_TRUE(c->wait_prompt("User-ID: "));
  // IAC SB TTYPE and a megabyte: what follows its limit is no typing.
  c->send_raw(std::string("\xFF\xFA\x18") + std::string(1 << 20, 'A'));
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_FALSE(c->screen().contains("AAAA")) << c->screen().dump();
  EXPECT_TRUE(wait_audit("CALL ENDED"));
  // The host goes on serving.
  auto d = caller("127.0.0.3");
  EXPECT_TRUE(d->wait_prompt("User-ID: "));
}

TEST_F(HostileE2E, AHouseOfIdleSocketsFromOneAddressLeavesRoomForOthers) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--max-callers", "32"});
  std::vector<std::unique_ptr<TelnetClient>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(caller("127.0.0.2", silent()));
  // Four of them are let in; the others are told why and let go.
  int refused = 0;
  for (auto &s : idle) {
    s->wait_for([&] { return s->closed() || s->screen().contains("User-ID:"); });
    if (s->closed()) {
      ++refused;
      EXPECT_TRUE(s->screen().contains("Too many calls from your address")) << s->screen().dump();
    }
  }
  EXPECT_EQ(refused, 12);
  auto alice = caller("127.0.0.3");
  log_in(*alice, "alice");
}

TEST_F(HostileE2E, IdleCallersFromManyAddressesMakeWayForANewOne) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  // Two calls may wait at the login; a call is not displaced in its first
  // second.
  start({"--max-callers", "16", "--max-prelogin", "2"});
  auto first = caller("127.0.0.2");
  ASSERT_TRUE(first->wait_prompt("User-ID: "));
  auto second = caller("127.0.0.4");
  ASSERT_TRUE(second->wait_prompt("User-ID: "));
  // A newcomer is turned away while both are young, then let in.
  std::unique_ptr<TelnetClient> alice;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    alice = caller("127.0.0.3");
    if (alice->wait_for([&] { return alice->closed() || alice->screen().contains("User-ID:"); }) &&
        !alice->closed())
      break;
    EXPECT_TRUE(alice->screen().contains("Too many callers are logging in")) << alice->screen().dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  log_in(*alice, "alice");
  // One of the two that typed nothing gave way, whichever the draw chose.
  auto either = [&] { return first->closed() || second->closed(); };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !either() && std::chrono::steady_clock::now() < until;) {
    first->wait_for(either, std::chrono::milliseconds(50));
    second->wait_for(either, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(either());
  TelnetClient &gone = first->closed() ? *first : *second;
  EXPECT_TRUE(gone.screen().contains("Too many callers are logging in just now"));
}

TEST_F(HostileE2E, ALoginHasADeadlineAndAnIdleCallerIsWarnedThenLetGo) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--login-timeout-s", "2", "--idle-timeout-s", "4"});
  auto slow = caller("127.0.0.2");
  auto alice = caller("127.0.0.3");
  log_in(*alice, "alice");
  EXPECT_TRUE(slow->wait_closed());
  EXPECT_TRUE(slow->screen().contains("Time is up for logging in")) << slow->screen().dump();
  // Logged on, alice types nothing: a warning at half the limit, then goodbye.
  ASSERT_TRUE(alice->wait_text("You have typed nothing for 2 seconds")) << alice->screen().dump();
  EXPECT_TRUE(alice->screen().contains("Press a key within 2 seconds to stay on."));
  EXPECT_TRUE(alice->wait_closed());
  EXPECT_TRUE(alice->screen().contains("You have typed nothing for 4 seconds.  Goodbye."))
      << alice->screen().dump();
  ASSERT_TRUE(wait_audit("HANG UP"));
  EXPECT_NE(audit("HANG UP")[0].find("idle for 4 seconds"), std::string::npos) << audit("HANG UP")[0];
}

TEST_F(HostileE2E, AKeyPutsOffTheIdleLimit) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--idle-timeout-s", "4"});
  auto alice = caller();
  log_in(*alice, "alice");
  const std::string warning = "You have typed nothing for 2 seconds";
  auto warnings = [&] {
    size_t n = 0;
    for (size_t at = alice->data().find(warning); at != std::string::npos;
         at = alice->data().find(warning, at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(alice->wait_for([&] { return warnings() == 1; }));
  alice->line("Bob");
  ASSERT_TRUE(alice->wait_text("Hello, Bob!"));
  // The limit counts from the key again: the next warning comes, and the
  // call is still there when it does.
  EXPECT_TRUE(alice->wait_for([&] { return warnings() == 2; })) << alice->screen().dump();
  EXPECT_FALSE(alice->closed());
}

TEST_F(HostileE2E, GuessingIsSlowedAndReportedOnceWhileOthersLogIn) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "sysop", "the-real-one"));
  start({"--fail-limit", "3"});
  // Four wrong passwords for sysop from one address, over two calls; the
  // fourth waits for its check.
  auto g = caller("127.0.0.2");
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(g->wait_prompt("User-ID: ")) << g->screen().dump();
    g->line("sysop");
    ASSERT_TRUE(g->wait_prompt("Password: "));
    g->line("guess" + std::to_string(t));
  }
  EXPECT_TRUE(g->wait_closed()) << g->screen().dump();
  g = caller("127.0.0.2");
  ASSERT_TRUE(g->wait_prompt("User-ID: ")) << g->screen().dump();
  g->line("sysop");
  ASSERT_TRUE(g->wait_prompt("Password: "));
  g->line("guess3");
  ASSERT_TRUE(g->wait_text("Wrong user-id or password.")) << g->screen().dump();
  g->close();
  // One entry for the address and one for the user-id, however many tries.
  EXPECT_EQ(audit("LOGIN FAILED").size(), 4u);
  std::vector<std::string> slowed = audit("LOGINS SLOWED");
  ASSERT_EQ(slowed.size(), 2u);
  EXPECT_NE(slowed[0].find("address \"127.0.0.2\""), std::string::npos) << slowed[0];
  EXPECT_NE(slowed[1].find("user-id \"sysop\""), std::string::npos) << slowed[1];
  // Another caller from another address logs in as ever.
  auto alice = caller("127.0.0.3");
  log_in(*alice, "alice");
  // The real sysop still gets in (after the wait the guessing earned).
  auto sysop = caller("127.0.0.4");
  log_in(*sysop, "sysop", "the-real-one");
}

TEST_F(HostileE2E, AnAddressMakesAFewAccountsAnHourAndTheNewUseridPromptThreeTries) {
  ASSERT_TRUE(add_user(data_, "taken", kPassword));
  start();
  for (int i = 0; i < 3; ++i) {
    auto c = caller("127.0.0.2");
    ASSERT_TRUE(register_as(*c, "flood" + std::to_string(i))) << c->screen().dump();
  }
  auto fourth = caller("127.0.0.2");
  ASSERT_TRUE(fourth->wait_prompt("User-ID: "));
  fourth->line("NEW");
  EXPECT_TRUE(fourth->wait_text("no more accounts from your address")) << fourth->screen().dump();
  EXPECT_TRUE(fourth->wait_prompt("User-ID: "));
  EXPECT_EQ(audit("NEW ACCOUNT").size(), 3u);

  // From elsewhere: a user-id past the limit is refused and says the
  // limit; with two more refusals the call ends.
  auto c = caller("127.0.0.3");
  ASSERT_TRUE(c->wait_prompt("User-ID: "));
  c->line("NEW");
  ASSERT_TRUE(c->wait_prompt("Your new user-id: "));
  c->line(std::string(35, 'a'));
  EXPECT_TRUE(c->wait_text("Sorry: a user-id has at most 29 characters.")) << c->screen().dump();
  ASSERT_TRUE(c->wait_prompt("Your new user-id: "));
  c->line("taken");
  EXPECT_TRUE(c->wait_text("Sorry: that user-id is taken."));
  ASSERT_TRUE(c->wait_prompt("Your new user-id: "));
  c->line("TAKEN");
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_TRUE(c->screen().contains("Too many tries.  Goodbye."));
  std::string out;
  ASSERT_EQ(run_pilohost({"user", "list", "--data", data_.string()}, "", &out), 0);
  EXPECT_EQ(out.find("aaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), std::string::npos) << out;
  // The operator's command says the limit too.
  EXPECT_NE(run_pilohost({"user", "add", std::string(35, 'a'), "--password-stdin", "--data",
                          data_.string()},
                         std::string(kPassword) + "\n", &out),
            0);
  EXPECT_NE(out.find("a user-id has at most 29 characters"), std::string::npos) << out;
}

TEST_F(HostileE2E, AUseridTypedPastTheLimitIsNeverCutToAnAccountsOne) {
  const std::string id(29, 'q');
  ASSERT_TRUE(add_user(data_, id, kPassword));
  start();
  auto c = caller();
  ASSERT_TRUE(c->wait_prompt("User-ID: "));
  c->line(id + "zzz");
  ASSERT_TRUE(c->wait_prompt("Password: "));
  c->line(kPassword);
  EXPECT_TRUE(c->wait_text("Wrong user-id or password")) << c->screen().dump();
  log_in(*c, id);
}

TEST_F(HostileE2E, AForgedUseridCannotForgeTheFieldsOfTheAuditEntry) {
  start();
  auto c = caller();
  ASSERT_TRUE(c->wait_prompt("User-ID: "));
  c->line("x\" from 6.6.6.6:1, try 3");
  ASSERT_TRUE(c->wait_prompt("Password: "));
  c->line("nothing");
  ASSERT_TRUE(wait_audit("LOGIN FAILED"));
  const std::string entry = audit("LOGIN FAILED")[0];
  // user-id "...", from "...", try N: each field whole, the quote escaped.
  std::smatch m;
  std::regex fields(R"re(LOGIN FAILED  user-id "((?:[^"\\]|\\.)*)" from "([^"]*)", try (\d+)$)re");
  ASSERT_TRUE(std::regex_search(entry, m, fields)) << entry;
  EXPECT_EQ(m[1].str(), "x\\\" from 6.6.6.6:1, try 3");
  EXPECT_EQ(m[2].str(), "127.0.0.1");
  EXPECT_EQ(m[3].str(), "1");
}

TEST_F(HostileE2E, AnOlderHashStillLetsItsOwnerInAndIsMadeAnewAtLogin) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  // alice's hash as the host made them before: 64 MiB, 2 passes.
  char old[crypto_pwhash_STRBYTES];
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(crypto_pwhash_str_alg(old, kPassword, std::strlen(kPassword), 2, size_t{64} << 20,
                                  crypto_pwhash_ALG_ARGON2ID13),
            0);
  std::string why;
  {
    auto store = accounts::AccountStore::open(data_ / "pilohost.db", &why);
    ASSERT_TRUE(store) << why;
    ASSERT_TRUE(store->set_pwhash("alice", old).ok());
  }
  start();
  auto c = caller();
  log_in(*c, "alice");
  auto store = accounts::AccountStore::open(data_ / "pilohost.db", &why);
  ASSERT_TRUE(store) << why;
  std::optional<accounts::StoredAccount> a = store->find("alice");
  ASSERT_TRUE(a);
  EXPECT_NE(a->pwhash, old);
  EXPECT_NE(a->pwhash.find("$m=19456,t=2,"), std::string::npos) << a->pwhash;
}

}  // namespace
}  // namespace pilo::e2e
