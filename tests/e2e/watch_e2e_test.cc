// End-to-end tests of watching a game: the real pilohost with the game
// and its web page, a telnet player, watchers on the page's WebSocket
// (/watch/USERID) and the sysop's `pilohost watch` in a terminal of its
// own (a pty), each screen painted by libvterm and compared cell for cell
// with the player's.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/screen_compare.h"
#include "tests/e2e/web_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sysop's `pilohost watch USERID` on a pty of 80x24, its screen painted.
class SysopWatch {
 public:
  SysopWatch(const fs::path &data, const std::string &userid) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      const std::string d = data.string();
      ::execl(PILOHOST, "pilohost", "watch", userid.c_str(), "--data", d.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~SysopWatch() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }
  test::Screen &screen() { return screen_; }
  const std::string &data() const { return data_; }
  // The first line it wrote names the caller and the way out.
  bool announced(const std::string &userid) const {
    return data_.starts_with("Watching " + userid + ".  Ctrl-C leaves.\r");
  }
  // It left the terminal clean: its last bytes reset the attributes,
  // clear the screen and put the cursor home, and the screen shows so.
  std::string left_clean() const {
    std::string rows;
    for (int r = 1; r <= screen_.rows(); ++r) rows += screen_.row_text(r);
    if (!data_.ends_with("\x1b[0m\x1b[2J\x1b[H")) return "last bytes not a reset, clear and home";
    if (!rows.empty() || screen_.cursor() != std::pair{1, 1})
      return "not blank:\n" + screen_.dump();
    return "";
  }
  void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Reads for up to timeout, until cond() holds.
  bool wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {  // the program is gone, and all it wrote has been read
        gone_ = true;
        return cond();
      }
      data_.append(buf, static_cast<size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    return true;
  }

  // Reads what the program writes until its end (the pty reads nothing
  // more once it has exited), then its exit code; -1 when that does not
  // come within 10 s.
  int exit_code() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    wait_for([&] { return gone_; }, std::chrono::seconds(10));
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        wait_for([] { return false; }, std::chrono::seconds(2));  // ends at the pty's end
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  bool gone_ = false;  // the pty has reached its end
  test::Screen screen_{24, 80, test::ScreenBytes::kUtf8};
  std::string data_;
};

class WatchE2E : public GameFixture {
 protected:
  void start_web(std::vector<std::string> extra = {}) {
    web_ = tmp_.path() / "web";
    fs::create_directories(web_);
    std::ofstream(web_ / "index.html") << "<!DOCTYPE html><title>Pilo</title>";
    std::ofstream(web_ / "watch.html") << "<!DOCTYPE html><title>Watching</title>";
    extra.insert(extra.end(), {"--http-port", "-1", "--web", web_.string()});
    start(extra);
    if (HasFatalFailure()) return;
    ASSERT_GT(server_->web_port(), 0) << server_->log();
  }

  std::unique_ptr<WebClient> watcher(const std::string &userid, WebOptions opts = {}) {
    opts.path = "/watch/" + userid;
    auto w = std::make_unique<WebClient>(server_->web_port(), std::move(opts));
    EXPECT_TRUE(w->connected()) << w->why();
    return w;
  }

  // Reads both sides until the watcher's screen shows the player's (they
  // get the same bytes, so they meet between two steps of the game).
  template <class Watcher>
  static std::string converge(Caller &player, Watcher &w) {
    std::string diff;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      player.wait_for([] { return false; }, std::chrono::milliseconds(30));
      if (w.wait_for([&] { return (diff = differences(player.screen(), w.screen())).empty(); },
                     std::chrono::milliseconds(30)))
        return "";
    }
    return diff + "\nplayer:\n" + player.screen().dump() + "\nwatcher:\n" + w.screen().dump();
  }

  std::string online() {
    std::string body;
    // Plain HTTP/1.0 by hand: the answer ends when the host closes.
    int fd = connect_from("127.0.0.1", server_->web_port());
    if (fd < 0) return "";
    const std::string req = "GET /api/online HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) body.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return body.substr(std::min(body.size(), body.find("\r\n\r\n")));
  }

  std::string audit() const {
    std::ifstream in(data_ / "AUDIT.LOG");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path web_;
};

// A watcher who comes in the middle of a game sees the player's screen at
// once and then keeps seeing it, piece after piece; the page's list of
// who is playing counts it, and after it leaves the player plays on.
TEST_F(WatchE2E, AWatcherJoiningAGameSeesThePlayersScreenCellForCell) {
  ASSERT_TRUE(add_user(data_, "tom", kPassword));
  start_web();
  auto t = player("tom");
  begin_game(*t);
  for (int i = 0; i < 3; ++i) drop(*t);
  ASSERT_FALSE(HasFatalFailure());

  auto w = watcher("tom");
  EXPECT_EQ(converge(*t, *w), "");
  EXPECT_NE(online().find("{\"userid\":\"tom\",\"watch\":true,\"watchers\":1,\"cols\":80,\"rows\":24}"),
            std::string::npos)
      << online();
  // Pieces dropped where they come in may fill the board this soon: then
  // the player starts a new game, and the watcher sees that too.
  auto play_on = [&] {
    if (!game_over(*t)) return;
    to_menu(*t);
    begin_game(*t);
  };
  for (int i = 0; i < 5; ++i) {
    play_on();
    ASSERT_FALSE(HasFatalFailure());
    t->type(i % 2 ? "4" : "9");  // a move or a turn, then the drop
    ASSERT_TRUE(t->sync());
    drop(*t);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(converge(*t, *w), "") << "after piece " << i;
  }
  // The player's own bytes carry nothing of the watcher.
  EXPECT_EQ(t->screen().dump().find("watch"), std::string::npos);

  play_on();
  ASSERT_FALSE(HasFatalFailure());
  w.reset();  // the watcher goes
  ASSERT_TRUE(t->wait_for([&] { return online().find("\"watchers\":0") != std::string::npos; }))
      << online();
  drop(*t);
  EXPECT_FALSE(HasFatalFailure());
}

// A player who says no to watching at the terminal prompt is listed as
// not watchable and refused to the page, but the sysop may watch from the
// operator's terminal, which is audited; Ctrl-C leaves.
TEST_F(WatchE2E, APlayerWhoSaysNoIsWatchedOnlyByTheSysop) {
  ASSERT_TRUE(add_user(data_, "amy", kPassword));
  start_web();
  TelnetClient a(server_->port());
  ASSERT_TRUE(a.wait_text("User-ID:"));
  a.line("amy");
  ASSERT_TRUE(a.wait_text("Password:"));
  a.line(kPassword);
  for (const auto &[prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"Enter to go on, T to change", "T"},
           {"Change C, M, K or W, or Enter when done:", "W"},
           {"Watching your games:", "N"},
           {"only the sysop may watch", ""}}) {
    ASSERT_TRUE(a.wait_text(prompt)) << a.screen().dump();
    a.line(answer);
  }
  ASSERT_TRUE(a.pass_terminal_prompt()) << a.screen().dump();
  ASSERT_TRUE(a.wait_text(kMenu)) << a.screen().dump();
  begin_game(a);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(online().find("{\"userid\":\"amy\",\"watch\":false,\"watchers\":0"), std::string::npos)
      << online();

  auto w = watcher("amy");
  EXPECT_TRUE(w->wait_text("amy does not let others watch.")) << w->screen().dump();
  EXPECT_TRUE(w->wait_closed());
  auto nobody = watcher("nobody");
  EXPECT_TRUE(nobody->wait_text("nobody is not on just now.")) << nobody->screen().dump();

  SysopWatch sysop(data_, "amy");
  ASSERT_TRUE(sysop.started());
  EXPECT_EQ(converge(a, sysop), "");
  EXPECT_TRUE(sysop.announced("amy")) << sysop.data().substr(0, 80);
  drop(a);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(converge(a, sysop), "");
  EXPECT_NE(audit().find("WATCHED"), std::string::npos) << audit();
  EXPECT_NE(audit().find("the sysop watches \"amy\" on channel"), std::string::npos) << audit();
  sysop.type("\x03");
  EXPECT_EQ(sysop.exit_code(), 0);
  EXPECT_EQ(sysop.left_clean(), "");
  // The player noticed nothing and plays on.
  drop(a);
  EXPECT_FALSE(HasFatalFailure());
  // No watch runs for a caller who is not on, nor where no host runs: the
  // sysop is told why, and the exit code says so.
  fs::create_directories(tmp_.path() / "idle");
  const struct {
    fs::path data;
    std::string userid, told;
  } unwatched[] = {
      {data_, "nobody", "nobody is not on just now."},
      {tmp_.path() / "idle", "amy", "no host on"},
  };
  for (const auto &u : unwatched) {
    SysopWatch none(u.data, u.userid);
    EXPECT_EQ(none.exit_code(), 2) << u.userid;
    EXPECT_TRUE(none.screen().contains(u.told)) << none.screen().dump();
  }
}

// When the host shuts down during a game, the player gets the notice on
// the bottom line of the screen, and the rows of the well and what stands
// beside it stay as they were; the sysop watching sees the watch end and
// is left a clean terminal.
TEST_F(WatchE2E, TheShutdownNoticeLeavesAPlayersWellAsItWas) {
  ASSERT_TRUE(add_user(data_, "sam", kPassword));
  start();
  auto s = player("sam");
  begin_game(*s);
  ASSERT_FALSE(HasFatalFailure());
  SysopWatch sysop(data_, "sam");
  ASSERT_TRUE(sysop.started());
  EXPECT_EQ(converge(*s, sysop), "");
  // Everything left of the board and its right side; only the falling
  // piece moves meanwhile, between them.
  auto still = [&] {
    std::vector<std::string> rows;
    for (int r = kFrameTop; r < kFrameBottom; ++r)
      rows.push_back(s->screen().text(r, 1, kFrameLeft) +
                     s->screen().text(r, kFrameRight, kFrameRight));
    return rows;
  };
  const std::vector<std::string> before = still();
  ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log();
  ASSERT_TRUE(s->wait_closed()) << s->screen().dump();
  const std::string notice = "The system is shutting down now.  Goodbye!";
  EXPECT_EQ(s->screen().row_text(kFrameBottom), notice) << s->screen().dump();
  EXPECT_EQ(s->screen().cell(kFrameBottom, 1).bg, -1);
  EXPECT_EQ(s->screen().cursor(), std::pair(kFrameBottom, static_cast<int>(notice.size()) + 1));
  EXPECT_EQ(still(), before) << s->screen().dump();
  EXPECT_EQ(sysop.exit_code(), 0);
  EXPECT_EQ(sysop.left_clean(), "");
}

// A watcher that stops reading is let go once its backlog passes the
// limit; the player's screens keep coming meanwhile.
TEST_F(WatchE2E, AWatcherThatStopsReadingIsLetGoAndThePlayerPlaysOn) {
  ASSERT_TRUE(add_user(data_, "kim", kPassword));
  start_web({"--watch-backlog-kb", "4"});
  auto k = player("kim");
  WebOptions slow;
  slow.recv_buffer = 2048;
  auto w = watcher("kim", slow);  // never read from here on
  // Games of drops, each some kilobytes of screen, until the host has let
  // the watcher go; the player's games go on at the player's pace.
  bool let_go = false;
  for (int game = 0; game < 6 && !let_go; ++game) {
    begin_game(*k);
    ASSERT_FALSE(HasFatalFailure());
    let_go = online().find("\"watchers\":0") != std::string::npos;
    if (!let_go) play_to_the_end(*k);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_TRUE(let_go) << online();
  for (int i = 0; i < 3; ++i) drop(*k);
}

// One call takes at most a hundred watchers; the next is told so.
TEST_F(WatchE2E, ACallTakesAHundredWatchersAndNoMore) {
  ASSERT_TRUE(add_user(data_, "pat", kPassword));
  start_web({"--http-per-address", "200", "--http-max", "300"});
  auto p = player("pat");
  std::vector<std::unique_ptr<WebClient>> crowd;
  for (int i = 0; i < 100; ++i) {
    crowd.push_back(watcher("pat"));
    ASSERT_TRUE(crowd.back()->wait_text(kMenu)) << i << "\n" << crowd.back()->screen().dump();
  }
  auto one_more = watcher("pat");
  EXPECT_TRUE(one_more->wait_text("pat has as many watchers as a call may have."))
      << one_more->screen().dump();
  EXPECT_TRUE(one_more->wait_closed());
  // A place comes free once the host has seen a watcher go; until then a
  // newcomer is told there is none, and calls again as a viewer would.
  crowd.pop_back();
  bool seated = false;
  for (int i = 0; i < 50 && !seated; ++i) {
    auto w = watcher("pat");
    ASSERT_TRUE(w->wait_for([&] {
      return w->screen().contains(kMenu) ||
             (w->closed() && w->screen().contains("as many watchers as a call may have"));
    })) << w->screen().dump();
    seated = w->screen().contains(kMenu);
  }
  EXPECT_TRUE(seated);
}

}  // namespace
}  // namespace pilo::e2e
