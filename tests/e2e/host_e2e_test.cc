// End-to-end tests of pilohost with the tests' greeter module: the real
// binary on a loopback port, telnet callers, the screens libvterm paints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>

#include "tests/e2e/greeter_fixture.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using HostE2E = GreeterE2E;

TEST_F(HostE2E, FirstStartFillsTheDataFolderAndTellsHowToMakeTheSysop) {
  start();
  EXPECT_TRUE(fs::exists(data_ / "GREETER.MCV"));
  EXPECT_TRUE(fs::exists(data_ / "pilohost.db"));
  // The command works as printed: this program by its full path.
  std::smatch m;
  const std::string log = server_->log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("\n    (/\\S+) user add NAME --sysop --data (\\S+)\n")))
      << log;
  EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(PILOHOST));
  EXPECT_EQ(fs::path(m[2].str()), fs::absolute(data_).lexically_normal());
  EXPECT_TRUE(wait_file(data_ / "AUDIT.LOG", "GREETER  ready, library found"));
  EXPECT_TRUE(wait_file(data_ / "AUDIT.LOG", "GREETER  kick ran"));
}

TEST_F(HostE2E, LoginPutsTheCallerInTheModuleWithThePasswordUnechoed) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  ASSERT_TRUE(at_prompt(*c, "User-ID: ")) << c->screen().dump();
  EXPECT_TRUE(c->host_echoes());
  c->line("alice");
  ASSERT_TRUE(at_prompt(*c, "Password: "));
  c->line(kPassword);
  ASSERT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
  ASSERT_TRUE(c->wait_text("Greeter here.  Your name?")) << c->screen().dump();
  EXPECT_FALSE(c->screen().contains(kPassword));
  EXPECT_EQ(c->data().find(kPassword), std::string::npos);
  c->line("Bob");
  EXPECT_TRUE(c->wait_text("Hello, Bob!")) << c->screen().dump();
  // The server's log and audit hold no password.
  EXPECT_EQ(server_->log().find(kPassword), std::string::npos);
  EXPECT_EQ(read_file(data_ / "pilohost.db").find(kPassword), std::string::npos);
}

TEST_F(HostE2E, ThreeWrongPasswordsEndTheCall) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  const std::pair<const char *, const char *> tries[] = {
      {"alice", "wrong-one"}, {"nobody", kPassword}, {"alice", "wrong-two"}};
  for (const auto &[user, pw] : tries) {
    ASSERT_TRUE(at_prompt(*c, "User-ID: ")) << c->screen().dump();
    c->line(user);
    ASSERT_TRUE(at_prompt(*c, "Password: "));
    c->line(pw);
    ASSERT_TRUE(c->wait_text("Wrong user-id or password")) << c->screen().dump();
  }
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_TRUE(c->screen().contains("too many times"));
  EXPECT_FALSE(c->screen().contains("Greeter here"));
  EXPECT_TRUE(wait_file(data_ / "AUDIT.LOG", "LOGIN FAILED"));
}

TEST_F(HostE2E, ANewCallerRegistersAndLogsInAgainAfterARestart) {
  start();
  {
    auto c = caller();
    ASSERT_TRUE(at_prompt(*c, "User-ID: "));
    c->line("new");
    ASSERT_TRUE(at_prompt(*c, "Your new user-id: ")) << c->screen().dump();
    c->line("9lives");  // not a letter first
    ASSERT_TRUE(c->wait_text("begins with a letter"));
    ASSERT_TRUE(at_prompt(*c, "Your new user-id: "));
    c->line("Carol");
    ASSERT_TRUE(at_prompt(*c, "characters): "));
    c->line("abc");  // too short
    ASSERT_TRUE(c->wait_text("too short"));
    c->line("carol-pw-1");
    ASSERT_TRUE(at_prompt(*c, "Type the password again: "));
    c->line("carol-pw-2");
    ASSERT_TRUE(c->wait_text("the two passwords differ"));
    c->line("carol-pw-1");
    ASSERT_TRUE(at_prompt(*c, "Type the password again: "));
    c->line("carol-pw-1");
    ASSERT_TRUE(at_prompt(*c, "(Y/N): "));
    c->line("y");
    ASSERT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
    ASSERT_TRUE(c->wait_text("Greeter here.  Your name?")) << c->screen().dump();
    EXPECT_FALSE(c->screen().contains("carol-pw"));
  }
  ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  start();
  auto c = caller();
  log_in(*c, "carol", "carol-pw-1");  // user-ids are case-blind
  auto again = caller();
  ASSERT_TRUE(at_prompt(*again, "User-ID: "));
  again->line("new");
  ASSERT_TRUE(at_prompt(*again, "Your new user-id: "));
  again->line("CAROL");
  EXPECT_TRUE(again->wait_text("that user-id is taken")) << again->screen().dump();
}

TEST_F(HostE2E, LeavingTheModuleSaysGoodbyeAndHangsUp) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  log_in(*c, "alice");
  c->line("x");
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_TRUE(c->screen().contains("Bye from the greeter."));
  EXPECT_TRUE(c->screen().contains("Goodbye!"));
  EXPECT_TRUE(wait_file(data_ / "GREETER.HUP", "hangup alice"));
}

TEST_F(HostE2E, ADroppedLineRunsTheModulesHangupRoutine) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  log_in(*c, "alice");
  c->close();
  EXPECT_TRUE(wait_file(data_ / "GREETER.HUP", "hangup alice"));
  EXPECT_TRUE(wait_file(data_ / "AUDIT.LOG", "HANG UP"));
  // The same caller may come straight back.
  auto again = caller();
  log_in(*again, "alice");
}

TEST_F(HostE2E, CP437BytesGoRawToCP437TerminalsWith0xFFDoubledAndAsUtf8ToOthers) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  ASSERT_TRUE(add_user(data_, "dora", kPassword, {"--charset", "cp437"}));
  start();
  struct Case {
    const char *user;
    ClientOptions opts;
    std::string wire;  // what must be on the wire for "[\xFF\xDB\xB0]"
  };
  const Case cases[] = {
      {"alice", {"ANSI-BBS", false}, "[\xFF\xFF\xDB\xB0]"},
      {"bob", {"XTERM-256COLOR", true}, "[\xC2\xA0\xE2\x96\x88\xE2\x96\x91]"},
      {"dora", {"XTERM", false}, "[\xFF\xFF\xDB\xB0]"},  // the account's wish wins
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.user);
    auto c = caller(k.opts);
    log_in(*c, k.user);
    c->line("ff");
    ASSERT_TRUE(c->wait_text("[\u00A0\u2588\u2591]")) << c->screen().dump();
    EXPECT_NE(c->wire().find(k.wire), std::string::npos);
  }
}

TEST_F(HostE2E, EveryClientsLineEndIsOneEnter) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  struct End {
    const char *name;
    std::string bytes;
    bool apart;  // its two bytes in two writes, as a busy line may bring them
  };
  const End ends[] = {{"CR LF", "\r\n", false},     {"CR NUL", std::string("\r\0", 2), false},
                      {"LF", "\n", false},           {"CR", "\r", false},
                      {"CR, then LF", "\r\n", true}, {"CR, then NUL", std::string("\r\0", 2), true}};
  for (const End &end : ends) {
    SCOPED_TRACE(end.name);
    auto c = caller();
    auto enter = [&](const std::string &text) {
      if (!end.apart) {
        c->line(text, end.bytes);
        return;
      }
      c->type(text + end.bytes.substr(0, 1));
      // Two segments: the host has read the first before the second goes.
      ASSERT_TRUE(c->timing_mark());
      c->type(end.bytes.substr(1));
    };
    ASSERT_TRUE(at_prompt(*c, "User-ID: "));
    enter("alice");
    ASSERT_TRUE(at_prompt(*c, "Password: ")) << c->screen().dump();
    enter(kPassword);
    ASSERT_TRUE(c->wait_text("Enter to go on, T to change")) << c->screen().dump();
    enter("");
    ASSERT_TRUE(c->wait_text("Greeter here.  Your name?")) << c->screen().dump();
    enter("Ann");
    enter("Ben");
    ASSERT_TRUE(c->wait_text("Hello, Ben!")) << c->screen().dump();
    // Two lines, two greetings: no line end was taken for two.
    EXPECT_FALSE(c->screen().contains("stranger")) << c->screen().dump();
    EXPECT_TRUE(c->screen().contains("Hello, Ann!"));
    enter("x");
    EXPECT_TRUE(c->wait_closed());
  }
}

TEST_F(HostE2E, GarbageTelnetCommandsAndOverlongLinesLeaveTheHostServing) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  const std::string garbage[] = {
      std::string("\xFF\xFA\x1F\x00", 4),                         // a NAWS never ended
      std::string("\xFF\xFD\x63\xFF\xFB\x99\xFF\xF4\xFF\xF6", 10),  // odd options, IP, AYT
      std::string(5000, 'A') + "\r\n",                            // a line far too long
      std::string("\xFF\xF0\xFF\xFF\x00\x1B[6n\x80\xFE\r\0\n", 13),  // stray SE, IAC IAC
  };
  for (const std::string &g : garbage) {
    SCOPED_TRACE(testing::PrintToString(g.substr(0, 16)));
    auto c = caller();
    ASSERT_TRUE(at_prompt(*c, "User-ID: "));
    c->send_raw(g);
    c->send_raw(std::string("\xFF\xF0", 2));  // ends a subnegotiation left open
    c->line("");
    c->wait_for([] { return false; }, std::chrono::milliseconds(50));
  }
  // Garbage inside the module too, then an ordinary session works.
  auto c = caller();
  log_in(*c, "alice");
  c->send_raw(std::string(3000, 'B') + "\r\n" + std::string("\xFF\xFA\x18\x00\x01\xFF\xF0", 7));
  c->line("Zed");
  EXPECT_TRUE(c->wait_text("Hello, Zed!")) << c->screen().dump();
  // A caller dropped mid-negotiation, and one dropped at once.
  { TelnetClient quick(server_->port()); }
  {
    TelnetClient half(server_->port());
    half.send_raw(std::string("\xFF\xFA\x1F\x00\x50", 5));
  }
  auto d = caller();
  ASSERT_TRUE(at_prompt(*d, "User-ID: "));
  EXPECT_EQ(server_->wait_exit(std::chrono::milliseconds(1)), std::nullopt) << server_->log();
}

TEST_F(HostE2E, StatusesFromTheHostThreadAndTheModulesThreadAreDelivered) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  log_in(*c, "alice");
  c->line("inject");
  EXPECT_TRUE(c->wait_text("status 42 arrived")) << c->screen().dump();
  c->line("thread");
  EXPECT_TRUE(c->wait_text("from the thread")) << c->screen().dump();
  EXPECT_TRUE(c->wait_text("status 43 after the thread")) << c->screen().dump();
  c->line("keys");
  ASSERT_TRUE(c->wait_text("[keys on]"));
  c->type("ab\xFF" "c");
  EXPECT_TRUE(c->wait_text("<a><b><?><c>")) << c->screen().dump();
  c->type("q");
  EXPECT_TRUE(c->wait_text("[keys off]"));
  c->line("Kay");
  EXPECT_TRUE(c->wait_text("Hello, Kay!")) << c->screen().dump();
}

// A key that sends nothing gets its drain call, but never ahead of output
// the module's thread sends meanwhile: the greeter's thread holds the
// greeter's lock while the key's drain call is due, and sends before it
// lets go.  The drain call that follows finds that output gone, not
// outstanding.  (A key that finds earlier output not yet drained has no
// drain call of its own to race: the greeter says so and the caller
// presses again.)
TEST_F(HostE2E, AKeysDrainCallNeverRunsAheadOfTheModuleThreadsOutput) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  log_in(*c, "alice");
  c->line("thread");  // the greeter's thread runs
  ASSERT_TRUE(c->wait_text("status 43 after the thread")) << c->screen().dump();
  c->line("race");
  ASSERT_TRUE(c->wait_text("[race on]")) << c->screen().dump();
  auto told = [&c](std::string_view what) {
    size_t n = 0;
    for (size_t at = c->data().find(what); at != std::string::npos;
         at = c->data().find(what, at + what.size()))
      ++n;
    return n;
  };
  auto verdict = [&] { return told("[drain ok]") + told("[drain early]") > 0; };
  constexpr int kMaxPresses = 20;
  for (int press = 0; press < kMaxPresses && !verdict(); ++press) {
    const size_t busy = told("[not idle]");
    c->type("k");
    ASSERT_TRUE(c->wait_for([&] { return verdict() || told("[not idle]") > busy; }))
        << c->screen().dump();
  }
  EXPECT_EQ(told("[tick]"), 1u) << c->screen().dump();
  EXPECT_EQ(told("[drain ok]"), 1u) << c->screen().dump();
  EXPECT_EQ(told("[drain early]"), 0u) << c->screen().dump();
}

TEST_F(HostE2E, SigtermHangsCallersUpRunsTheShutdownRoutineAndExitsZero) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto c = caller();
  log_in(*c, "alice");
  auto waiting = caller();  // one still at the login prompt
  ASSERT_TRUE(at_prompt(*waiting, "User-ID: "));
  EXPECT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  EXPECT_TRUE(c->wait_closed());
  EXPECT_TRUE(c->screen().contains("shutting down")) << c->screen().dump();
  EXPECT_TRUE(waiting->wait_closed());
  EXPECT_EQ(read_file(data_ / "GREETER.FIN"), "shutdown\n");
  EXPECT_NE(read_file(data_ / "GREETER.HUP").find("hangup alice"), std::string::npos);
  std::string audit = read_file(data_ / "AUDIT.LOG");
  EXPECT_NE(audit.find("SYSTEM DOWN"), std::string::npos);
  EXPECT_NE(audit.find("GREETER  shut down"), std::string::npos);
  EXPECT_NE(audit.find("HANG UP  \"alice\" on channel 0: the system shut down"), std::string::npos)
      << audit;
}

TEST_F(HostE2E, SigintShutsDownCleanlyToo) {
  start();
  EXPECT_EQ(server_->stop(SIGINT), std::optional<int>(0)) << server_->log();
  EXPECT_EQ(read_file(data_ / "GREETER.FIN"), "shutdown\n");
}

// A signal that comes while the host starts waits until it has started,
// then stops it as any other does.  The host reads its config file before
// anything else: here a FIFO, which it waits on until the test writes to
// it, so the signal comes at a moment of the test's choosing, not the
// machine's -- while the host is in main(), long before its "serving on".
TEST_F(HostE2E, ASignalSentWhileTheHostStartsStopsItCleanlyOnceItHasStarted) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    const fs::path data = tmp_.path() / name, config = tmp_.path() / (name + ".cfg"),
                   log = tmp_.path() / (name + ".log");
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    std::vector<std::string> args = {PILOHOST, "serve", "--config", config.string(),
                                     "--data", data.string(), "--module", GREETER_DIR,
                                     "--port", "0", "--http-port", "0", "--ssh-port", "0"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started as from a shell: nothing blocked, both signals at their defaults.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, PILOHOST, &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    auto exited_within = [pidfd](std::chrono::milliseconds ms) {
      pollfd p{pidfd, POLLIN, 0};
      return ::poll(&p, 1, static_cast<int>(ms.count())) > 0;
    };

    // The FIFO opens for writing once the host has it open for reading.
    int fifo = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fifo < 0 && std::chrono::steady_clock::now() < until && !exited_within({})) {
      fifo = ::open(config.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(fifo, 0) << "the host never opened its config file: " << read_file(log);
    if (fifo >= 0) {
      ASSERT_EQ(::kill(pid, sig), 0);
      const std::string text = "# the host goes on starting once this is read\n";
      EXPECT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fifo);
    }

    int st = 0;
    if (!exited_within(std::chrono::seconds(10))) ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ::close(pidfd);
    const std::string console = read_file(log), audit = read_file(data / "AUDIT.LOG");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << (WIFSIGNALED(st) ? std::string("killed by ") + strsignal(WTERMSIG(st))
                            : "exit " + std::to_string(WEXITSTATUS(st)))
        << "\n" << console;
    EXPECT_NE(console.find("serving on"), std::string::npos) << console;
    const size_t up = audit.find("SYSTEM UP"), down = audit.find("SYSTEM DOWN");
    EXPECT_NE(up, std::string::npos) << audit;
    EXPECT_NE(down, std::string::npos) << audit;
    EXPECT_LT(up, down) << audit;
    EXPECT_NE(audit.find("shutting down on " + name), std::string::npos) << audit;
    EXPECT_EQ(read_file(data / "GREETER.FIN"), "shutdown\n");
  }
}

TEST_F(HostE2E, AFatalStopEndsEveryCallAndExitsNonZeroWithItsMessage) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start();
  auto a = caller();
  log_in(*a, "alice");
  auto b = caller();
  log_in(*b, "bob");
  a->line("stop");
  EXPECT_EQ(server_->wait_exit(), std::optional<int>(3)) << server_->log();
  EXPECT_NE(server_->log().find("the greeter was asked to stop"), std::string::npos);
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(b->wait_closed());
  EXPECT_TRUE(b->screen().contains("The system has stopped")) << b->screen().dump();
}

TEST_F(HostE2E, WhenEveryChannelIsTakenANewCallerIsTurnedAway) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start({"--max-callers", "1"});
  // Calls at the login hold no channel: both reach the prompt.
  auto first = caller();
  ASSERT_TRUE(at_prompt(*first, "User-ID: "));
  auto second = caller();
  ASSERT_TRUE(at_prompt(*second, "User-ID: "));
  // The first to log on takes the one channel; the other hears so at logon.
  first->line("alice");
  ASSERT_TRUE(at_prompt(*first, "Password: "));
  first->line(kPassword);
  ASSERT_TRUE(first->pass_terminal_prompt()) << first->screen().dump();
  second->line("bob");
  ASSERT_TRUE(at_prompt(*second, "Password: "));
  second->line(kPassword);
  EXPECT_TRUE(second->wait_closed());
  EXPECT_TRUE(second->screen().contains("All lines are busy")) << second->screen().dump();
  // With the channel taken, a newcomer is turned away at once.
  auto third = caller();
  EXPECT_TRUE(third->wait_closed());
  EXPECT_TRUE(third->screen().contains("All lines are busy")) << third->screen().dump();
  EXPECT_FALSE(third->screen().contains("User-ID:"));
}

TEST_F(HostE2E, TheHostMayOpenAsManyFilesAsItsHardLimitAllows) {
  // Started with a soft limit below the hard one, as from a login shell:
  // every caller holds a socket, and the host raises it.
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
  rlimit low = normal;
  low.rlim_cur = std::min<rlim_t>(normal.rlim_max, 256);
  if (low.rlim_cur == normal.rlim_max) GTEST_SKIP() << "the hard limit is 256 files or fewer";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  start();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
  const std::string limits = read_file("/proc/" + std::to_string(server_->pid()) + "/limits");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(limits, m, std::regex("Max open files +(\\S+) +(\\S+)"))) << limits;
  EXPECT_EQ(m[1].str(), m[2].str()) << limits;
}

TEST_F(HostE2E, StartupFailuresGiveAClearMessageAndANonZeroExit) {
  fs::create_directories(tmp_.path() / "empty-module");
  fs::create_directories(tmp_.path() / "badlib");
  std::ofstream(tmp_.path() / "badlib" / "badlib.so") << "not a library";
  std::ofstream(tmp_.path() / "a-file") << "x";
  fs::create_directories(tmp_.path() / "baddb");
  std::ofstream(tmp_.path() / "baddb" / "pilohost.db") << "this is no database at all, none";
  fs::create_directories(tmp_.path() / "badcfg");
  std::ofstream(tmp_.path() / "badcfg" / "pilo.conf") << "port = 0\ncolour = blue\n";

  ServerProcess holder(tmp_.path() / "holder", {"--module", GREETER_DIR, "--http-port", "-1"});
  ASSERT_TRUE(holder.started()) << holder.log();
  std::string port = std::to_string(holder.port());
  std::string web_port = std::to_string(holder.web_port());

  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string d = (tmp_.path() / "d").string();
  const Case cases[] = {
      {"no library", {"serve", "--data", d, "--module", (tmp_.path() / "empty-module").string()},
       2, "the module's library is missing"},
      {"bad library", {"serve", "--data", d, "--module", (tmp_.path() / "badlib").string()}, 2,
       "cannot load"},
      {"port in use", {"serve", "--data", d, "--port", port, "--module", GREETER_DIR}, 2,
       "cannot listen on 127.0.0.1:" + port},
      {"web port in use", {"serve", "--data", d, "--http-port", web_port, "--module", GREETER_DIR},
       2, "cannot listen on 127.0.0.1:" + web_port + " for the web page"},
      {"ssh port in use", {"serve", "--data", d, "--ssh-port", port, "--module", GREETER_DIR},
       2, "cannot listen on 127.0.0.1:" + port + " for SSH"},
      {"data is a file", {"serve", "--data", (tmp_.path() / "a-file").string()}, 2,
       "not a folder"},
      {"bad database", {"serve", "--data", (tmp_.path() / "baddb").string(), "--module",
                        GREETER_DIR}, 2, "not the host's account database"},
      {"folder in use", {"serve", "--data", (tmp_.path() / "holder").string(), "--port", "0",
                         "--module", GREETER_DIR}, 2, "another pilohost is serving"},
      {"bad config", {"serve", "--config", (tmp_.path() / "badcfg" / "pilo.conf").string()}, 1,
       "pilo.conf:2: unknown setting 'colour'"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Each case that names no port takes a free one: another server may
    // hold the default port.
    std::vector<std::string> args = k.args;
    if (std::find(args.begin(), args.end(), "--port") == args.end())
      args.insert(args.end(), {"--port", "0"});
    if (std::find(args.begin(), args.end(), "--http-port") == args.end())
      args.insert(args.end(), {"--http-port", "0"});
    if (std::find(args.begin(), args.end(), "--ssh-port") == args.end())
      args.insert(args.end(), {"--ssh-port", "0"});
    std::string out;
    EXPECT_EQ(run_pilohost(args, "", &out), k.code) << out;
    EXPECT_NE(out.find(k.message), std::string::npos) << out;
  }
}

TEST_F(HostE2E, UserCommandsAddListAndDelete) {
  ASSERT_TRUE(add_user(data_, "Sysop", kPassword, {"--sysop", "--keys", "PLAY, SYSOP"}));
  ASSERT_TRUE(add_user(data_, "zoe", kPassword));
  EXPECT_FALSE(add_user(data_, "ZOE", kPassword));  // taken, case-blind
  EXPECT_FALSE(add_user(data_, "x", kPassword));    // too short a user-id
  EXPECT_FALSE(add_user(data_, "shorty", "abc"));   // too short a password
  std::string out;
  ASSERT_EQ(run_pilohost({"user", "list", "--data", data_.string()}, "", &out), 0) << out;
  EXPECT_NE(out.find("Sysop"), std::string::npos) << out;
  EXPECT_NE(out.find("PLAY,SYSOP"), std::string::npos) << out;
  EXPECT_NE(out.find("zoe"), std::string::npos) << out;
  // Typed in another case, the account is named as it is stored.
  ASSERT_EQ(run_pilohost({"user", "del", "ZOE", "--data", data_.string()}, "", &out), 0) << out;
  EXPECT_NE(out.find("account zoe deleted"), std::string::npos) << out;
  EXPECT_NE(run_pilohost({"user", "del", "zoe", "--data", data_.string()}, "", &out), 0);
  ASSERT_EQ(run_pilohost({"user", "list", "--data", data_.string()}, "", &out), 0);
  EXPECT_EQ(out.find("zoe"), std::string::npos) << out;
  // Without a terminal and without --password-stdin nothing is asked.
  EXPECT_NE(run_pilohost({"user", "add", "nopw", "--data", data_.string()}, "", &out), 0);
  EXPECT_NE(out.find("--password-stdin"), std::string::npos) << out;
  // With a sysop there, the host no longer says how to make one.
  start();
  EXPECT_EQ(server_->log().find("no sysop"), std::string::npos) << server_->log();
}

}  // namespace
}  // namespace pilo::e2e
