// End-to-end tests of door mode: the real pilohost with the game, and the
// test in the BBS's part -- it writes a drop file and runs `pilohost door`
// with one end of a socket pair as the door's caller, painting the other
// end as the caller's terminal.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"

namespace pilo::e2e {
namespace {

constexpr const char *kNotRunning = "Pilo is not running just now.  Please try again later.";

// A DOOR32.SYS: comm type and handle, the alias, minutes left, emulation.
std::string door32(int comm, int handle, const std::string &alias, int minutes, int emulation) {
  return std::to_string(comm) + "\n" + std::to_string(handle) +
         "\n38400\nTestBBS 1.0\n7\nJoe Real\n" + alias + "\n30\n" + std::to_string(minutes) +
         "\n" + std::to_string(emulation) + "\n1\n";
}

// A unix-domain connection to path; the descriptor, or -1.
int connect_unix(const std::filesystem::path &path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class DoorE2E : public GameFixture {
 protected:
  void TearDown() override {
    if (door_ > 0) {
      ::kill(door_, SIGKILL);
      ::waitpid(door_, nullptr, 0);
    }
  }

  // Writes the drop file and starts `pilohost door` on it, the caller's
  // end of a socket pair as its standard input and output (or, with
  // handle >= 0, as that descriptor, standard I/O on /dev/null).
  std::unique_ptr<RawClient> run_door(const std::string &drop, int handle = -1) {
    const std::filesystem::path file = tmp_.path() / "door32.sys";
    std::ofstream(file) << drop;
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const std::string err = (tmp_.path() / "door.err").string();
    door_ = ::fork();
    if (door_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      int caller = handle >= 0 ? handle : 0;
      ::dup2(sv[1], caller);
      if (handle >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
      } else {
        ::dup2(sv[1], 1);
      }
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      std::string d = data_.string(), f = file.string();
      ::execl(PILOHOST, "pilohost", "door", f.c_str(), "--data", d.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(sv[1]);
    return std::make_unique<RawClient>(sv[0]);
  }

  // The door process's exit code, once it has exited (within 10 s).
  std::optional<int> door_exit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(door_, &status, WNOHANG) == door_) {
        door_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  pid_t door_ = -1;
};

TEST_F(DoorE2E, ABbsCallerPlaysAGameAndTheScoreIsTheirsUnderTheDoorTag) {
  start();
  const std::filesystem::path sock = data_ / "pilohost.sock";
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0) << server_->log();
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Comm type 2 with handle -1: the caller on standard input and output.
  auto c = run_door(door32(2, -1, "joe", 30, 1));
  ASSERT_TRUE(c->wait_text(kMenu)) << c->screen().dump() << server_->log();
  EXPECT_FALSE(c->screen().contains("Terminal:"));  // straight into the game
  begin_game(*c);
  std::string score = play_to_the_end(*c);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(listed(*c, score, " DOOR:joe")) << c->screen().dump();
  // Leaving the game ends the call, and control goes back to the BBS.
  c->line("X");
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_EQ(door_exit(), 0);
  for (const char *entry : {"NEW ACCOUNT  \"DOOR:joe\" for door DOOR", "via door DOOR)",
                            "terminal \"ANSI\": known to the way in: CP437"})
    EXPECT_TRUE(logged(entry)) << entry << "\n" << server_->log();

  // The socket is removed at shutdown.
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(sock));
}

// A caller whose BBS says ASCII (DOOR32.SYS emulation 0) plays a whole
// game: not one byte above 0x7F reaches them in the whole call, the play
// screen included, and the well reads as a well in look-alikes -- + - |
// for its frame, [] for the blocks of a piece.
TEST_F(DoorE2E, AnAsciiCallerPlaysAGameWithNoByteAbove127OnTheWire) {
  start();
  auto c = run_door(door32(2, -1, "ann", 30, 0));
  ASSERT_TRUE(c->wait_text(kMenu)) << c->screen().dump() << server_->log();
  c->line("P 0");
  test::Screen &s = c->screen();
  auto well = [&] {
    if (s.text(kFrameTop, 41, 64) != " +--------------------+ ") return false;
    if (s.text(kFrameBottom, 41, 64) != " +--------------------+ ") return false;
    for (int r = kBoardRow1; r <= kBoardRow2; ++r)
      if (s.cell(r, kFrameLeft).ch != '|' || s.cell(r, kFrameRight).ch != '|') return false;
    return true;
  };
  auto piece = [&] {
    for (int r = kBoardRow1; r <= kBoardRow2; ++r)
      if (s.text(r, kBoardCol1, kBoardCol2).find("[]") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(c->wait_for([&] { return well() && piece() && s.contains("NEXT"); })) << s.dump();
  EXPECT_TRUE(s.contains("+-- SCORE ---+")) << "the panel's box lines as look-alikes\n" << s.dump();
  const std::string score = play_to_the_end(*c);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(score, "0");
  c->line("X");
  EXPECT_TRUE(c->wait_closed()) << s.dump();
  EXPECT_EQ(door_exit(), 0);
  size_t high = 0;
  for (unsigned char b : c->data()) high += b >= 0x80;
  EXPECT_EQ(high, 0u) << "of " << c->data().size() << " bytes";
}

TEST_F(DoorE2E, TimeLeftRunningOutWarnsThenEndsTheCallAndTheDoorExitsZero) {
  // A minute of door time lasts a second here; the BBS's tag is HALL.
  const std::filesystem::path conf = tmp_.path() / "pilo.conf";
  std::ofstream(conf) << "door-tag = HALL\ndoor-minute-s = 1\n";
  start({"--config", conf.string()});
  // The caller on the socket DOOR32.SYS names; an ASCII terminal.
  auto c = run_door(door32(2, 5, "amy", 2, 0), 5);
  ASSERT_TRUE(c->wait_text(kMenu)) << c->screen().dump() << server_->log();
  EXPECT_TRUE(c->wait_text("You have 1 minute left.")) << c->screen().dump();
  EXPECT_TRUE(c->wait_closed()) << c->screen().dump();
  EXPECT_TRUE(c->screen().contains("Your time is up.")) << c->screen().dump();
  EXPECT_EQ(door_exit(), 0);
  EXPECT_TRUE(logged("HANG UP  \"HALL:amy\" on channel")) << server_->log();
  EXPECT_TRUE(logged(": time left used up")) << server_->log();
  // ASCII: the game's CP437 graphics came as 7-bit look-alikes.
  for (unsigned char b : c->data()) ASSERT_LT(b, 0x80) << c->screen().dump();
}

// On the socket a BBS passes for a telnet call the caller speaks telnet:
// its commands are no keys, its CR LF is one Enter, and the host's 0xFF
// goes out doubled.
TEST_F(DoorE2E, ATelnetCallersCommandsAreTakenOutAndTheirLineEndsAreOne) {
  start();
  auto c = run_door(door32(2, 5, "tom", 30, 1), 5);
  ASSERT_TRUE(c->wait_text(kMenu)) << c->screen().dump() << server_->log();
  // A no-op, a window size and a choice typed with CR LF.
  c->send_raw(std::string("\xFF\xF1", 2) + std::string("\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 9) +
              "I\r\n");
  EXPECT_TRUE(c->wait_text("Fill")) << c->screen().dump();
  EXPECT_FALSE(c->screen().contains("\xFF")) << c->screen().dump();
}

TEST_F(DoorE2E, NoHostRunningIsToldOnTheCallersScreenWithANonZeroExit) {
  std::filesystem::create_directories(data_);
  // No socket at all.
  auto c = run_door(door32(0, -1, "joe", 30, 1));
  EXPECT_TRUE(c->wait_closed());
  EXPECT_TRUE(c->screen().contains(kNotRunning)) << c->screen().dump();
  std::optional<int> code = door_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);

  // A socket no host listens on: the connection is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, (data_ / "pilohost.sock").c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ::close(fd);
  auto d = run_door(door32(0, -1, "joe", 30, 1));
  EXPECT_TRUE(d->wait_closed());
  EXPECT_TRUE(d->screen().contains(kNotRunning)) << d->screen().dump();
  code = door_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
}

TEST_F(DoorE2E, HellosPastTheBoundBrokenOrLateAreRefused) {
  start();
  struct Case {
    const char *what;
    std::string hello;  // what the door process sends
    const char *audit;  // the audit entry's reason
  };
  const Case cases[] = {
      {"past 512 bytes", "alias=" + std::string(600, 'x'), "a hello longer than 512 bytes"},
      {"no alias", "emu=ansi\tleft=60\n", "the hello lacks alias, emu or left"},
      {"a bad emulation", "alias=joe\temu=rip\tleft=60\n", "emu is neither ansi nor ascii"},
      {"an alias with a colon", "alias=jo:e\temu=ansi\tleft=60\n",
       "alias \"jo:e\" makes no user-id"},
      {"never finished", "alias=joe", "no whole hello within 5 s"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int fd = connect_unix(data_ / "pilohost.sock");
    ASSERT_GE(fd, 0);
    RawClient c(fd);
    c.send_raw(k.hello);
    EXPECT_TRUE(c.wait_closed()) << c.screen().dump();
    EXPECT_FALSE(c.screen().contains("Pilo --")) << c.screen().dump();  // no call began
    EXPECT_TRUE(logged(std::string("DOOR REFUSED  ") + k.audit)) << server_->log();
  }
}

TEST_F(DoorE2E, AProcessOfAnotherUserIsRefusedBeforeItsHelloIsRead) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  const std::filesystem::path sock = data_ / "pilohost.sock";
  // Opened to all (the folders searchable), so that only the credential
  // check stands in the way.
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(data_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(sv[0]);
    ::signal(SIGPIPE, SIG_IGN);  // the host may close before the hello is written
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    int fd = connect_unix(sock);
    if (fd < 0) _exit(3);
    const char hello[] = "alias=eve\temu=ansi\tleft=600\n";
    (void)!::write(fd, hello, sizeof hello - 1);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) (void)!::write(sv[1], buf, static_cast<size_t>(n));
    _exit(0);
  }
  ::close(sv[1]);
  RawClient c(sv[0]);
  EXPECT_TRUE(c.wait_closed());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(c.screen().contains("Access denied.")) << c.screen().dump();
  EXPECT_TRUE(logged("DOOR REFUSED  uid 65534 is not the host's user")) << server_->log();
  EXPECT_EQ(server_->log().find("eve"), std::string::npos);
}

TEST_F(DoorE2E, AMemberOfTheDoorGroupIsServed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  struct group *g = ::getgrnam("nogroup");
  if (g == nullptr) GTEST_SKIP() << "no group nogroup";
  const gid_t gid = g->gr_gid;
  const std::filesystem::path conf = tmp_.path() / "pilo.conf";
  std::ofstream(conf) << "door-group = nogroup\n";
  start({"--config", conf.string()});
  const std::filesystem::path sock = data_ / "pilohost.sock";
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, gid);
  ASSERT_EQ(::stat(data_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0710u);
  EXPECT_EQ(st.st_gid, gid);
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0711), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(65534) != 0) _exit(2);
    int fd = connect_unix(sock);
    if (fd < 0) _exit(3);
    const char hello[] = "alias=eve\temu=ansi\tleft=600\n";
    if (::write(fd, hello, sizeof hello - 1) < 0) _exit(4);
    // In once the greeting comes; then the caller hangs up.
    std::string got;
    char buf[256];
    ssize_t n;
    while (got.find("Pilo --") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
      got.append(buf, static_cast<size_t>(n));
    _exit(got.find("Pilo --") == std::string::npos ? 5 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(logged("LOGON  \"DOOR:eve\"")) << server_->log();
}

}  // namespace
}  // namespace pilo::e2e
