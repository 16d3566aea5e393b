// End-to-end tests of the recorded games: the real pilohost with the game
// and its web page, telnet players who play to game over, and the
// recordings read back as a watcher would -- the web page's asciicast and
// ttyrec painted by libvterm, `pilohost replay` in a terminal of its own
// (a pty) -- each compared cell for cell with the player's own screen.
// Also what is kept (the table's games, each player's last, a total), a
// full disk and a kill -9 in a game, a player who allows no watchers, and
// paths past their bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/host/cp437.h"
#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/screen_compare.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// The web page's answer to GET target.
HttpAnswer web_get(int port, const std::string &target) {
  RawClient http(connect_from("127.0.0.1", port));
  http.send_raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  HttpAnswer a;
  if (!http.wait_closed()) return a;
  const std::string &d = http.data();
  if (d.size() > 12 && d.starts_with("HTTP/1.1 ")) a.status = std::atoi(d.c_str() + 9);
  const size_t body = d.find("\r\n\r\n");
  if (body != std::string::npos) a.body = d.substr(body + 4);
  return a;
}

// A ttyrec's frames: (time in microseconds, bytes).
std::vector<std::pair<int64_t, std::string>> ttyrec_frames(std::string_view t) {
  auto le32 = [&t](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(t[at + static_cast<size_t>(i)]);
    return v;
  };
  std::vector<std::pair<int64_t, std::string>> out;
  size_t at = 0;
  while (t.size() - at >= 12) {
    const uint32_t len = le32(at + 8);
    if (t.size() - at - 12 < len) break;
    out.emplace_back(int64_t{le32(at)} * 1000000 + le32(at + 4),
                     std::string(t.substr(at + 12, len)));
    at += 12 + len;
  }
  EXPECT_EQ(at, t.size()) << "a frame cut short";
  return out;
}

// The text of a JSON string starting at s[at] (the opening quote), in
// UTF-8; *end is set past the closing quote.
std::string json_text(const std::string &s, size_t at, size_t *end) {
  std::string out;
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      *end = i + 1;
      return out;
    }
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'u') {
      append_utf8(out, static_cast<uint32_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
  }
  *end = s.size();
  return out;
}

// An asciicast v2 recording: its header line and its output events.
struct Cast {
  std::string header;
  std::vector<std::pair<double, std::string>> events;  // seconds, UTF-8 text
};

Cast parse_cast(const std::string &text) {
  Cast c;
  std::istringstream in(text);
  std::getline(in, c.header);
  double last = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    EXPECT_TRUE(line.starts_with("[") && line.find(",\"o\",\"") == comma) << line;
    const double t = std::stod(line.substr(1, comma - 1));
    EXPECT_GE(t, last) << "time never goes back";
    last = t;
    size_t end = 0;
    c.events.emplace_back(t, json_text(line, comma + 5, &end));
    EXPECT_EQ(line.substr(end), "]") << line;
  }
  return c;
}

// A program on a pty of 80x24, its screen painted.
class PtyProgram {
 public:
  explicit PtyProgram(const std::vector<std::string> &args) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PILOHOST, argv.data());
      ::_exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  test::Screen &screen() { return screen_; }
  const std::string &data() const { return data_; }
  void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Reads until cond() holds or the program's side of the pty closes.
  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return cond();
      data_.append(buf, static_cast<size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
    return true;
  }
  // The exit code once it has exited (read to the end first).
  int exit_code() {
    wait_for([] { return false; }, std::chrono::seconds(20));
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  test::Screen screen_{24, 80, test::ScreenBytes::kUtf8};
  std::string data_;
};

// What the player saw at one moment of the game, and when.
struct Moment {
  int64_t at_us;
  std::unique_ptr<ScreenShot> screen;
};

class ReplayE2E : public GameFixture {
 protected:
  void start_web(std::vector<std::string> extra = {}) {
    fs::path web = tmp_.path() / "web";
    fs::create_directories(web);
    std::ofstream(web / "index.html") << "<!DOCTYPE html><title>Pilo</title>";
    std::ofstream(web / "replay.html") << "<!DOCTYPE html><title>Replay</title>";
    extra.insert(extra.end(), {"--http-port", "-1", "--web", web.string()});
    start(extra);
    if (HasFatalFailure()) return;
    ASSERT_GT(server_->web_port(), 0) << server_->log();
  }

  fs::path recordings() const { return data_ / "recordings"; }

  // The files of the recordings' folder with the suffix.
  std::vector<fs::path> files(const std::string &suffix) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(recordings(), ec))
      if (e.path().string().ends_with(suffix)) out.push_back(e.path());
    return out;
  }

  // Waits (up to 10 s) until the recordings' folder holds n whole games.
  bool wait_recorded(size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (files(".rec").size() < n && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return files(".rec").size() >= n;
  }

  // The replay path /api/scores gives the entry of userid, waiting (up to
  // 10 s) for the writer to have it; "" when none comes.
  std::string replay_of(const std::string &userid) {
    const std::regex entry("\"userid\":\"" + userid +
                           "\",[^}]*\"replay\":\"(/replay/[a-z2-7]{20})\"");
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::smatch m;
      const std::string body = web_get(server_->web_port(), "/api/scores").body;
      if (std::regex_search(body, m, entry)) return m[1];
      if (Clock::now() >= end) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A game played to game over, with the player's screen after each piece
  // and at the end; the player is then back at the menu.
  std::vector<Moment> play_a_game(Caller &c, std::string *score = nullptr) {
    std::vector<Moment> seen;
    begin_game(c);
    if (HasFatalFailure()) return seen;
    for (int i = 0; i < kMaxPieces && !game_over(c); ++i) {
      drop(c);
      if (HasFatalFailure()) return seen;
      if (i % 3 == 0) seen.push_back({wall_us(), std::make_unique<ScreenShot>(c.screen())});
    }
    const std::string s = play_to_the_end(c, false);
    if (score) *score = s;
    // The game-over text takes a key once it asks for one.
    EXPECT_TRUE(c.wait_text(kKeyPrompt)) << c.screen().dump();
    seen.push_back({wall_us(), std::make_unique<ScreenShot>(c.screen())});
    c.type("\r");  // any key: back to the menu
    EXPECT_TRUE(c.wait_text(kMenu)) << c.screen().dump();
    return seen;
  }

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

// A game played to game over is recorded from its first screen to its
// last: the top ten links it, and its asciicast, its ttyrec and the
// sysop's `pilohost replay` each end on the player's last screen, cell
// for cell; replayed up to a moment of the game, it shows the screen the
// player had then.
TEST_F(ReplayE2E, AGameIsReplayedToThePlayersLastScreenCellForCell) {
  ASSERT_TRUE(add_user(data_, "tom", kPassword));
  start_web();
  auto t = player("tom");
  std::string score;
  std::vector<Moment> seen = play_a_game(*t, &score);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(score, "0");
  const ScreenShot &last = *seen.back().screen;

  const std::string link = replay_of("tom");
  ASSERT_FALSE(link.empty()) << web_get(server_->web_port(), "/api/scores").body << server_->log();
  const std::string id = link.substr(std::string("/replay/").size());
  const std::string scores = web_get(server_->web_port(), "/api/scores").body;
  EXPECT_NE(scores.find("\"cast\":\"" + link + ".cast\",\"ttyrec\":\"" + link + ".ttyrec\""),
            std::string::npos)
      << scores;
  EXPECT_NE(web_get(server_->web_port(), "/scores").body.find("<a href=\"" + link + "\">"),
            std::string::npos);
  EXPECT_NE(web_get(server_->web_port(), "/games/tom").body.find("href=\"" + link + "\""),
            std::string::npos);
  HttpAnswer page = web_get(server_->web_port(), link);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Replay</title>"), std::string::npos);

  // The asciicast, painted as UTF-8.
  HttpAnswer cast = web_get(server_->web_port(), link + ".cast");
  ASSERT_EQ(cast.status, 200);
  Cast c = parse_cast(cast.body);
  EXPECT_TRUE(c.header.starts_with("{\"version\":2,\"width\":80,\"height\":24,\"timestamp\":"))
      << c.header;
  EXPECT_NE(c.header.find("\"title\":\"tom's game, " + score + " points\""), std::string::npos)
      << c.header;
  ASSERT_FALSE(c.events.empty());
  test::Screen from_cast(24, 80, test::ScreenBytes::kUtf8);
  for (const auto &[at, text] : c.events) from_cast.feed(text);
  EXPECT_EQ(differences(last, from_cast), "") << "player:\n"
                                              << last.dump() << "\ncast:\n"
                                              << from_cast.dump();

  // The ttyrec, painted as CP437; replayed up to each moment the player
  // saw, it shows that moment's screen.
  HttpAnswer tty = web_get(server_->web_port(), link + ".ttyrec");
  ASSERT_EQ(tty.status, 200);
  const auto frames = ttyrec_frames(tty.body);
  ASSERT_EQ(frames.size(), c.events.size());
  test::Screen from_tty(24, 80, test::ScreenBytes::kCp437);
  size_t next = 0;
  for (const auto &[at, bytes] : frames) {
    from_tty.feed(bytes);
    while (next < seen.size() && differences(*seen[next].screen, from_tty).empty()) {
      EXPECT_LE(at, seen[next].at_us) << "moment " << next << " shown before the player had it";
      ++next;
    }
  }
  EXPECT_EQ(next, seen.size()) << "no point of the replay shows moment " << next << ":\n"
                               << (next < seen.size() ? seen[next].screen->dump() : "");
  EXPECT_EQ(differences(last, from_tty), "");

  // The sysop's replay in a terminal, as fast as it goes.
  PtyProgram sysop({"pilohost", "replay", id, "--data", data_.string(), "--speed", "1000"});
  ASSERT_TRUE(sysop.wait_for([&] {
    return sysop.data().find("End of the replay.") != std::string::npos;
  })) << sysop.screen().dump();
  EXPECT_EQ(sysop.exit_code(), 0);
  // Its last words scrolled the screen by a line or two: the game's last
  // screen is what the bytes before them painted.
  test::Screen before_end(24, 80, test::ScreenBytes::kUtf8);
  before_end.feed(sysop.data().substr(0, sysop.data().rfind("\x1b[0m\x1b[?25h")));
  EXPECT_EQ(differences(last, before_end), "") << before_end.dump();
  EXPECT_TRUE(sysop.data().ends_with("\x1b[0m\x1b[?25h\r\nEnd of the replay.\r\n"));
  RecordProperty("ttyrec_bytes", std::to_string(tty.body.size()));
  RecordProperty("game_us", std::to_string(frames.back().first - frames.front().first));

  // At its own pace, Ctrl-C leaves it, the terminal's attributes reset.
  PtyProgram stopped({"pilohost", "replay", id, "--data", data_.string()});
  ASSERT_TRUE(stopped.wait_for([&] { return stopped.screen().contains("NEXT"); }))
      << stopped.screen().dump();
  stopped.type("\x03");
  EXPECT_EQ(stopped.exit_code(), 0);
  EXPECT_TRUE(stopped.data().ends_with("\x1b[0m\x1b[?25h\r\nReplay stopped.\r\n"));
}

// The ids and user-ids in the paths are checked before anything is
// looked up: a path past their bounds names nothing.
TEST_F(ReplayE2E, PathsPastTheirBoundsNameNoGame) {
  ASSERT_TRUE(add_user(data_, "ann", kPassword));
  start_web();
  auto a = player("ann");
  play_a_game(*a);
  ASSERT_FALSE(HasFatalFailure());
  const std::string link = replay_of("ann");
  ASSERT_FALSE(link.empty());
  const std::string id = link.substr(8);
  // The id with its first letter in upper case (its digits have none).
  std::string upper = id;
  const size_t letter = upper.find_first_not_of("234567");
  ASSERT_NE(letter, std::string::npos) << id;
  upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  for (const std::string &path : std::vector<std::string>{
           "/replay/" + id.substr(1), "/replay/" + id + "a", "/replay/" + upper,
           "/replay/%" + std::string("61") + id.substr(1), "/replay/" + id + ".cast.cast",
           "/replay/" + id + ".txt", "/replay/../" + id, "/replay/" + std::string(4000, 'a'),
           "/replay/" + id.substr(0, 19) + "1", std::string("/replay/"),
           "/games/" + std::string(30, 'a'), std::string("/games/a%2Fb"),
           std::string("/games/%00")})
    EXPECT_EQ(web_get(server_->web_port(), path).status, 404) << path;
  EXPECT_EQ(web_get(server_->web_port(), link + ".ttyrec").status, 200);
  EXPECT_EQ(web_get(server_->web_port(), "/games/ANN").status, 200);
  EXPECT_EQ(web_get(server_->web_port(), "/games/nobody").body.find("No recorded games."),
            web_get(server_->web_port(), "/games/nobody").body.find("No recorded games."));
  // The same bounds on the command line.
  std::string out;
  EXPECT_EQ(run_pilohost({"replay", id + "x", "--data", data_.string()}, "", &out), 1) << out;
  EXPECT_EQ(run_pilohost({"replay", std::string(20, 'b'), "--data", data_.string()}, "", &out), 2)
      << out;
  EXPECT_EQ(run_pilohost({"replay", id, "--data", data_.string(), "--speed", "0"}, "", &out), 1)
      << out;
}

// Many games and a tiny total: each player keeps their last game and the
// one the table holds, and all of them together stay within the total,
// the newest kept.
TEST_F(ReplayE2E, WhatIsKeptStaysWithinItsBounds) {
  const std::vector<std::string> users{"ann", "bob", "cy", "dee", "eve", "fay", "gus", "hal"};
  for (const std::string &u : users) ASSERT_TRUE(add_user(data_, u, kPassword));
  constexpr int kTotalKb = 16;
  start_web({"--recordings-per-player", "1", "--recordings-kb", std::to_string(kTotalKb)});
  // ann plays three games: her last and her table game stay.
  auto a = player("ann");
  for (int g = 0; g < 3; ++g) {
    play_a_game(*a);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_recorded(1));
  }
  const std::string table_game = replay_of("ann");
  ASSERT_FALSE(table_game.empty());
  const auto wait_files = [&](size_t most) {
    for (int i = 0; i < 500 && files(".rec").size() > most; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return files(".rec").size();
  };
  EXPECT_LE(wait_files(2), 2u);
  EXPECT_TRUE(fs::exists(recordings() / (table_game.substr(8) + ".rec")));
  // Everyone else plays a game, until more was played than the total.
  uint64_t played = 0;
  std::string newest;
  for (size_t u = 1; u < users.size() && played <= kTotalKb * 1024 * 2; ++u) {
    auto p = player(users[u]);
    play_a_game(*p);
    ASSERT_FALSE(HasFatalFailure());
    newest = replay_of(users[u]);
    ASSERT_FALSE(newest.empty()) << users[u];
    played += fs::file_size(recordings() / (newest.substr(8) + ".rec"));
  }
  ASSERT_GT(played, kTotalKb * 1024u) << "the games were too short to pass the total";
  uint64_t kept = 0;
  for (const fs::path &f : files(".rec")) kept += fs::file_size(f);
  EXPECT_LE(kept, kTotalKb * 1024u);
  EXPECT_TRUE(fs::exists(recordings() / (newest.substr(8) + ".rec")));
  EXPECT_TRUE(files(".part").empty());
}

// A full disk (every write of the host fails) during a game: the score is
// in the table as every caller sees it, the recording gives way (no file
// of it left, said on the console), the files already there are whole,
// and once the disk takes writes again games are recorded again.
TEST_F(ReplayE2E, AFullDiskLosesNoScoreAndDamagesNoFile) {
  ASSERT_TRUE(add_user(data_, "ann", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start_web();
  auto a = player("ann");
  play_a_game(*a);
  ASSERT_FALSE(HasFatalFailure());
  const std::string first = replay_of("ann");
  ASSERT_FALSE(first.empty());
  const std::string first_cast = web_get(server_->web_port(), first + ".cast").body;

  auto b = player("bob");
  writes_fail(true);
  std::string score;
  play_a_game(*b, &score);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(score, "0");
  EXPECT_TRUE(logged("RECORDING DROPPED")) << server_->log();
  EXPECT_TRUE(b->wait_for([&] {
    return web_get(server_->web_port(), "/api/scores")
               .body.find("\"userid\":\"bob\",\"score\":" + score) != std::string::npos;
  })) << web_get(server_->web_port(), "/api/scores").body;
  EXPECT_EQ(files(".part").size(), 0u);
  EXPECT_EQ(files(".rec").size(), 1u);
  EXPECT_EQ(web_get(server_->web_port(), first + ".cast").body, first_cast);
  EXPECT_TRUE(listed(*b, score, "bob")) << b->screen().dump();

  writes_fail(false);
  ASSERT_TRUE(b->wait_text(kMenu)) << b->screen().dump();
  play_a_game(*b);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(wait_recorded(2));
}

// A host killed in the middle of a game: after a restart the scores are
// there, the game that was whole before is still served as it was, and
// the game cut short left no file behind.
TEST_F(ReplayE2E, AKillInAGameLosesNoScoreAndDamagesNoFile) {
  ASSERT_TRUE(add_user(data_, "ann", kPassword));
  start_web();
  std::string score, link, cast;
  {
    auto a = player("ann");
    play_a_game(*a, &score);
    ASSERT_FALSE(HasFatalFailure());
    link = replay_of("ann");
    ASSERT_FALSE(link.empty());
    cast = web_get(server_->web_port(), link + ".cast").body;
    begin_game(*a);
    for (int i = 0; i < 3; ++i) drop(*a);
    ASSERT_FALSE(HasFatalFailure());
    // The writer has begun the game's file.
    for (int i = 0; i < 500 && files(".part").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(files(".part").size(), 1u);
    EXPECT_EQ(server_->stop(SIGKILL), 128 + SIGKILL);
  }
  start_web();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(replay_of("ann"), link);
  EXPECT_NE(web_get(server_->web_port(), "/api/scores")
                .body.find("\"userid\":\"ann\",\"score\":" + score),
            std::string::npos);
  EXPECT_EQ(web_get(server_->web_port(), link + ".cast").body, cast);
  EXPECT_TRUE(files(".part").empty());
  EXPECT_EQ(files(".rec").size(), 1u);
}

// A player who allows no watchers is not replayed to the public: the top
// ten has no link, the replay's paths and their list of games show
// nothing; the sysop replays the game all the same.
TEST_F(ReplayE2E, APlayerWhoSaysNoIsReplayedOnlyToTheSysop) {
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
  std::string score;
  play_a_game(a, &score);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_recorded(1));
  const std::string id = files(".rec").front().stem().string();
  const std::string scores = web_get(server_->web_port(), "/api/scores").body;
  EXPECT_NE(scores.find("\"userid\":\"amy\",\"score\":" + score), std::string::npos) << scores;
  EXPECT_EQ(scores.find("replay"), std::string::npos) << scores;
  for (const std::string &path :
       {"/replay/" + id, "/replay/" + id + ".cast", "/replay/" + id + ".ttyrec"})
    EXPECT_EQ(web_get(server_->web_port(), path).status, 404) << path;
  EXPECT_NE(web_get(server_->web_port(), "/games/amy").body.find("No recorded games."),
            std::string::npos);
  PtyProgram sysop({"pilohost", "replay", id, "--data", data_.string(), "--speed", "1000"});
  EXPECT_TRUE(
      sysop.wait_for([&] { return sysop.data().find("End of the replay.") != std::string::npos; }));
  EXPECT_TRUE(sysop.screen().contains("GAME OVER")) << sysop.screen().dump();
}

// A caller at the host's terminal prompt replays a game of the top ten:
// R lists them, the number plays one at the pace of the caller's line,
// and it ends on the player's last screen, cell for cell, until Enter
// takes the caller on.
TEST_F(ReplayE2E, ACallerReplaysATopTenGameAtTheTerminalPrompt) {
  ASSERT_TRUE(add_user(data_, "tom", kPassword));
  ASSERT_TRUE(add_user(data_, "sue", kPassword));
  start_web();
  auto t = player("tom");
  std::string score;
  std::vector<Moment> seen = play_a_game(*t, &score);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(replay_of("tom").empty());
  const ScreenShot &last = *seen.back().screen;

  TelnetClient s(server_->port());
  ASSERT_TRUE(s.wait_text("User-ID:"));
  s.line("sue");
  ASSERT_TRUE(s.wait_text("Password:"));
  s.line(kPassword);
  ASSERT_TRUE(s.wait_text("R at this prompt replays a game of the top ten.")) << s.screen().dump();
  ASSERT_TRUE(s.wait_text("Enter to go on, T to change")) << s.screen().dump();
  s.line("R");
  ASSERT_TRUE(s.wait_text("Replay which game (1 to 10), Enter for none:")) << s.screen().dump();
  std::string row;
  for (int r = 1; r <= 24; ++r)
    if (s.screen().row_text(r).find("tom") != std::string::npos) row = s.screen().row_text(r);
  EXPECT_NE(row.find(" " + score + "  tom"), std::string::npos) << s.screen().dump();
  s.line("1");
  std::string diff;
  EXPECT_TRUE(s.wait_for([&] { return (diff = differences(last, s.screen())).empty(); }))
      << diff << "\nplayer:\n"
      << last.dump() << "\ncaller:\n"
      << s.screen().dump();
  s.line("");
  ASSERT_TRUE(s.wait_text("End of the replay.")) << s.screen().dump();
  ASSERT_TRUE(s.pass_terminal_prompt()) << s.screen().dump();
  EXPECT_TRUE(s.wait_text(kMenu)) << s.screen().dump();
}

}  // namespace
}  // namespace pilo::e2e
