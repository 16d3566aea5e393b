// End-to-end tests of the terminal adaptation in pilohost: the probe at
// connect, the caller's terminal profile, the output and the keys adapted
// to three kinds of terminal -- an xterm-like UTF-8 one, a CTerm-like
// CP437 one, and a silent one -- with the real binary, the greeter module
// and the game, over telnet, on libvterm screens.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/term/keymap.h"
#include "tests/e2e/play_keys.h"
#include "tests/e2e/play_screen.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/telnet_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
using test::kFullBlock;

constexpr const char *kPassword = "sesame42";
constexpr const char *kGameMenu = "Your choice (I, P, S or X; Enter plays):";

// The falling piece: the blocks joined to the topmost one (a cell is two
// columns wide); in these short games the heap stays low.
std::set<std::pair<int, int>> piece(TelnetClient &c) {
  std::set<std::pair<int, int>> all = blocks(c), out;
  if (all.empty()) return out;
  std::vector<std::pair<int, int>> todo = {*all.begin()};
  while (!todo.empty()) {
    auto [r, col] = todo.back();
    todo.pop_back();
    if (!all.count({r, col}) || out.count({r, col})) continue;
    out.insert({r, col});
    for (auto [dr, dc] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 2}, {0, -2}})
      todo.push_back({r + dr, col + dc});
  }
  return out;
}

int left_col(TelnetClient &c) {
  int left = 99;
  for (auto [r, col] : piece(c)) left = std::min(left, col);
  return left;
}

// The piece's shape, wherever it stands.
std::set<std::pair<int, int>> normalised(const std::set<std::pair<int, int>> &p) {
  int top = 99, left = 99;
  for (auto [r, col] : p) top = std::min(top, r), left = std::min(left, col);
  std::set<std::pair<int, int>> out;
  for (auto [r, col] : p) out.insert({r - top, col - left});
  return out;
}

// The piece's shape in cells, wherever it stands.  A cell is two columns
// counted from the board's first one, so each maps to one board column.
std::set<std::pair<int, int>> shape(TelnetClient &c) {
  std::set<std::pair<int, int>> cells;
  for (auto [r, col] : piece(c)) cells.insert({r, (col - kBoardCol1) / 2});
  return normalised(cells);
}

// Does a quarter turn leave the shape as it is (a square, a plus)?
bool turns_into_itself(const std::set<std::pair<int, int>> &shape) {
  std::set<std::pair<int, int>> turned;
  for (auto [r, col] : shape) turned.insert({col, -r});
  return normalised(turned) == shape;
}

bool frame_intact(TelnetClient &c) {
  for (int col = kFrameLeft; col <= kFrameRight; ++col)
    if (c.screen().cell(kFrameTop, col).ch != test::kLowerHalf ||
        c.screen().cell(kFrameBottom, col).ch != test::kUpperHalf)
      return false;
  for (int r = kBoardRow1; r <= kBoardRow2; ++r)
    if (c.screen().cell(r, kFrameLeft).ch != test::kLeftHalf ||
        c.screen().cell(r, kFrameRight).ch != test::kRightHalf)
      return false;
  return true;
}

size_t count(const std::string &hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The top row of the falling piece; 99 with none on the board.
int top(TelnetClient &c) {
  auto pc = piece(c);
  return pc.empty() ? 99 : pc.begin()->first;
}

// Its lowest row; 0 with none.
int bottom(TelnetClient &c) {
  auto pc = piece(c);
  return pc.empty() ? 0 : pc.rbegin()->first;
}

class TermE2E : public ::testing::Test {
 protected:
  void SetUp() override { data_ = tmp_.path() / "var"; }

  void start(const char *module_dir = GREETER_DIR) {
    server_ = std::make_unique<ServerProcess>(data_, std::vector<std::string>{"--module", module_dir});
    ASSERT_TRUE(server_->started()) << server_->log();
    if (std::string(module_dir) != TRENKO_DIR) return;
    // The game takes callers once its first kick has started its timer.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->log().find("THREAD STARTED") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(server_->log().find("THREAD STARTED"), std::string::npos) << server_->log();
  }

  bool have_game() const { return fs::exists(fs::path(TRENKO_DIR) / "trenko.so"); }

  // Logs in up to the terminal prompt; returns its line.
  static std::string log_in(TelnetClient &c, const std::string &user) {
    EXPECT_TRUE(c.wait_text("User-ID:")) << c.screen().dump();
    c.line(user);
    EXPECT_TRUE(c.wait_text("Password:")) << c.screen().dump();
    c.line(kPassword);
    EXPECT_TRUE(c.wait_text("Enter to go on, T to change")) << c.screen().dump();
    for (int r = 1; r <= c.screen().rows(); ++r)
      if (c.screen().row_text(r).find("Terminal: ") != std::string::npos)
        return trim(c.screen().row_text(r));
    return "";
  }

  // A caller of the game, at the start of a game with the first piece.
  std::unique_ptr<TelnetClient> player(const std::string &user, ClientOptions opts) {
    auto c = std::make_unique<TelnetClient>(server_->port(), opts);
    log_in(*c, user);
    c->line("");
    EXPECT_TRUE(c->wait_text(kGameMenu)) << c->screen().dump();
    c->line("P 0");
    EXPECT_TRUE(c->wait_for([&] {
      return c->screen().contains("NEXT") && frame_intact(*c) && !piece(*c).empty();
    })) << c->screen().dump();
    return c;
  }

  // Brings a falling piece wholly onto the board -- its top cell three rows
  // down, so no cell of its box is still above the board and its shape is
  // all there -- taking the next piece while a quarter turn would leave the
  // shape as it is (a square, a plus).  The piece in play may already be
  // lower than that.  Each 5 moves it a row down: its lowest row goes down
  // while its top may still show the board's first row.
  static void turnable_piece(TelnetClient &c) {
    for (int tries = 0; tries < 10; ++tries) {
      ASSERT_TRUE(c.wait_for([&] { return top(c) != 99; }, std::chrono::seconds(10)))
          << c.screen().dump();
      while (top(c) < kBoardRow1 + 3) {
        const int was = bottom(c);
        ASSERT_TRUE(press(c, "5", [&] { return bottom(c) > was; })) << c.screen().dump();
      }
      if (!turns_into_itself(shape(c))) return;
      drop(c);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
  }

  // Drops one piece with space (play_keys.h): the pieces counter moves on
  // and the next piece comes in.
  static void drop(TelnetClient &c) { ASSERT_TRUE(e2e::drop(c)) << c.screen().dump(); }

  std::string audit() const { return read_file(data_ / "AUDIT.LOG"); }

  TempFolder tmp_;
  fs::path data_;
  std::unique_ptr<ServerProcess> server_;
};

// The probe tells the three kinds apart, and each gets the greeter's CP437
// bytes in its own charset; the probe leaves nothing on the screen.
TEST_F(TermE2E, TheProbeTellsThreeKindsOfTerminalApart) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  struct Case {
    const char *name;
    ClientOptions opts;
    const char *summary;  // the terminal prompt's line
    std::string wire;     // what "[\xFF\xDB\xB0]" becomes on the wire
    const char *why;      // in the LOGON line of the audit
  };
  const Case cases[] = {
      {"xterm-like", xterm_like(), "Terminal: UTF-8, no music, 80x24",
       "[\xC2\xA0\xE2\x96\x88\xE2\x96\x91]", "UTF-8 (cursor test), no music (default), 80x24 (window size)"},
      {"CTerm-like", cterm_like(), "Terminal: CP437, CTerm music, 80x24", "[\xFF\xFF\xDB\xB0]",
       "CP437 (CTerm), CTerm music (CTerm), 80x24 (window size), CTerm 1.316"},
      {"silent", silent(), "Terminal: UTF-8, no music, 80x24",
       "[\xC2\xA0\xE2\x96\x88\xE2\x96\x91]", "UTF-8 (default), no music (default), 80x24 (default)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TelnetClient c(server_->port(), k.opts);
    ASSERT_TRUE(c.wait_text("User-ID:")) << c.screen().dump();
    EXPECT_GE(c.questions(), 2);  // the identification and the cursor questions
    // The probe's test characters are wiped and nothing else is left.
    for (int r = 1; r <= 24; ++r) {
      std::string t = c.screen().row_text(r);
      EXPECT_EQ(t.find("\u2229"), std::string::npos) << c.screen().dump();  // CP437 0xEF
      EXPECT_EQ(t.find("R"), std::string::npos) << c.screen().dump();
    }
    EXPECT_TRUE(c.screen().contains("Pilo -- a falling-block game")) << c.screen().dump();
    EXPECT_TRUE(c.screen().row_text(1).empty()) << c.screen().dump();
    EXPECT_EQ(log_in(c, "alice"), std::string(k.summary) + " - Enter to go on, T to change");
    c.line("");
    ASSERT_TRUE(c.wait_text("Greeter here.  Your name?")) << c.screen().dump();
    c.line("ff");
    ASSERT_TRUE(c.wait_text("[\u00A0\u2588\u2591]")) << c.screen().dump();
    EXPECT_NE(c.wire().find(k.wire), std::string::npos);
    EXPECT_NE(audit().find(k.why), std::string::npos) << audit();
  }
}

// What a caller types while the probe waits is kept for the login prompt.
TEST_F(TermE2E, KeysTypedDuringTheProbeReachTheLoginPrompt) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  TelnetClient c(server_->port(), silent());
  c.line("alice");  // at once, long before the silent caller's probe ends
  ASSERT_TRUE(c.wait_text("Password:")) << c.screen().dump();
  c.line(kPassword);
  EXPECT_TRUE(c.wait_text("Terminal: UTF-8, no music, 80x24")) << c.screen().dump();
}

// Odd answers: the caller still reaches the login prompt, logs in with
// nothing of the answers in the typed line, and gets sane settings.
TEST_F(TermE2E, TheProbeSurvivesOddAnswers) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  auto with = [](ClientOptions o, const std::function<void(ClientOptions &)> &f) {
    f(o);
    return o;
  };
  struct Case {
    const char *name;
    ClientOptions opts;
    const char *summary;
  };
  const Case cases[] = {
      {"absurd numbers", with(xterm_like(), [](ClientOptions &o) {
         o.garble = [](const std::string &) { return std::string("\x1b[99999999;99999999R"); };
       }), "Terminal: UTF-8, no music, 80x24"},
      {"other sequences and controls", with(cterm_like(), [](ClientOptions &o) {
         o.identification = "\x1b[?1;2c";
         o.garble = [](const std::string &r) {
           return std::string("\x1b[5~\x00\x07\x1b[2J\x1b[", 12) + "\x1bO" + r;
         };
       }), "Terminal: CP437, ANSI music, 80x24"},
      {"too many fields", with(xterm_like(), [](ClientOptions &o) {
         o.garble = [](const std::string &) {
           return std::string("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18R");
         };
       }), "Terminal: UTF-8, no music, 80x24"},
      {"late answers", with(cterm_like(), [](ClientOptions &o) { o.hold_answers = true; }),
       "Terminal: CP437, ANSI music, 80x24"},
      {"no answer at all", silent(), "Terminal: UTF-8, no music, 80x24"},
      {"a window of 0x0", with(xterm_like(), [](ClientOptions &o) {
         o.naws_cols = 0;
         o.naws_rows = 0;
         o.cols = 100;
         o.rows = 30;
       }), "Terminal: UTF-8, no music, 100x30"},
      {"0x0 and no cursor reports", with(xterm_like(), [](ClientOptions &o) {
         o.naws_cols = 0;
         o.naws_rows = 0;
         o.cursor_reports = false;
       }), "Terminal: UTF-8, no music, 80x24"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TelnetClient c(server_->port(), k.opts);
    ASSERT_TRUE(c.wait_text("User-ID:")) << c.screen().dump();
    c.release_answers();  // late: after the window, at the login prompt
    EXPECT_EQ(log_in(c, "alice"), std::string(k.summary) + " - Enter to go on, T to change")
        << c.screen().dump();
    c.line("");
    EXPECT_TRUE(c.wait_text("Greeter here.  Your name?")) << c.screen().dump();
  }
}

// The caller's choice is kept with the account and beats the probe on the
// next call; the warning for a small screen comes with the prompt.
TEST_F(TermE2E, TheProfileIsKeptWithTheAccountAndOverridesTheProbe) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  {
    TelnetClient c(server_->port(), xterm_like());
    EXPECT_EQ(log_in(c, "alice"), "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change");
    const std::pair<const char *, const char *> steps[] = {
        {"t", "Change C, M, K or W, or Enter when done:"},
        {"c", "Characters:"},
        {"P", "Change C, M, K or W, or Enter when done:"},
        {"m", "Music:"},
        {"s", "Take it anyway? (Y/N, Enter: no):"},
        {"y", "Change C, M, K or W, or Enter when done:"},
        {"", "Terminal: CP437, ANSI music, 80x24 - Enter to go on"},
    };
    for (const auto &[line, then] : steps) {
      c.line(line);
      EXPECT_TRUE(c.wait_text(then)) << line << "\n" << c.screen().dump();
    }
    c.line("");
    EXPECT_TRUE(c.wait_text("Greeter here.  Your name?")) << c.screen().dump();
    c.line("ff");
    EXPECT_TRUE(c.wait_for([&] { return c.wire().find("[\xFF\xFF\xDB\xB0]") != std::string::npos; }));
  }
  EXPECT_NE(audit().find("chose charset=cp437;music=ansi;keys=auto"), std::string::npos) << audit();
  // The next call probes UTF-8, and the profile wins.
  TelnetClient c(server_->port(), xterm_like());
  EXPECT_EQ(log_in(c, "alice"), "Terminal: CP437, ANSI music, 80x24 - Enter to go on, T to change");
  // A small screen is told before it goes on.
  ClientOptions small = xterm_like();
  small.cols = 70;
  small.rows = 20;
  TelnetClient s(server_->port(), small);
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  EXPECT_EQ(log_in(s, "bob"), "Terminal: UTF-8, no music, 70x20 - Enter to go on, T to change");
  EXPECT_TRUE(s.screen().contains("Warning: your screen is 70x20; the game needs"))
      << s.screen().dump();
}

// A database of the first layout, without profiles, is brought up to date
// and its callers log in and keep a profile.
TEST_F(TermE2E, AnOldAccountsDatabaseIsBroughtUpToDate) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword, {"--charset", "cp437"}));
  {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "pilohost.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE accounts DROP COLUMN term; PRAGMA user_version=1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  start();
  {
    // The old charset wish still counts.
    TelnetClient c(server_->port(), xterm_like());
    EXPECT_EQ(log_in(c, "alice"), "Terminal: CP437, no music, 80x24 - Enter to go on, T to change");
    for (const char *line : {"t", "c", "a", "", ""}) c.line(line);
    EXPECT_TRUE(c.wait_text("Greeter here.  Your name?")) << c.screen().dump();
  }
  TelnetClient c(server_->port(), xterm_like());
  EXPECT_EQ(log_in(c, "alice"), "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ / "pilohost.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "SELECT term, charset FROM accounts", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
               "charset=auto;music=auto;keys=auto");
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "auto");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Block characters right in both charsets; with sound on, the xterm-like
// caller gets no tune bytes and a screen no tune touches, the CTerm-like
// caller gets every tune as ESC [ | ... 14 15.
TEST_F(TermE2E, BlocksAndTunesReachEachTerminalInItsOwnForm) {
  if (!have_game()) GTEST_SKIP() << "no game module built";
  ASSERT_TRUE(add_user(data_, "xena", kPassword));
  ASSERT_TRUE(add_user(data_, "cora", kPassword));
  start(TRENKO_DIR);
  auto x = player("xena", xterm_like());
  auto c = player("cora", cterm_like());
  for (TelnetClient *p : {x.get(), c.get()}) {
    ASSERT_TRUE(p->sync());
    p->type("S");  // sound on
    ASSERT_TRUE(p->sync());
    for (int i = 0; i < 3; ++i) {
      // A turn and a move play tunes too; then the drop and the landing.
      p->type("9");
      ASSERT_TRUE(p->sync());
      drop(*p);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(frame_intact(*p)) << p->screen().dump();
    }
  }
  // xterm-like: no tune has left the host, and none changed the screen.
  EXPECT_EQ(x->data().find("\x1b[M"), std::string::npos);
  EXPECT_EQ(x->data().find("\x1b[|"), std::string::npos);
  EXPECT_EQ(x->data().find('\x0e'), std::string::npos);
  EXPECT_EQ(panel(*x, kPiecesRow), "3") << x->screen().dump();
  EXPECT_NE(x->data().find("\xE2\x96\x88"), std::string::npos);  // full blocks as UTF-8
  // CTerm-like: CTerm's form, each tune closed with 14 15.
  EXPECT_EQ(c->data().find("\x1b[M"), std::string::npos);
  const size_t tunes = count(c->data(), "\x1b[|");
  EXPECT_GE(tunes, 3u);
  EXPECT_EQ(count(c->data(), "\x0e\x0f"), tunes);
  EXPECT_EQ(c->screen().tunes().size(), tunes);
  EXPECT_NE(c->data().find('\xDB'), std::string::npos);  // full blocks raw
  EXPECT_EQ(c->data().find("\xE2\x96\x88"), std::string::npos);
}

// Arrow and keypad keys, in the forms xterm, PuTTY and SyncTERM send them,
// act as the game's digits: one key, one action -- also when the key's
// bytes come in two TCP segments.
TEST_F(TermE2E, CursorAndKeypadKeysPlayAsTheDigitsDo) {
  if (!have_game()) GTEST_SKIP() << "no game module built";
  ASSERT_TRUE(add_user(data_, "kim", kPassword));
  start(TRENKO_DIR);
  auto p = player("kim", xterm_like());
  struct Move {
    const char *name;
    std::vector<std::string> parts;  // sent apart, with a pause between
    int cols;                        // columns the piece moves
  };
  const Move moves[] = {
      {"digit 4", {"4"}, -2},
      {"Left", {"\x1b[D"}, -2},
      {"Right", {"\x1b[C"}, 2},
      {"Left, application cursor", {"\x1bOD"}, -2},
      {"Right, application cursor", {"\x1bOC"}, 2},
      {"keypad 4, application keypad", {"\x1bOt"}, -2},
      {"keypad 6, application keypad", {"\x1bOv"}, 2},
      {"Left split after ESC [", {"\x1b[", "D"}, -2},
      {"Right split after ESC", {"\x1b", "[C"}, 2},
      {"keypad 4 split after ESC O", {"\x1bO", "t"}, -2},
  };
  for (const Move &m : moves) {
    SCOPED_TRACE(m.name);
    // Once more when the piece landed meanwhile and a new one came.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string pieces = panel(*p, kPiecesRow);
      int left = left_col(*p);
      const bool moved = press(
          *p,
          [&] {
            for (size_t i = 0; i < m.parts.size(); ++i) {
              // Two writes, two segments: the host has read the first
              // before the second is sent.
              if (i > 0) {
                ASSERT_TRUE(p->timing_mark());
              }
              p->type(m.parts[i]);
            }
          },
          [&] { return left_col(*p) != left || panel(*p, kPiecesRow) != pieces; });
      if (panel(*p, kPiecesRow) != pieces) {
        ASSERT_TRUE(next_piece(*p)) << p->screen().dump();
        continue;
      }
      EXPECT_TRUE(moved) << p->screen().dump();
      EXPECT_EQ(left_col(*p), left + m.cols) << p->screen().dump();
      break;
    }
  }

  // Turns: Up is clockwise (9), Home and keypad 7 anticlockwise (7),
  // SyncTERM's Page Up clockwise.  A turn one way and back is the shape
  // it was.
  const std::pair<const char *, std::string> turns[] = {
      {"Up", "\x1b[A"}, {"Up, application cursor", "\x1bOA"}, {"Page Up", "\x1b[5~"},
      {"Page Up, SyncTERM", "\x1b[V"}, {"keypad 9", "\x1bOy"}};
  for (const auto &[name, key] : turns) {
    SCOPED_TRACE(name);
    turnable_piece(*p);
    ASSERT_FALSE(HasFatalFailure());
    auto before = shape(*p);
    EXPECT_TRUE(press(*p, key, [&] { return shape(*p) != before; })) << p->screen().dump();
    auto turned = shape(*p);
    EXPECT_TRUE(press(*p, "7", [&] { return shape(*p) != turned; })) << p->screen().dump();
    EXPECT_EQ(shape(*p), before) << p->screen().dump();
  }
  // Down (5): the piece comes down and does not move sideways.
  const std::pair<const char *, std::string> downs[] = {
      {"Down", "\x1b[B"}, {"keypad 5, NumLock off", "\x1b[E"}, {"keypad 5, PuTTY", "\x1b[G"},
      {"keypad 5, application keypad", "\x1bOu"}};
  for (const auto &[name, key] : downs) {
    SCOPED_TRACE(name);
    std::string pieces = panel(*p, kPiecesRow);
    int left = left_col(*p);
    int before = top(*p);
    EXPECT_TRUE(press(*p, key, [&] { return top(*p) > before || panel(*p, kPiecesRow) != pieces; }))
        << p->screen().dump();
    if (panel(*p, kPiecesRow) == pieces) {
      EXPECT_EQ(left_col(*p), left) << p->screen().dump();
    }
  }
  // Nothing of any sequence reached the game as a key of its own: no
  // pause (P), no quit (Q), the game still runs.
  EXPECT_FALSE(p->screen().contains("PAUSED")) << p->screen().dump();
  EXPECT_FALSE(p->screen().contains("O V E R") || p->screen().contains("GAME OVER")) << p->screen().dump();
  EXPECT_TRUE(frame_intact(*p)) << p->screen().dump();
}

// Arrow keys in the host's own line editor put nothing into the line.
TEST_F(TermE2E, ArrowKeysPutNothingIntoATypedLine) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start();
  TelnetClient c(server_->port(), xterm_like());
  ASSERT_TRUE(c.wait_text("User-ID:"));
  c.type("al\x1b[D\x1b[A\x1bOB");
  ASSERT_TRUE(c.sync());
  c.type("i\x1b");  // a lone ESC, dropped when its time is up
  // The host has read the ESC by now; what follows comes after its time.
  ASSERT_TRUE(c.sync());
  std::this_thread::sleep_for(2 * term::KeyAdapter::kDefaultWait);
  c.type("[5~ce\r");
  // "[5~" after the lone ESC's time is plain typing: the user-id is wrong.
  ASSERT_TRUE(c.wait_text("Password:")) << c.screen().dump();
  EXPECT_TRUE(c.screen().contains("User-ID: ali[5~ce")) << c.screen().dump();
  c.line(kPassword);
  EXPECT_TRUE(c.wait_text("Wrong user-id or password.")) << c.screen().dump();
  ASSERT_TRUE(c.wait_text("User-ID:"));
  c.type("ali\x1b[C\x1bOc");
  ASSERT_TRUE(c.sync());
  c.type("ce\r");
  ASSERT_TRUE(c.wait_text("Password:")) << c.screen().dump();
  c.line(kPassword);
  EXPECT_TRUE(c.wait_text("Enter to go on, T to change")) << c.screen().dump();
}

// Figures for the closing note, printed, not asserted: the probe's time
// from connect to the login prompt for an answering and a silent caller
// (median of five), and the bytes per landed piece in UTF-8 and CP437.
TEST_F(TermE2E, FiguresProbeTimeAndBytesPerPiece) {
  start(have_game() ? TRENKO_DIR : GREETER_DIR);
  const std::pair<const char *, ClientOptions> kinds[] = {
      {"answering (xterm-like)", xterm_like()}, {"answering (CTerm-like)", cterm_like()},
      {"silent", silent()}};
  for (const auto &[name, opts] : kinds) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      TelnetClient c(server_->port(), opts);
      ASSERT_TRUE(c.wait_text("User-ID:")) << c.screen().dump();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("connect to login prompt, %-24s median %7.1f ms (min %.1f, max %.1f)\n", name,
                ms[2], ms.front(), ms.back());
  }
  if (!have_game()) return;
  ASSERT_TRUE(add_user(data_, "ute", kPassword));
  ASSERT_TRUE(add_user(data_, "cid", kPassword));
  constexpr int kPieces = 8;
  for (const auto &[user, opts] : {std::pair{"ute", xterm_like()}, std::pair{"cid", cterm_like()}}) {
    auto p = player(user, opts);
    size_t from = p->data().size();
    int pieces = 0;  // fewer when the board fills up first
    for (; pieces < kPieces && !game_over(*p); ++pieces) {
      drop(*p);
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(p->sync());
    size_t bytes = p->data().size() - from;
    size_t high = 0;
    for (size_t i = from; i < p->data().size(); ++i) high += (p->data()[i] & 0x80) != 0;
    std::printf("%s: %zu bytes for %d landed pieces, %.1f per piece (%zu bytes >= 0x80)\n",
                opts.utf8 ? "UTF-8" : "CP437", bytes, pieces,
                static_cast<double>(bytes) / pieces, high);
  }
}

}  // namespace
}  // namespace pilo::e2e
