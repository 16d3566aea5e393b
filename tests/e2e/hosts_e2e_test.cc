// End-to-end tests of several hosts sharing one store: three real
// pilohost processes with the game, one PostgreSQL server of the test's
// (pg_server.h) and, where the balancer is tested, HAProxy in front
// (haproxy.h).  Accounts, the high-score table and who is on are one
// across the hosts; a host killed with -9 lets its callers log on
// elsewhere; the store stopped and started during a game loses no score;
// the balancer's PROXY header makes every caller count by their own
// address; and a single host's data folder moves into the store with
// every password working.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/haproxy.h"
#include "platform/testhost/pg_server.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/web_client.h"

namespace pilo::e2e {
namespace {

using test::PgServer;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kHosts = 3;
constexpr const char *kAlreadyOn = "That user-id is on the system already.";

// The body of a web page's answer to GET target ("" without one).
std::string web_get(int port, const std::string &target) {
  int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return "";
  const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string body;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) body.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t at = body.find("\r\n\r\n");
  return at == std::string::npos ? "" : body.substr(at + 4);
}

// The status of a web page's answer to GET target (0 without one).
int web_status(int port, const std::string &target) {
  int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return 0;
  const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string head;
  char buf[4096];
  for (ssize_t n; head.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    head.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return head.rfind("HTTP/1.", 0) == 0 && head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

// Waits (up to timeout) for cond, asking again every 20 ms: a web page's
// answer, which no read of ours brings.
bool soon(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class HostsE2E : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    if (IsSkipped()) return;
    pg_ = std::make_unique<PgServer>();
    if (!pg_->available()) GTEST_SKIP() << pg_->why();
  }

  std::vector<std::string> host_args(int i, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--module",     TRENKO_DIR,  "--store",      pg_->url(),
                                     "--http-port",  "-1",        "--host-id",    "host" + std::to_string(i),
                                     "--proxy-from", Haproxy::kSource, "--trusted-proxy", Haproxy::kSource};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Host i on the shared store, with its own data folder; it takes
  // callers once the game's timer runs.
  void start_host(int i, std::vector<std::string> extra = {}) {
    hosts_[i] = std::make_unique<ServerProcess>(tmp_.path() / ("host" + std::to_string(i)),
                                                host_args(i, std::move(extra)));
    ASSERT_TRUE(hosts_[i]->started()) << hosts_[i]->log();
    ASSERT_TRUE(soon([&] { return hosts_[i]->log().find("THREAD STARTED") != std::string::npos; }))
        << hosts_[i]->log();
  }

  void start_hosts(std::vector<std::string> extra = {}) {
    for (int i = 0; i < kHosts; ++i) {
      start_host(i, extra);
      if (HasFatalFailure()) return;
    }
  }

  // Whether host i's /api/online comes to show user as a player one may watch.
  bool watchable_at(int i, const std::string &user) {
    const std::string row = "{\"userid\":\"" + user + "\",\"watch\":true";
    return soon([&] { return web_get(web(i), "/api/online").find(row) != std::string::npos; });
  }

  bool add_account(const std::string &user) {
    std::string out;
    return run_pilohost({"user", "add", user, "--password-stdin", "--store", pg_->url()},
                        std::string(kPassword) + "\n", &out) == 0;
  }

  // A caller of the port who has typed the user-id and password.
  static std::unique_ptr<TelnetClient> call(int port, const std::string &user, ClientOptions o = {}) {
    auto c = std::make_unique<TelnetClient>(port, o);
    EXPECT_TRUE(c->wait_text("User-ID:")) << c->screen().dump();
    c->line(user);
    EXPECT_TRUE(c->wait_text("Password:")) << c->screen().dump();
    c->line(kPassword);
    return c;
  }

  // ... and is at the game's menu (a sysop's has one choice more).
  static std::unique_ptr<TelnetClient> on(int port, const std::string &user) {
    auto c = call(port, user);
    EXPECT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
    EXPECT_TRUE(c->wait_text("Enter plays):")) << c->screen().dump();
    return c;
  }

  int port(int i) const { return hosts_[i]->port(); }
  int web(int i) const { return hosts_[i]->web_port(); }

  std::unique_ptr<PgServer> pg_;
  std::array<std::unique_ptr<ServerProcess>, kHosts> hosts_;
};

TEST_F(HostsE2E, AnAccountMadeThroughOneHostLogsOnAtAnotherAndIsOnOneHostAtATime) {
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  {
    TelnetClient c(port(0));
    ASSERT_TRUE(c.wait_text("User-ID:"));
    c.line("NEW");
    ASSERT_TRUE(c.wait_text("Your new user-id:"));
    c.line("Carol");
    ASSERT_TRUE(c.wait_text("Choose a password"));
    c.line(kPassword);
    ASSERT_TRUE(c.wait_text("Type the password again:"));
    c.line(kPassword);
    ASSERT_TRUE(c.wait_text("Do you want colour?"));
    c.line("Y");
    ASSERT_TRUE(c.wait_text("Your account is made.")) << c.screen().dump();
    ASSERT_TRUE(c.pass_terminal_prompt()) << c.screen().dump();
    ASSERT_TRUE(c.wait_text(kMenu));
    // On host 0: not on host 1 as well, whatever the case of the user-id.
    auto twice = call(port(1), "carol");
    EXPECT_TRUE(twice->wait_text(kAlreadyOn)) << twice->screen().dump();
    EXPECT_TRUE(twice->wait_text("User-ID:"));
  }
  // Gone from host 0: host 1 takes the account.
  ASSERT_TRUE(soon([&] { return web_get(web(1), "/api/online").find("\"on\":0") != std::string::npos; }));
  auto c = on(port(1), "carol");
  EXPECT_FALSE(HasFailure()) << hosts_[1]->log();
  // An account the operator makes in the store logs on anywhere.
  ASSERT_TRUE(add_account("dave"));
  auto d = on(port(2), "dave");
  EXPECT_FALSE(HasFailure());
}

TEST_F(HostsE2E, AScoreMadeOnOneHostIsInEveryHostsTableAndNoneIsOverwritten) {
  ASSERT_TRUE(add_account("alice"));
  ASSERT_TRUE(add_account("bob"));
  ASSERT_TRUE(add_account("carl"));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  auto b = on(port(1), "bob");
  // Both at the menu: each host has read the table, still empty.
  begin_game(*a);
  const std::string alice = play_to_the_end(*a);
  ASSERT_NE(alice, "0");
  // Host 1 enters bob's score into the table as host 0 left it.
  begin_game(*b);
  const std::string bob = play_to_the_end(*b);
  ASSERT_NE(bob, "0");
  for (int i = 0; i < kHosts; ++i) {
    std::string table;
    EXPECT_TRUE(soon([&] {
      table = web_get(web(i), "/api/scores");
      return table.find("\"userid\":\"alice\",\"score\":" + alice + ",") != std::string::npos &&
             table.find("\"userid\":\"bob\",\"score\":" + bob + ",") != std::string::npos;
    })) << "host " << i << ": " << table;
  }
  // Every host's list shows both.
  EXPECT_TRUE(listed(*a, bob, "bob")) << a->screen().dump();
  EXPECT_TRUE(listed(*b, alice, "alice")) << b->screen().dump();
  auto c = on(port(2), "carl");
  EXPECT_TRUE(listed(*c, alice, "alice")) << c->screen().dump();
  EXPECT_TRUE(listed(*c, bob, "bob")) << c->screen().dump();
}

// Two callers of one host play a versus game: both in a room, both
// ready, the second hangs up, the first wins and goes back to the menu.
void versus_won(TelnetClient &winner, std::unique_ptr<TelnetClient> loser) {
  for (TelnetClient *c : {&winner, loser.get()}) {
    c->line("V");
    ASSERT_TRUE(c->wait_text("Pilo versus")) << c->screen().dump();
  }
  ASSERT_TRUE(winner.wait_text("The game starts in")) << winner.screen().dump();
  for (TelnetClient *c : {&winner, loser.get()}) c->type("\r");
  for (TelnetClient *c : {&winner, loser.get()})
    ASSERT_TRUE(c->wait_text("WAITING")) << c->screen().dump();
  loser.reset();
  ASSERT_TRUE(winner.wait_text("Y O U   W I N")) << winner.screen().dump();
  ASSERT_TRUE(winner.wait_text("the last one in: the winner!")) << winner.screen().dump();
  winner.type("q");
  ASSERT_TRUE(winner.wait_text(kMenu)) << winner.screen().dump();
}

TEST_F(HostsE2E, VersusResultsOfEveryHostMergeInEveryHostsTable) {
  for (const char *u : {"alice", "bob", "carl", "dave"}) ASSERT_TRUE(add_account(u));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  auto c = on(port(1), "carl");
  // Each host has read the table, still empty; then a game on each.
  versus_won(*a, on(port(0), "bob"));
  ASSERT_FALSE(HasFatalFailure());
  versus_won(*c, on(port(1), "dave"));
  ASSERT_FALSE(HasFatalFailure());
  const std::string both =
      "{\"top\":[{\"rank\":1,\"userid\":\"alice\",\"wins\":1,\"games\":1},"
      "{\"rank\":2,\"userid\":\"carl\",\"wins\":1,\"games\":1}],\"rooms\":[]}";
  for (int i = 0; i < kHosts; ++i) {
    std::string table;
    EXPECT_TRUE(soon([&] { return (table = web_get(web(i), "/api/versus")) == both; }))
        << "host " << i << ": " << table;
  }
  // A caller's own results, from the host the game was not played on.
  a.reset();
  ASSERT_TRUE(soon([&] { return web_get(web(2), "/api/online").find("\"on\":1") != std::string::npos; }));
  auto again = on(port(2), "alice");
  again->line("W");
  EXPECT_TRUE(again->wait_text("You have won 1 of the 1 versus games")) << again->screen().dump();
}

TEST_F(HostsE2E, AGameRecordedOnOneHostIsListedAndReplayedOnAnother) {
  ASSERT_TRUE(add_account("alice"));
  ASSERT_TRUE(add_account("sue"));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  begin_game(*a);
  const std::string score = play_to_the_end(*a);
  ASSERT_NE(score, "0");
  // Host 0 links the entry to its recording.
  const std::string entry = "\"userid\":\"alice\",\"score\":" + score + ",";
  const std::string link = "\"replay\":\"/replay/";
  std::string table;
  ASSERT_TRUE(soon([&] {
    table = web_get(web(0), "/api/scores");
    const size_t at = table.find(entry);
    return at != std::string::npos && table.find(link, at) != std::string::npos;
  })) << table;
  const size_t at = table.find(link, table.find(entry)) + link.size();
  const std::string id = table.substr(at, table.find('"', at) - at);
  const std::string cast = web_get(web(0), "/replay/" + id + ".cast");
  const std::string ttyrec = web_get(web(0), "/replay/" + id + ".ttyrec");
  ASSERT_FALSE(cast.empty());
  ASSERT_FALSE(ttyrec.empty());
  // Host 1 holds no file of it, and gives the same link and the same bytes.
  EXPECT_TRUE(soon([&] {
    table = web_get(web(1), "/api/scores");
    return table.find(entry) != std::string::npos && table.find(link + id + "\"") != std::string::npos;
  })) << table;
  const std::string far_cast = web_get(web(1), "/replay/" + id + ".cast");
  const std::string far_ttyrec = web_get(web(1), "/replay/" + id + ".ttyrec");
  EXPECT_TRUE(far_cast == cast) << far_cast.size() << " bytes, not " << cast.size() << ": "
                                << far_cast.substr(0, 80);
  EXPECT_TRUE(far_ttyrec == ttyrec) << far_ttyrec.size() << " bytes, not " << ttyrec.size();
  EXPECT_NE(web_get(web(1), "/games/alice").find("href=\"/replay/" + id + "\""), std::string::npos)
      << web_get(web(1), "/games/alice");
  // A caller of host 1 replays it at the terminal prompt, to its end.
  {
    auto s = call(port(1), "sue");
    ASSERT_TRUE(s->wait_text("Enter to go on, T to change")) << s->screen().dump();
    s->line("R");
    ASSERT_TRUE(s->wait_text("Replay which game (1 to 10), Enter for none:")) << s->screen().dump();
    EXPECT_TRUE(s->screen().contains(score + "  alice")) << s->screen().dump();
    s->line("1");
    EXPECT_TRUE(s->wait_text("Press any key for the menu.")) << s->screen().dump();
    s->line("");
    EXPECT_TRUE(s->wait_text("End of the replay.")) << s->screen().dump();
  }
  a.reset();
  // Its host gone, the game is not available now, not a wrong file.
  ASSERT_EQ(hosts_[0]->stop(SIGTERM), std::optional<int>(0)) << hosts_[0]->log();
  EXPECT_TRUE(soon([&] { return web_status(web(1), "/replay/" + id + ".cast") == 503; }));
  EXPECT_EQ(web_status(web(1), "/replay/" + std::string(id.size(), 'a') + ".cast"), 404) << "no game";
  // Alice says no to watchers: no host replays her games to the public.
  ASSERT_TRUE(soon([&] { return web_get(web(1), "/api/online").find("\"on\":0") != std::string::npos; }));
  auto no = call(port(1), "alice");
  for (const auto &[prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"Enter to go on, T to change", "T"},
           {"Change C, M, K or W, or Enter when done:", "W"},
           {"Watching your games:", "N"},
           {"only the sysop may watch", ""}}) {
    ASSERT_TRUE(no->wait_text(prompt)) << no->screen().dump();
    no->line(answer);
  }
  ASSERT_TRUE(no->pass_terminal_prompt()) << no->screen().dump();
  for (const std::string &path :
       {"/replay/" + id, "/replay/" + id + ".cast", "/replay/" + id + ".ttyrec"})
    EXPECT_EQ(web_status(web(1), path), 404) << path;
  EXPECT_EQ(web_get(web(1), "/api/scores").find("replay"), std::string::npos);
}

TEST_F(HostsE2E, AWatcherOnOneHostWatchesAPlayerOnAnother) {
  ASSERT_TRUE(add_account("tom"));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto t = on(port(0), "tom");
  begin_game(*t);
  // Host 1 knows from the store, within a beat, that tom plays on host 0.
  ASSERT_TRUE(watchable_at(1, "tom")) << web_get(web(1), "/api/online");
  WebOptions o;
  o.path = "/watch/tom";
  WebClient w(web(1), o);
  ASSERT_TRUE(w.connected()) << w.why();
  EXPECT_TRUE(w.wait_for([&] { return w.screen().contains("NEXT"); })) << w.screen().dump();
  // And the play goes on before the watcher's eyes.
  drop(*t);
  const std::string pieces = panel(*t, kPiecesRow);
  EXPECT_TRUE(w.wait_for([&] { return w.screen().contains(pieces); })) << w.screen().dump();
}

// Relayed watchers count by their own addresses at the player's host, as
// they do at theirs: one relaying host is not one address with many
// watchers.  The hosts' key is what makes a request a relaying host's; a
// caller's own X-Forwarded-For without it changes nothing.
TEST_F(HostsE2E, RelayedWatchersCountByTheirOwnAddresses) {
  ASSERT_TRUE(add_account("tom"));
  start_hosts({"--http-per-address", "1"});
  ASSERT_FALSE(HasFatalFailure());
  auto t = on(port(0), "tom");
  begin_game(*t);
  ASSERT_TRUE(watchable_at(1, "tom")) << web_get(web(1), "/api/online");
  std::vector<std::unique_ptr<WebClient>> relayed;
  for (const char *source : {"127.0.0.2", "127.0.0.3"}) {
    WebOptions o;
    o.path = "/watch/tom";
    o.source = source;
    relayed.push_back(std::make_unique<WebClient>(web(1), o));
    WebClient &w = *relayed.back();
    ASSERT_TRUE(w.connected()) << w.why();
    EXPECT_TRUE(w.wait_for([&] { return w.screen().contains("NEXT"); })) << source << "\n" << w.screen().dump();
  }
  // At host 0 itself, 127.0.0.2 has its one place: a second watcher from
  // there is turned away, whatever address and key it claims.
  WebOptions forged;
  forged.path = "/watch/tom";
  forged.source = "127.0.0.2";
  forged.headers = {{"X-Forwarded-For", "127.0.0.44"}, {"X-Pilo-Relay", std::string(64, '0')}};
  WebClient f(web(0), forged);
  EXPECT_FALSE(f.connected() && f.wait_for([&] { return f.screen().contains("NEXT"); }))
      << f.screen().dump();
}

TEST_F(HostsE2E, AHostKilledLeavesTheOthersServingAndItsCallersLogOnElsewhere) {
  ASSERT_TRUE(add_account("alice"));
  ASSERT_TRUE(add_account("bob"));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  auto b = on(port(2), "bob");
  begin_game(*b);
  ASSERT_TRUE(soon([&] { return web_get(web(1), "/api/online").find("\"on\":2") != std::string::npos; }));
  ASSERT_EQ(hosts_[0]->stop(SIGKILL), std::optional<int>(128 + SIGKILL));
  // Within 10 s host 0 and its caller are gone from the store.
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(soon([&] { return web_get(web(1), "/api/online").find("\"on\":1") != std::string::npos; }))
      << web_get(web(1), "/api/online");
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 10s);
  auto again = on(port(1), "alice");
  EXPECT_FALSE(HasFailure()) << hosts_[1]->log();
  // Bob's game on host 2 never noticed.
  drop(*b);
  EXPECT_FALSE(HasFailure());
}

TEST_F(HostsE2E, TheStoreStoppedAndStartedDuringAGameLosesNoScore) {
  ASSERT_TRUE(add_account("alice"));
  ASSERT_TRUE(add_account("bob"));
  start_hosts();
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  begin_game(*a);
  ASSERT_TRUE(pg_->stop());
  // The game goes on; its score is kept and said not to be saved.
  const std::string score = play_to_the_end(*a, false);
  ASSERT_NE(score, "0");
  EXPECT_TRUE(a->screen().contains("It could not be saved just now.")) << a->screen().dump();
  to_menu(*a);
  ASSERT_FALSE(HasFatalFailure());
  // A new login hears why it cannot be served.
  {
    auto b = call(port(1), "bob");
    EXPECT_TRUE(b->wait_text("The system cannot reach its accounts just now.")) << b->screen().dump();
  }
  // Alice leaves; the score waits in host 0's table alone.
  a.reset();
  ASSERT_TRUE(pg_->start());
  // Once the store is back, host 0 writes the table without anyone's
  // asking, and every host has the score.
  for (const auto &h : hosts_)
    ASSERT_TRUE(soon([&] { return h->log().find("STORE  the store answers again") != std::string::npos; }))
        << h->log();
  EXPECT_TRUE(soon([&] { return hosts_[0]->log().find("TRENKO: HIGH SCORES SAVED") != std::string::npos; }))
      << hosts_[0]->log();
  std::string table;
  EXPECT_TRUE(soon([&] {
    table = web_get(web(2), "/api/scores");
    return table.find("\"userid\":\"alice\",\"score\":" + score + ",") != std::string::npos;
  })) << table;
  auto b = on(port(1), "bob");
  EXPECT_TRUE(listed(*b, score, "alice")) << b->screen().dump();
}

TEST_F(HostsE2E, BehindTheBalancerEachCallerCountsByTheirOwnAddress) {
  ASSERT_TRUE(add_account("alice"));
  start_hosts({"--max-prelogin-per-address", "2"});
  ASSERT_FALSE(HasFatalFailure());
  std::vector<Haproxy::Backend> backends;
  for (int i = 0; i < kHosts; ++i) backends.push_back({port(i), 0, 0, web(i)});
  // Each caller's address stays on one host: the limits there see it.
  Haproxy lb(backends, "source");
  if (!lb.available()) GTEST_SKIP() << lb.why();
  const auto logs = [&] {
    std::string all;
    for (const auto &h : hosts_) all += h->log();
    return all;
  };
  ClientOptions from1, from2;
  from1.source = "127.0.5.1";
  from2.source = "127.0.5.2";
  TelnetClient c1(lb.telnet(), from1), c2(lb.telnet(), from1);
  ASSERT_TRUE(c1.wait_text("User-ID:"));
  ASSERT_TRUE(c2.wait_text("User-ID:"));
  // The third from 127.0.5.1 is one too many; 127.0.5.2 is another caller,
  // though every connection comes from the balancer.
  TelnetClient c3(lb.telnet(), from1);
  EXPECT_TRUE(c3.wait_text("Too many calls from your address")) << c3.screen().dump();
  auto d = call(lb.telnet(), "alice", from2);
  ASSERT_TRUE(d->pass_terminal_prompt()) << d->screen().dump();
  ASSERT_TRUE(d->wait_text(kMenu));
  EXPECT_TRUE(soon([&] { return logs().find("\"alice\" on channel 0 from \"127.0.5.2:") != std::string::npos; }))
      << logs();
  // Failed logins count for the caller's address, not the balancer's,
  // and on every host of the store.
  for (int i = 0; i < 5; ++i) {
    TelnetClient g(i % 2 ? lb.telnet() : port(i % kHosts), from2);
    ASSERT_TRUE(g.wait_text("User-ID:"));
    g.line("alice");
    ASSERT_TRUE(g.wait_text("Password:"));
    g.line("wrong-guess");
    ASSERT_TRUE(g.wait_text("Wrong user-id or password."));
  }
  EXPECT_TRUE(soon([&] { return logs().find("LOGINS SLOWED  address \"127.0.5.2\"") != std::string::npos; }))
      << logs();
  // The web page through the balancer's HTTP side names the caller too.
  {
    WebOptions o;
    o.source = "127.0.5.4";
    WebClient w(lb.web(), o);
    ASSERT_TRUE(w.connected()) << w.why();
    ASSERT_TRUE(w.wait_text("User-ID:"));
    w.line("alice");
    ASSERT_TRUE(w.wait_text("Password:"));
    w.line("wrong-on-the-web");
    ASSERT_TRUE(w.wait_text("Wrong user-id or password."));
    EXPECT_TRUE(soon([&] { return logs().find("from \"127.0.5.4\", try 1") != std::string::npos; })) << logs();
  }
  // A connection from the balancer's address without a header is refused;
  // from anyone else a PROXY header is only the caller's bytes.
  {
    RawClient raw(connect_from(Haproxy::kSource, port(0)));
    raw.send_raw("hello\r\n");
    EXPECT_TRUE(raw.wait_closed());
    EXPECT_TRUE(soon([&] { return hosts_[0]->log().find("PROXY REFUSED  from \"127.0.0.9\": no PROXY header") !=
                                  std::string::npos; }))
        << hosts_[0]->log();
  }
  {
    ClientOptions liar;
    liar.source = "127.0.5.3";
    TelnetClient c(port(0), liar);
    ASSERT_TRUE(c.wait_text("User-ID:"));
    c.line("PROXY TCP4 198.51.100.7 10.0.0.1 40000 23");
    ASSERT_TRUE(c.wait_text("Password:"));
    c.line("wrong-again");
    ASSERT_TRUE(c.wait_text("Wrong user-id or password."));
    EXPECT_TRUE(soon([&] { return hosts_[0]->log().find("from \"127.0.5.3\", try 1") != std::string::npos; }))
        << hosts_[0]->log();
    EXPECT_EQ(logs().find("from \"198.51.100.7"), std::string::npos) << logs();
  }
}

// The first bytes a connection is sent within 5 s ("" when it is closed
// first, or nothing comes).
std::string first_words(int fd) {
  pollfd p{fd, POLLIN, 0};
  std::string got;
  char buf[256];
  if (::poll(&p, 1, 5000) == 1) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST_F(HostsE2E, BehindTheBalancerSshAndRloginSeeTheCallersAddressAndOneHostKey) {
  const fs::path conf = tmp_.path() / "pilo.conf";
  std::ofstream(conf) << "rlogin-peer = 127.0.5.5 ALPHA alpha-secret-1\n";
  const std::vector<std::string> extra = {"--config", conf.string(), "--rlogin-port", "-1",
                                          "--ssh-port", "-1", "--max-prelogin-per-address", "2"};
  // Host 0 makes the SSH host key; the others are given the same one.
  start_host(0, extra);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 1; i < kHosts; ++i) {
    const fs::path data = tmp_.path() / ("host" + std::to_string(i));
    fs::create_directories(data);
    fs::copy_file(tmp_.path() / "host0" / "ssh_host_ed25519_key", data / "ssh_host_ed25519_key");
    start_host(i, extra);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(hosts_[i]->host_key(), hosts_[0]->host_key());
  }
  ASSERT_FALSE(hosts_[0]->host_key().empty()) << hosts_[0]->log();
  std::vector<Haproxy::Backend> backends;
  for (int i = 0; i < kHosts; ++i)
    backends.push_back({port(i), hosts_[i]->ssh_port(), hosts_[i]->rlogin_port(), web(i)});
  Haproxy lb(backends, "source");
  if (!lb.available()) GTEST_SKIP() << lb.why();
  const auto logs = [&] {
    std::string all;
    for (const auto &h : hosts_) all += h->log();
    return all;
  };

  // RLogin: the peer is known by its own address, not the balancer's.
  // It answers the host's request for its window's size.
  const auto peer = [&](const char *source) {
    auto p = std::make_unique<RawClient>(connect_from(source, lb.rlogin()), false);
    RawClient *raw = p.get();
    p->on_urgent = [raw] { raw->send_raw(std::string("\xFF\xFFss\0\x18\0\x50\0\0\0\0", 12)); };
    p->send_raw(std::string("\0joe\0alpha-secret-1\0ansi-bbs/38400\0", 35));
    return p;
  };
  {
    auto p = peer("127.0.5.5");
    EXPECT_TRUE(p->wait_text(kMenu)) << p->screen().dump() << logs();
    EXPECT_TRUE(soon([&] { return logs().find("from \"127.0.5.5:") != std::string::npos &&
                                  logs().find("via rlogin ALPHA)") != std::string::npos; }))
        << logs();
  }
  {
    auto p = peer("127.0.5.6");
    EXPECT_TRUE(p->wait_closed());
    EXPECT_TRUE(p->screen().contains("Access denied.")) << p->screen().dump();
    EXPECT_TRUE(soon([&] {
      return logs().find("RLOGIN REFUSED  from \"127.0.5.6\": no peer at that address") != std::string::npos;
    })) << logs();
  }

  // SSH: two handshakes from one address, the most one address may have
  // before logging on; a third from it is let go before the host says a
  // word, while another address is served.
  const int a = connect_from("127.0.5.7", lb.ssh()), b = connect_from("127.0.5.7", lb.ssh());
  EXPECT_EQ(first_words(a).rfind("SSH-2.0-", 0), 0u);
  EXPECT_EQ(first_words(b).rfind("SSH-2.0-", 0), 0u);
  const int c = connect_from("127.0.5.7", lb.ssh());
  EXPECT_EQ(first_words(c), "");
  const int d = connect_from("127.0.5.8", lb.ssh());
  EXPECT_EQ(first_words(d).rfind("SSH-2.0-", 0), 0u);
  for (int fd : {a, b, c, d}) ::close(fd);
}

TEST_F(HostsE2E, TheMoveFromADataFolderKeepsEveryPasswordAndTheTable) {
  const fs::path single = tmp_.path() / "single";
  ASSERT_TRUE(add_user(single, "alice", kPassword));
  ASSERT_TRUE(add_user(single, "Bob Smith", kPassword, {"--sysop"}));
  std::string score;
  {
    ServerProcess one(single, {"--module", TRENKO_DIR});
    ASSERT_TRUE(one.started()) << one.log();
    ASSERT_TRUE(soon([&] { return one.log().find("THREAD STARTED") != std::string::npos; }));
    auto a = on(one.port(), "alice");
    begin_game(*a);
    score = play_to_the_end(*a);
    ASSERT_NE(score, "0");
    a.reset();
    ASSERT_EQ(one.stop(SIGTERM), std::optional<int>(0)) << one.log();
  }
  std::string out;
  ASSERT_EQ(run_pilohost({"store", "move", "--data", single.string(), "--to", pg_->url()}, "", &out), 0)
      << out;
  EXPECT_NE(out.find("moved 2 accounts, 0 keys, 1 known addresses, TRENKO.DAT (1 records), "
                     "TRENKO.VRS (1 records)"),
            std::string::npos)
      << out;
  // Into a store that holds accounts already nothing moves.
  EXPECT_EQ(run_pilohost({"store", "move", "--data", single.string(), "--to", pg_->url()}, "", &out), 1);
  EXPECT_NE(out.find("holds accounts or records already"), std::string::npos) << out;
  start_host(0);
  ASSERT_FALSE(HasFatalFailure());
  auto a = on(port(0), "alice");
  auto b = on(port(0), "bob smith");
  EXPECT_FALSE(HasFailure());
  EXPECT_TRUE(listed(*b, score, "alice")) << b->screen().dump();
  EXPECT_EQ(run_pilohost({"user", "list", "--store", pg_->url()}, "", &out), 0);
  EXPECT_NE(out.find("Bob Smith"), std::string::npos) << out;
}

}  // namespace
}  // namespace pilo::e2e
