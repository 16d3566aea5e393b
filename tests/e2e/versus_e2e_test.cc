// End-to-end tests of versus: the real pilohost with the game, its
// message file set for the tests (a fixed seed for the rooms' pieces, no
// start but by Enter or a full room, no level rise, no stall limit), and
// callers on every way in -- telnet, the web page's WebSocket, SSH
// (libssh), an RLogin peer and a door -- who meet in the same rooms.  A
// caller plays a scripted placement of the seed's first pieces that ends
// in a two-row clear; everything is checked on the callers' screens.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/web_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The room seed of these tests, and the placements of its first seven
// pieces that clear the two bottom rows at once with the seventh: each
// piece as it is dealt (its 4x4 box's mask, bit 15 the top-left cell),
// the quarter turns anticlockwise pressed for it (3 = one turn clockwise)
// and the cells it is moved (left below zero).
constexpr const char *kSeed = "4242";
struct Placement {
  uint16_t mask;
  int turns;
  int shift;
};
constexpr Placement kDouble[] = {
    {0x0660, 0, -3}, {0x04E0, 0, 1}, {0x0AE0, 0, 4}, {0x04E4, 3, 2},
    {0x2222, 2, -4}, {0x2222, 0, 3}, {0x0264, 0, -1},
};
constexpr int kDoubleAt = 7;       // the placement that clears two rows
constexpr int kSpawnCol = 3;       // box column of a new piece
constexpr int kTopRows = 10;       // the well's top rows, where a piece is moved
constexpr int kWaitingRow = kCellsRow;  // the versus panel's WAITING box
constexpr int kGarbageFg = 8;      // garbage cells: grey
constexpr const char *kRoom = "Pilo versus";
constexpr const char *kWin = "Y O U   W I N";
constexpr const char *kOut = "O U T";

// A quarter turn anticlockwise of a piece's box, as the game turns it.
uint16_t quarter(uint16_t mask) {
  uint16_t out = 0;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (mask & (1u << (15 - (4 * c + 3 - r)))) out |= static_cast<uint16_t>(1u << (15 - (4 * r + c)));
  return out;
}

// Well cells as (row, column) from the top-left of the well.
using Cells = std::set<std::pair<int, int>>;

// The cells of the piece being moved, as far as it is in view: the blocks
// in the well's top rows.
Cells in_view(Caller &c) {
  Cells raw;
  for (auto [r, col] : blocks(c))
    if (r < kBoardRow1 + kTopRows && (col - kBoardCol1) % 2 == 0)
      raw.insert({r - kBoardRow1, (col - kBoardCol1) / 2});
  return raw;
}

// ... their rows counted from the piece's top.
Cells falling(Caller &c) {
  const Cells raw = in_view(c);
  Cells out;
  if (raw.empty()) return out;
  const int top = raw.begin()->first;
  for (auto [r, x] : raw) out.insert({r - top, x});
  return out;
}

// The cells of a piece's box mask with the box at column col, counted as
// falling() counts them.
Cells piece(uint16_t mask, int col) {
  Cells raw;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if ((mask >> (15 - (4 * i + j))) & 1u) raw.insert({i, col + j});
  Cells out;
  const int top = raw.begin()->first;
  for (auto [r, x] : raw) out.insert({r - top, x});
  return out;
}

// The well's bottom row as the caller sees it: for each column whether
// it holds a garbage cell ('g'), another block ('#') or nothing ('.').
std::string well_row(Caller &c, int row) {
  std::string out;
  for (int x = 0; x < 10; ++x) {
    const test::Cell cell = c.screen().cell(row, kBoardCol1 + 2 * x);
    out += cell.ch != test::kFullBlock ? '.' : cell.fg == kGarbageFg ? 'g' : '#';
  }
  return out;
}

// The NEXT box's cells, to compare the pieces callers are dealt.
std::string next_box(Caller &c) {
  std::string out;
  for (int r = 19; r <= 22; ++r)
    for (int col = 67; col <= 78; ++col) out += c.screen().cell(r, col).ch == ' ' ? '.' : '#';
  return out;
}

// The body of the web page's answer to GET path, "" without one.
std::string http_body(int port, const std::string &path) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(10));
  stream.socket().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return "";
  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(false);
  http::write(stream, req, ec);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buf, res, ec);
  return ec ? "" : res.body();
}

// An SSH caller on libssh: password login, a pty of 80x24, the shell;
// its screen is an xterm-like UTF-8 one, and it answers the host's
// cursor-position question from it.
class SshCaller : public Caller {
 public:
  SshCaller(int port, const std::string &user, const std::string &password)
      : s_(ssh_new()), screen_(std::make_unique<test::Screen>(24, 80, test::ScreenBytes::kUtf8)) {
    int verbosity = SSH_LOG_NOLOG;
    bool no = false;
    ssh_options_set(s_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_connect(s_) != SSH_OK || ssh_userauth_password(s_, nullptr, password.c_str()) != SSH_AUTH_SUCCESS)
      return;
    ch_ = ssh_channel_new(s_);
    ok_ = ch_ && ssh_channel_open_session(ch_) == SSH_OK &&
          ssh_channel_request_pty_size(ch_, "xterm", 80, 24) == SSH_OK &&
          ssh_channel_request_shell(ch_) == SSH_OK;
  }
  ~SshCaller() override {
    if (ch_) ssh_channel_free(ch_);
    ssh_disconnect(s_);
    ssh_free(s_);
  }
  bool ok() const { return ok_; }
  void type(std::string_view keys) override {
    if (ok_) ssh_channel_write(ch_, keys.data(), static_cast<uint32_t>(keys.size()));
  }
  bool wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) override {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (!ok_ || std::chrono::steady_clock::now() >= end) return false;
      char buf[4096];
      const int n = ssh_channel_read_timeout(ch_, buf, sizeof buf, 0, 50);
      if (n < 0 || (n == 0 && ssh_channel_is_eof(ch_))) return cond();
      if (n > 0)
        paint_answering(*screen_, query_, std::string_view(buf, static_cast<size_t>(n)),
                        [this](const std::string &q) {
                          if (q != "\x1b[6n") return;
                          auto [row, col] = screen_->cursor();
                          type("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R");
                        });
    }
    return true;
  }
  test::Screen &screen() override { return *screen_; }

 private:
  ssh_session s_;
  ssh_channel ch_ = nullptr;
  bool ok_ = false;
  std::unique_ptr<test::Screen> screen_;
  std::string query_;
};

class VersusE2E : public GameFixture {
 protected:
  void TearDown() override {
    if (door_ > 0) {
      ::kill(door_, SIGKILL);
      ::waitpid(door_, nullptr, 0);
    }
  }

  // The game's message file in the data folder before the host starts,
  // its versus options set for the tests; then the host, with the web
  // page (a page of nothing but its name) and the extra options.
  void start_versus(std::vector<std::string> extra = {}) {
    const fs::path web = tmp_.path() / "web";
    fs::create_directories(web);
    std::ofstream(web / "index.html") << "<!DOCTYPE html><title>Pilo</title>";
    extra.insert(extra.end(), {"--http-port", "-1", "--web", web.string()});
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    std::string mcv = read_file(fs::path(TRENKO_DIR) / "files" / "TRENKO.MCV");
    const std::pair<const char *, std::string> options[] = {
        {"OPTION 11 VSWAIT", "600"}, {"OPTION 12 VSSEED", kSeed},
        {"OPTION 13 VSSTALL", "600"}, {"OPTION 14 VSLEVEL", "3600"}};
    for (const auto &[name, value] : options) {
      const std::regex line(std::string(name) + " =[^\n]*");
      ASSERT_TRUE(std::regex_search(mcv, line)) << name;
      mcv = std::regex_replace(mcv, line, std::string(name) + " = " + value);
    }
    std::ofstream(data_ / "TRENKO.MCV", std::ios::binary) << mcv;
    start(extra);
  }

  // V at the menu: the room screen with the caller in it.
  static void join(Caller &c, const std::string &who) {
    c.line("V");
    ASSERT_TRUE(c.wait_for([&] { return c.screen().contains(kRoom) && c.screen().contains(who); }))
        << c.screen().dump();
  }

  // Waits for the versus play screen: the frame, WAITING, the next piece,
  // and left of the well the name line of each of the others (a name line
  // shows eight characters of a user-id).
  static void wait_game(Caller &c, const std::vector<std::string> &others) {
    ASSERT_TRUE(c.wait_for([&] {
      const test::Screen &s = c.screen();
      if (!s.contains("WAITING") || s.cell(kFrameBottom, kFrameLeft).ch != test::kUpperHalf ||
          next_box(c).find('#') == std::string::npos)
        return false;
      for (const std::string &o : others) {
        bool shown = false;
        for (int r = 1; r <= 24 && !shown; ++r) shown = s.text(r, 1, 40).find(o.substr(0, 8)) != std::string::npos;
        if (!shown) return false;
      }
      return true;
    })) << c.screen().dump();
  }

  // Places the scripted pieces from..to (1-based) of kDouble: each is
  // brought down into full view, turned and moved as the script says --
  // each key pressed once (play_keys.h), and done when the screen shows
  // the piece where that key puts it -- and dropped.
  static void place(Caller &c, int from, int to) {
    for (int n = from; n <= to; ++n) {
      SCOPED_TRACE("piece " + std::to_string(n));
      const Placement &p = kDouble[n - 1];
      uint16_t mask = p.mask;
      int col = kSpawnCol;
      auto at = [&] { return falling(c) == piece(mask, col); };
      for (int i = 0; i < kMaxPresses && !at(); ++i) {
        const Cells before = in_view(c);
        ASSERT_TRUE(press(c, "5", [&] { return in_view(c) != before; })) << c.screen().dump();
      }
      ASSERT_TRUE(at()) << c.screen().dump();
      const int turns = p.turns == 3 ? 1 : p.turns;
      for (int t = 0; t < turns; ++t) {
        mask = p.turns == 3 ? quarter(quarter(quarter(mask))) : quarter(mask);
        ASSERT_TRUE(press(c, p.turns == 3 ? "9" : "7", at)) << c.screen().dump();
      }
      for (int s = 0; s != p.shift; s += p.shift < 0 ? -1 : 1) {
        col += p.shift < 0 ? -1 : 1;
        ASSERT_TRUE(press(c, p.shift < 0 ? "4" : "6", at)) << c.screen().dump();
      }
      drop(c);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // Drops pieces where they come until the caller is out of the game.
  static void top_out(Caller &c) {
    for (int i = 0; i < kMaxPieces && !c.screen().contains(kOut); ++i) {
      const std::string before = panel(c, kPiecesRow);
      ASSERT_TRUE(press(c, " ", [&] { return panel(c, kPiecesRow) != before || c.screen().contains(kOut); }))
          << c.screen().dump();
      if (!c.screen().contains(kOut)) next_piece(c);  // or the out notice, a moment later
    }
    ASSERT_TRUE(c.screen().contains(kOut)) << c.screen().dump();
  }

  // Everyone presses Enter in the room: the game starts for all of them.
  static void all_ready(const std::vector<Caller *> &cs, const std::vector<std::string> &names) {
    for (Caller *c : cs) c->type("\r");
    for (size_t i = 0; i < cs.size(); ++i) {
      std::vector<std::string> others = names;
      others.erase(others.begin() + static_cast<long>(i));
      wait_game(*cs[i], others);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // The places of the room's last game on the room screen.
  static bool places_shown(Caller &c, const std::vector<std::string> &lines) {
    return c.wait_for([&] {
      if (!c.screen().contains(kRoom)) return false;
      for (const std::string &l : lines)
        if (!c.screen().contains(l)) return false;
      return true;
    });
  }

  // A door caller: a drop file and `pilohost door` on one end of a socket
  // pair, the other end painted as the BBS caller's terminal.
  std::unique_ptr<RawClient> run_door(const std::string &alias) {
    const fs::path file = tmp_.path() / "door32.sys";
    std::ofstream(file) << "2\n-1\n38400\nTestBBS 1.0\n7\nJoe Real\n" << alias << "\n30\n30\n1\n1\n";
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const std::string err = (tmp_.path() / "door.err").string();
    door_ = ::fork();
    if (door_ == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      std::string d = data_.string(), f = file.string();
      ::execl(PILOHOST, "pilohost", "door", f.c_str(), "--data", d.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(sv[1]);
    return std::make_unique<RawClient>(sv[0]);
  }

  // An RLogin peer's caller: the handshake in the standard order, and the
  // window-size answer to the host's request.
  std::unique_ptr<RawClient> rlogin(const std::string &user, const std::string &secret) {
    auto c = std::make_unique<RawClient>(connect_from("127.0.0.1", server_->rlogin_port()));
    RawClient *raw = c.get();
    c->on_urgent = [raw] {
      const char size[] = {'\xFF', '\xFF', 's', 's', 0, 24, 0, 80, 0, 0, 0, 0};
      raw->send_raw(std::string_view(size, sizeof size));
    };
    c->send_raw("\0"s + user + "\0"s + secret + "\0"s + "ansi-bbs/38400" + "\0"s);
    return c;
  }

  // A web page's caller logged in at the game's menu.
  std::unique_ptr<WebClient> web_player(const std::string &user) {
    auto c = std::make_unique<WebClient>(server_->web_port());
    EXPECT_TRUE(c->connected()) << c->why();
    EXPECT_TRUE(c->wait_prompt("User-ID: ")) << c->screen().dump();
    c->line(user, "\r");
    EXPECT_TRUE(c->wait_prompt("Password: ")) << c->screen().dump();
    c->line(kPassword, "\r");
    EXPECT_TRUE(c->pass_terminal_prompt("\r")) << c->screen().dump();
    EXPECT_TRUE(c->wait_text(kMenu)) << c->screen().dump();
    return c;
  }

  pid_t door_ = -1;
};

// Two callers, two games in one room.  The first: both are dealt the same
// pieces; alice's two-row clear sends one garbage row, which waits for
// bob (his panel says so) and rises into his well, one hole in it, at his
// next landing; bob tops out, and alice, the last one in, wins.  The
// second, from the same seed: bob clears the same two rows while alice's
// row waits for him, which cancels it; then bob hangs up in the middle of
// the game, and alice wins again.  The wins are kept.
TEST_F(VersusE2E, TwoCallersShareThePiecesSendCancelTopOutHangUpAndTheLastOneInWins) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start_versus();
  auto a = player("alice");
  auto b = player("bob");
  join(*a, "1.  alice");
  ASSERT_TRUE(a->wait_text("Waiting for a second player")) << a->screen().dump();
  join(*b, "2.  bob");
  ASSERT_TRUE(a->wait_text("2.  bob")) << a->screen().dump();
  ASSERT_TRUE(a->wait_text("The game starts in 600 seconds")) << a->screen().dump();
  // The game: each sees the other's name left of the well, and the same
  // next piece (the first lands long after this).
  all_ready({a.get(), b.get()}, {"alice", "bob"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(next_box(*a), next_box(*b)) << a->screen().dump() << b->screen().dump();

  // The web page lists the room playing, and bob's game can be watched.
  const int web = server_->web_port();
  EXPECT_EQ(http_body(web, "/api/versus"),
            "{\"top\":[],\"rooms\":[{\"room\":1,\"state\":\"playing\",\"seconds\":null,\"players\":["
            "{\"userid\":\"alice\",\"place\":null,\"watch\":\"/watch/alice\"},"
            "{\"userid\":\"bob\",\"place\":null,\"watch\":\"/watch/bob\"}]}]}");
  {
    WebOptions w;
    w.path = "/watch/bob";
    WebClient watcher(web, w);
    ASSERT_TRUE(watcher.connected()) << watcher.why();
    EXPECT_TRUE(watcher.wait_for([&] {
      return watcher.screen().contains("WAITING") && watcher.screen().text(1, 1, 40).find("alice") != std::string::npos;
    })) << watcher.screen().dump();
  }

  // alice places the seven pieces: the seventh clears two rows.
  place(*a, 1, kDoubleAt);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(a->wait_for([&] { return panel(*a, kRowsRow) == "2"; })) << a->screen().dump();
  ASSERT_TRUE(b->wait_for([&] { return panel(*b, kWaitingRow) == "1"; })) << b->screen().dump();
  EXPECT_EQ(well_row(*b, kBoardRow2).find('g'), std::string::npos) << "nothing rises before bob lands";
  // bob's next landing: one garbage row, full but for one hole, at the bottom.
  drop(*b);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(b->wait_for([&] { return well_row(*b, kBoardRow2).find('g') != std::string::npos; }))
      << b->screen().dump();
  const std::string bottom = well_row(*b, kBoardRow2);
  EXPECT_EQ(std::count(bottom.begin(), bottom.end(), 'g'), 9) << bottom << "\n" << b->screen().dump();
  EXPECT_EQ(std::count(bottom.begin(), bottom.end(), '.'), 1) << bottom;
  EXPECT_EQ(well_row(*b, kBoardRow2 - 1).find('g'), std::string::npos) << "one row only\n" << b->screen().dump();
  EXPECT_TRUE(b->wait_for([&] { return panel(*b, kWaitingRow) == "0"; })) << b->screen().dump();

  // bob tops out: he sees his place, alice sees him out and wins.
  top_out(*b);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(b->wait_text("place 2")) << b->screen().dump();
  EXPECT_TRUE(a->wait_text(kWin)) << a->screen().dump();
  for (Caller *c : {static_cast<Caller *>(a.get()), static_cast<Caller *>(b.get())})
    EXPECT_TRUE(places_shown(*c, {"1.  alice  -- the last one in: the winner!", "2.  bob"}))
        << c->screen().dump();

  // The second game: the same seed deals the same pieces again.
  all_ready({a.get(), b.get()}, {"alice", "bob"});
  ASSERT_FALSE(HasFatalFailure());
  place(*b, 1, kDoubleAt - 1);
  ASSERT_FALSE(HasFatalFailure());
  place(*a, 1, kDoubleAt);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(b->wait_for([&] { return panel(*b, kWaitingRow) == "1"; })) << b->screen().dump();
  // bob's own two rows cancel the one waiting: nothing rises, nothing is sent.
  place(*b, kDoubleAt, kDoubleAt);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(b->wait_for([&] { return panel(*b, kRowsRow) == "2" && panel(*b, kWaitingRow) == "0"; }))
      << b->screen().dump();
  for (int r = kBoardRow1; r <= kBoardRow2; ++r)
    EXPECT_EQ(well_row(*b, r).find('g'), std::string::npos) << r << "\n" << b->screen().dump();
  EXPECT_EQ(panel(*a, kWaitingRow), "0") << a->screen().dump();

  // bob hangs up in the middle of the game: he is out at once.
  b.reset();
  EXPECT_TRUE(a->wait_text(kWin)) << a->screen().dump();
  EXPECT_TRUE(places_shown(*a, {"1.  alice  -- the last one in: the winner!", "2.  bob"}))
      << a->screen().dump();
  a->type("q");
  ASSERT_TRUE(a->wait_text(kMenu)) << a->screen().dump();
  a->line("W");
  EXPECT_TRUE(a->wait_text("You have won 2 of the 2 versus games")) << a->screen().dump();
  // The best players by wins: bob has none; alice's room has emptied.
  EXPECT_EQ(http_body(web, "/api/versus"),
            "{\"top\":[{\"rank\":1,\"userid\":\"alice\",\"wins\":2,\"games\":2}],\"rooms\":[]}");
  // Both games are recorded as versus games (kept a day), on alice's page.
  auto versus_games = [](const std::string &page) {
    size_t n = 0;
    for (size_t at = page.find("<td>versus</td>"); at != std::string::npos;
         at = page.find("<td>versus</td>", at + 1))
      ++n;
    return n;
  };
  std::string games;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    games = http_body(web, "/games/alice");
    if (versus_games(games) >= 2) break;
  }
  EXPECT_EQ(versus_games(games), 2u) << games;
}

// A room of six from every way in: two telnet callers, the web page, SSH,
// an RLogin peer's caller and a door's.  The sixth starts the game at
// once; all are dealt the same pieces and see the five others; five quit
// one after another, each out at once, and the last one in wins.
TEST_F(VersusE2E, ARoomOfSixFromTelnetTheWebSshRloginAndADoorPlaysToTheLastOneIn) {
  for (const char *u : {"tel1", "tel2", "webby", "shelly"}) ASSERT_TRUE(add_user(data_, u, kPassword));
  const fs::path conf = tmp_.path() / "pilo.conf";
  std::ofstream(conf) << "rlogin-peer = 127.0.0.1 ALPHA alpha-secret-1\n";
  start_versus({"--config", conf.string(), "--rlogin-port", "-1", "--ssh-port", "-1"});
  ASSERT_FALSE(HasFatalFailure());

  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::string> names;
  callers.push_back(player("tel1"));
  names.push_back("tel1");
  callers.push_back(web_player("webby"));
  names.push_back("webby");
  auto ssh = std::make_unique<SshCaller>(server_->ssh_port(), "shelly", kPassword);
  ASSERT_TRUE(ssh->ok());
  ASSERT_TRUE(ssh->pass_terminal_prompt("\r")) << ssh->screen().dump();
  ASSERT_TRUE(ssh->wait_text(kMenu)) << ssh->screen().dump();
  callers.push_back(std::move(ssh));
  names.push_back("shelly");
  auto peer = rlogin("joe", "alpha-secret-1");
  ASSERT_TRUE(peer->wait_text(kMenu)) << peer->screen().dump() << server_->log();
  callers.push_back(std::move(peer));
  names.push_back("ALPHA:joe");
  auto door = run_door("ann");
  ASSERT_TRUE(door->wait_text(kMenu)) << door->screen().dump() << server_->log();
  callers.push_back(std::move(door));
  names.push_back("DOOR:ann");
  callers.push_back(player("tel2"));
  names.push_back("tel2");

  for (size_t i = 0; i + 1 < callers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    join(*callers[i], std::to_string(i + 1) + ".  " + names[i]);
    ASSERT_FALSE(HasFatalFailure());
  }
  // The sixth fills the room: the game starts for everyone at once.
  callers.back()->line("V");
  for (size_t i = 0; i < callers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    std::vector<std::string> others = names;
    others.erase(others.begin() + static_cast<long>(i));
    wait_game(*callers[i], others);
    ASSERT_FALSE(HasFatalFailure());
  }
  for (size_t i = 1; i < callers.size(); ++i)
    EXPECT_EQ(next_box(*callers[i]), next_box(*callers[0])) << names[i] << "\n" << callers[i]->screen().dump();

  // Five quit one after another, the sixth is the last one in.
  for (size_t i = 0; i + 1 < callers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Caller &c = *callers[i];
    ASSERT_TRUE(press(c, "q", [&] { return c.screen().contains(kMenu); })) << c.screen().dump();
  }
  Caller &last = *callers.back();
  EXPECT_TRUE(last.wait_text(kWin)) << last.screen().dump();
  EXPECT_TRUE(places_shown(last, {"1.  tel2  -- the last one in: the winner!", "2.  DOOR:ann",
                                  "3.  ALPHA:joe", "4.  shelly", "5.  webby", "6.  tel1"}))
      << last.screen().dump();
}

}  // namespace
}  // namespace pilo::e2e
