// End-to-end tests of pilohost against a crowd: many addresses that open
// calls and never log on, guess, or register, and a host out of
// descriptors.  The real binary with the tests' greeter module; the crowd
// calls from loopback addresses of its own (127.0.10.0 and on), the
// callers it must not keep out from others.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/greeter_fixture.h"
#include "tests/e2e/raw_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

// The i-th address of the crowd, 127.0.10.1 and on.
std::string crowd_address(int i) {
  return "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
}

// Whether the host closed the socket (without waiting).
bool peer_closed(int fd) {
  char b;
  ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  // Something came (a refusal): closed if nothing but that is left.
  char buf[1024];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  return ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

class CrowdE2E : public GreeterE2E {
 protected:
  ~CrowdE2E() override {
    for (int fd : idle_)
      if (fd >= 0) ::close(fd);
  }

  std::unique_ptr<TelnetClient> caller_from(const std::string &from) {
    ClientOptions opts;
    opts.source = from;
    return GreeterE2E::caller(opts);
  }

  // n sockets that connect and never send a byte, from addresses first..
  // first+n-1 (per each of them).
  void open_idle(int first, int n, int per = 1) {
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < per; ++k) idle_.push_back(connect_from(crowd_address(first + i), server_->port()));
  }

  // A caller from a fresh address that reaches User-ID; it calls again
  // while the host turns it away (as a caller would), for up to 10 s.
  std::unique_ptr<TelnetClient> newcomer(const std::string &from) {
    auto end = SteadyClock::now() + seconds(10);
    while (SteadyClock::now() < end) {
      auto c = caller_from(from);
      if (c->wait_for([&] { return c->closed() || c->screen().contains("User-ID:"); }) && !c->closed())
        return c;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return nullptr;
  }

  std::string audit() { return read_file(data_ / "AUDIT.LOG"); }

  std::vector<int> idle_;
};

TEST_F(CrowdE2E, IdleSocketsFromManyAddressesLeaveRoomForANewcomer) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  // A hundred addresses each hold a call that says nothing: with the
  // default settings there is room for them and for everyone else.
  open_idle(0, 100);
  auto c = caller_from("127.0.9.1");
  ASSERT_TRUE(c->wait_for([&] { return c->closed() || c->screen().contains("User-ID:"); }));
  ASSERT_FALSE(c->closed()) << c->screen().dump();
  log_in(*c, "alice");
  EXPECT_FALSE(c->screen().contains("Too many callers"));
}

TEST_F(CrowdE2E, ACrowdThatReconnectsAsFastAsItIsCutCannotKeepANewcomerOut) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--max-prelogin", "16"});
  // Eight addresses hold four idle calls each, twice what the places
  // take; every call cut is made again at once.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) fds.push_back(connect_from(crowd_address(i), server_->port()));
  std::thread crowd([&] {
    while (!stop) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0 && !peer_closed(fds[i])) continue;
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = connect_from(crowd_address(static_cast<int>(i / 4)), server_->port());
        ++calls;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  auto c = newcomer("127.0.9.1");
  ASSERT_TRUE(c) << "the newcomer never reached User-ID";
  log_in(*c, "alice");
  stop = true;
  crowd.join();
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  EXPECT_GT(calls.load(), 0);
}

TEST_F(CrowdE2E, GuessersFromManyAddressesGiveWayToACaller) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--max-prelogin", "8", "--login-delay-ms", "5000"});
  // Ten guessers from ten addresses sit at the password prompt or in the
  // pause after a wrong one: the places are full of calls that named an
  // account (another's: a guessed account is slowed from everywhere new).
  std::vector<std::unique_ptr<TelnetClient>> guessers;
  for (int i = 0; i < 10; ++i) {
    auto g = caller_from(crowd_address(i));
    if (!g->wait_for([&] { return g->closed() || g->screen().contains("User-ID:"); }) || g->closed())
      continue;
    g->line("bob");
    if (!g->wait_prompt("Password: ")) continue;
    g->line("not-his-password");
    guessers.push_back(std::move(g));
  }
  ASSERT_GE(guessers.size(), 8u);
  // The caller takes one of their places once they have had their grace.
  auto c = newcomer("127.0.9.1");
  ASSERT_TRUE(c) << "the caller never reached User-ID";
  log_in(*c, "alice");
}

TEST_F(CrowdE2E, NewAccountsAreCappedInAllAndTheConsoleSaysSo) {
  start({"--new-accounts-in-all-per-hour", "3"});
  int made = 0, refused = 0;
  for (int i = 0; i < 5; ++i) {
    auto c = caller_from(crowd_address(i));
    ASSERT_TRUE(c->wait_prompt("User-ID: ")) << c->screen().dump();
    c->line("NEW");
    ASSERT_TRUE(c->wait_for([&] {
      return c->screen().contains("Your new user-id:") || c->screen().contains("no more accounts");
    })) << c->screen().dump();
    if (c->screen().contains("no more accounts just now")) {
      ++refused;
      continue;
    }
    c->line("crowd" + std::string(1, static_cast<char>('a' + i)));
    ASSERT_TRUE(c->wait_prompt("(6 to 64 characters): "));
    c->line(kPassword);
    ASSERT_TRUE(c->wait_prompt("Type the password again: "));
    c->line(kPassword);
    ASSERT_TRUE(c->wait_prompt("Do you want colour? (Y/N): "));
    c->line("N");
    ASSERT_TRUE(c->wait_text("Your account is made.")) << c->screen().dump();
    ++made;
  }
  EXPECT_EQ(made, 3);
  EXPECT_EQ(refused, 2);
  EXPECT_TRUE(wait_file(data_ / "AUDIT.LOG", "NEW ACCOUNTS  3 accounts made in the last hour"));
  const std::string log = server_->log();
  EXPECT_EQ(log.find("NEW ACCOUNTS"), log.rfind("NEW ACCOUNTS")) << "said once: " << log;
}

TEST_F(CrowdE2E, ACallersOwnAddressIsNotSlowedByGuessersElsewhere) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--fail-limit", "2", "--login-delay-ms", "100"});
  const std::string home = "127.0.9.1";
  {
    auto c = caller_from(home);
    log_in(*c, "alice");
  }
  // Six guessers from six addresses fail for alice at once: her count is
  // past the limit, so tries for her wait 16 s and more.
  std::vector<std::unique_ptr<TelnetClient>> guessers;
  for (int i = 0; i < 6; ++i) {
    auto g = caller_from(crowd_address(i));
    ASSERT_TRUE(g->wait_prompt("User-ID: "));
    g->line("alice");
    ASSERT_TRUE(g->wait_prompt("Password: "));
    guessers.push_back(std::move(g));
  }
  for (auto &g : guessers) g->line("wrong-guess");
  for (auto &g : guessers) ASSERT_TRUE(g->wait_text("Wrong user-id or password")) << g->screen().dump();
  // From somewhere new, her login waits; from home it does not.
  auto elsewhere = caller_from("127.0.9.2");
  ASSERT_TRUE(elsewhere->wait_prompt("User-ID: "));
  elsewhere->line("alice");
  ASSERT_TRUE(elsewhere->wait_prompt("Password: "));
  elsewhere->line(kPassword);
  auto c = caller_from(home);
  log_in(*c, "alice");
  elsewhere->poll_once(0);
  EXPECT_FALSE(elsewhere->screen().contains("Terminal:")) << elsewhere->screen().dump();
}

TEST_F(CrowdE2E, WhatIsTypedDuringThePauseAfterAWrongPasswordIsKeptInOrder) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start({"--login-delay-ms", "1000"});
  auto c = caller_from("127.0.9.1");
  ASSERT_TRUE(c->wait_prompt("User-ID: "));
  c->line("alice");
  ASSERT_TRUE(c->wait_prompt("Password: "));
  c->line("a-wrong-one");
  // The user-id again, typed at once, during the pause.
  c->line("alice");
  ASSERT_TRUE(c->wait_text("Wrong user-id or password.")) << c->screen().dump();
  // It lands at User-ID, so the prompt that follows is for the password...
  ASSERT_TRUE(c->wait_for([&] {
    const std::string s = c->screen().dump();
    return s.rfind("Password:") != std::string::npos &&
           s.rfind("Password:") > s.rfind("Wrong user-id or password.");
  })) << c->screen().dump();
  // ...and the password typed there is never shown.
  c->line(kPassword);
  ASSERT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
  ASSERT_TRUE(c->wait_text("Greeter here.")) << c->screen().dump();
  EXPECT_EQ(c->data().find(kPassword), std::string::npos);
  EXPECT_EQ(audit().find(kPassword), std::string::npos);
}

TEST_F(CrowdE2E, OutOfDescriptorsEveryListenerWaitsInsteadOfSpinning) {
#ifdef PILO_UBSAN
  // The sanitizer checks the object of a virtual call it has not seen
  // before by writing its table to a pipe of its own; with no descriptor
  // left that fails, and it stops the host as if the object were bad.
  GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own";
#endif
  start({"--ssh-port", "-1", "--rlogin-port", "-1"});
  const pid_t pid = server_->pid();
  // The host may open no new file at all: the limit is on a descriptor's
  // number, so one below every descriptor it holds leaves no gap free that
  // a file closed during start-up may have left.
  rlimit was{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &was), 0) << std::strerror(errno);
  rlimit few{3, was.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &few, nullptr), 0) << std::strerror(errno);
  // Connections wait in every listener's queue that the host cannot take.
  const auto began = SteadyClock::now();  // no accept has failed before this
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) {
    fds.push_back(connect_from("127.0.0.1", server_->port()));
    fds.push_back(connect_from("127.0.0.1", server_->ssh_port()));
    fds.push_back(connect_from("127.0.0.1", server_->rlogin_port()));
    int u = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = (data_ / "pilohost.sock").string();
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ::connect(u, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    fds.push_back(u);
  }
  // The first accepts fail; then each listener tries again 100 ms later,
  // never sooner, and writes an entry at most once a second, counting the
  // tries passed over since its last -- as its second entry tells.
  ASSERT_TRUE(wait_file(data_ / "AUDIT.LOG", "more since the last entry")) << audit();
  const std::string log = audit();
  const auto took = SteadyClock::now() - began;
  std::map<std::string, long> tries, entries;  // by way in
  const std::regex entry("  ACCEPT  (.+?): .*?(?: \\(and ([0-9]+) more since the last entry\\))?$");
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, entry)) continue;
    ++entries[m[1]];
    tries[m[1]] += 1 + (m[2].matched ? std::stol(m[2]) : 0);
  }
  // However long that took, a listener that waits had no more tries than
  // pauses of 100 ms fit in it (one spinning has thousands a second).
  EXPECT_EQ(tries.size(), 4u) << log;
  for (const auto &[way, n] : tries) {
    EXPECT_LE(n, took / milliseconds(100) + 2) << way << "\n" << log;
    EXPECT_LE(entries[way], took / seconds(1) + 1) << way << "\n" << log;
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  prlimit(pid, RLIMIT_NOFILE, &was, nullptr);
}

}  // namespace
}  // namespace pilo::e2e
