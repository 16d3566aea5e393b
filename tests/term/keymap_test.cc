// keymap_test.cc -- the key adapter: every terminal's cursor and keypad
// keys give the game's characters, split or whole; a lone ESC waits its
// time; the line editor's mode drops what does not belong in a line.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/term/keymap.h"

namespace pilo::term {
namespace {

using namespace std::chrono_literals;
using Mode = KeyAdapter::Mode;
const KeyAdapter::TimePoint t0{};  // the test's clock starts here

struct KeyCase {
  const char *name;
  const char *seq;
  char game;  // 0: nothing
  char line;  // 0: nothing
};

const KeyCase kKeys[] = {
    {"xterm Up", "\x1b[A", '9', 0},
    {"xterm Down", "\x1b[B", '5', 0},
    {"xterm Right", "\x1b[C", '6', 0},
    {"xterm Left", "\x1b[D", '4', 0},
    {"application Up", "\x1bOA", '9', 0},
    {"application Down", "\x1bOB", '5', 0},
    {"application Right", "\x1bOC", '6', 0},
    {"application Left", "\x1bOD", '4', 0},
    {"Ctrl-Left", "\x1b[1;5D", '4', 0},
    {"Shift-Up", "\x1b[1;2A", '9', 0},
    {"xterm keypad 5", "\x1b[E", '5', 0},
    {"PuTTY keypad 5", "\x1b[G", '5', 0},
    {"application keypad 5 (cursor mode)", "\x1bOE", '5', 0},
    {"xterm Home", "\x1b[H", '7', 0},
    {"xterm End", "\x1b[F", '1', 0},
    {"application Home", "\x1bOH", '7', 0},
    {"application End", "\x1bOF", '1', 0},
    {"PuTTY Home", "\x1b[1~", '7', 0},
    {"Insert", "\x1b[2~", '0', 0},
    {"Delete", "\x1b[3~", '.', 0},
    {"PuTTY End", "\x1b[4~", '1', 0},
    {"Page Up", "\x1b[5~", '9', 0},
    {"Page Down", "\x1b[6~", '3', 0},
    {"rxvt Home", "\x1b[7~", '7', 0},
    {"rxvt End", "\x1b[8~", '1', 0},
    {"Ctrl-Page Up", "\x1b[5;5~", '9', 0},
    {"SyncTERM End", "\x1b[K", '1', 0},
    {"SyncTERM Page Up", "\x1b[V", '9', 0},
    {"SyncTERM Page Down", "\x1b[U", '3', 0},
    {"SyncTERM Insert", "\x1b[@", '0', 0},
    {"keypad 0", "\x1bOp", '0', '0'},
    {"keypad 1", "\x1bOq", '1', '1'},
    {"keypad 2", "\x1bOr", '2', '2'},
    {"keypad 3", "\x1bOs", '3', '3'},
    {"keypad 4", "\x1bOt", '4', '4'},
    {"keypad 5", "\x1bOu", '5', '5'},
    {"keypad 6", "\x1bOv", '6', '6'},
    {"keypad 7", "\x1bOw", '7', '7'},
    {"keypad 8", "\x1bOx", '8', '8'},
    {"keypad 9", "\x1bOy", '9', '9'},
    {"keypad .", "\x1bOn", '.', '.'},
    {"keypad +", "\x1bOk", '+', '+'},
    {"keypad Enter", "\x1bOM", '\r', '\r'},
    {"F1 (xterm)", "\x1bOP", 0, 0},
    {"F5", "\x1b[15~", 0, 0},
    {"F12 with Shift", "\x1b[24;2~", 0, 0},
    {"F1 (Linux console)", "\x1b[[A", 0, 0},
    {"a late cursor report", "\x1b[24;80R", 0, 0},
    {"a late identification", "\x1b[=67;84;101;114;109;1;316c", 0, 0},
    {"a VT identification", "\x1b[?1;2c", 0, 0},
    {"mouse report", "\x1b[<0;10;5M", 0, 0},
    {"private Up", "\x1b[?A", 0, 0},
    {"intermediate byte", "\x1b[ A", 0, 0},
    {"far too long", "\x1b[11111111111111111111111111111111111111111111111111~", 0, 0},
};

std::string chars(char c) { return c ? std::string(1, c) : std::string(); }

TEST(KeyAdapter, EveryKeyWholeGivesItsCharacter) {
  for (const KeyCase &k : kKeys) {
    SCOPED_TRACE(k.name);
    KeyAdapter game(Mode::kGame), line(Mode::kLine);
    EXPECT_EQ(game.feed(k.seq, t0), chars(k.game));
    EXPECT_EQ(line.feed(k.seq, t0), chars(k.line));
    EXPECT_FALSE(game.pending());
    EXPECT_FALSE(line.pending());
  }
}

// The same keys split across two reads (two TCP segments) at every place,
// with a key before and after, the second part arriving just in time.
TEST(KeyAdapter, AKeySplitAcrossTwoReadsIsOneKey) {
  for (const KeyCase &k : kKeys) {
    const std::string seq = std::string("S") + k.seq + "4";
    for (size_t cut = 0; cut <= seq.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << k.name << " cut at " << cut);
      for (Mode mode : {Mode::kGame, Mode::kLine}) {
        KeyAdapter a(mode);
        std::string out = a.feed(seq.substr(0, cut), t0);
        out += a.flush_timeout(t0 + a.wait() - 1ms);  // not yet
        out += a.feed(seq.substr(cut), t0 + a.wait() - 1ms);
        EXPECT_EQ(out, "S" + chars(mode == Mode::kGame ? k.game : k.line) + "4");
        EXPECT_FALSE(a.pending());
      }
    }
  }
}

TEST(KeyAdapter, ArrowsAndKeypadGiveTheSameDigitsAsTyping) {
  KeyAdapter a(Mode::kGame);
  // Left, Right, Down, Up, keypad 7 and 9 with NumLock off, application
  // keypad 4 6 5 8, drop.
  EXPECT_EQ(a.feed("\x1b[D\x1b[C\x1b[B\x1b[A\x1b[1~\x1b[5~\x1bOt\x1bOv\x1bOu\x1bOx ", t0), "4659794658 ");
  EXPECT_EQ(a.feed("4 65", t0), "4 65");
}

TEST(KeyAdapter, ALoneEscPassesAfterItsTime) {
  KeyAdapter game(Mode::kGame), line(Mode::kLine);
  EXPECT_EQ(game.feed("\x1b", t0), "");
  EXPECT_EQ(line.feed("\x1b", t0), "");
  ASSERT_TRUE(game.deadline().has_value());
  EXPECT_EQ(*game.deadline(), t0 + KeyAdapter::kDefaultWait);
  EXPECT_EQ(game.flush_timeout(t0 + 10ms), "");
  EXPECT_TRUE(game.pending());
  EXPECT_EQ(game.flush_timeout(*game.deadline()), "\x1b");
  EXPECT_EQ(line.flush_timeout(*line.deadline()), "");  // a line has no use for it
  EXPECT_FALSE(game.pending());
  EXPECT_FALSE(game.deadline().has_value());
  EXPECT_EQ(game.flush_timeout(t0 + 1h), "");

  // ESC, then '[' 'A' typed by hand long after: ESC, '[', 'A'.
  KeyAdapter slow(Mode::kGame);
  EXPECT_EQ(slow.feed("\x1b", t0), "");
  EXPECT_EQ(slow.feed("[A", t0 + 1s), "\x1b[A");

  // ESC at once followed by a byte that starts no sequence: Alt-4.
  KeyAdapter alt(Mode::kGame);
  EXPECT_EQ(alt.feed("\x1b" "4", t0), "\x1b" "4");
  EXPECT_EQ(alt.feed("\x1b\x1b[D", t0), "\x1b" "4");

  // A sequence begun and never finished is swallowed when its time is up.
  KeyAdapter cut(Mode::kGame);
  EXPECT_EQ(cut.feed("\x1b[1;", t0), "");
  EXPECT_EQ(cut.flush_timeout(t0 + 1s), "");
  EXPECT_EQ(cut.feed("5", t0 + 1s), "5");
}

TEST(KeyAdapter, TheDeadlineMovesWithEachByteOfASequence) {
  KeyAdapter a(Mode::kGame, 100ms);
  a.feed("\x1b", t0);
  a.feed("[", t0 + 80ms);
  EXPECT_EQ(*a.deadline(), t0 + 180ms);
  EXPECT_EQ(a.flush_timeout(t0 + 150ms), "");
  EXPECT_EQ(a.feed("A", t0 + 150ms), "9");
}

TEST(KeyAdapter, LineModeKeepsTypingAndDropsSequences) {
  KeyAdapter a(Mode::kLine);
  EXPECT_EQ(a.feed("pil\x1b[Do\x1b[C\b\x7f\x1b[3~ one\x1bOq\x1bOM", t0), "pilo\b\x7f one1\r");
  EXPECT_EQ(a.feed("\x1b[24;80R\xc3\xa9\r", t0), "\xc3\xa9\r");  // late answer gone, UTF-8 kept
  EXPECT_EQ(a.feed("\x1b[\r", t0), "\r");  // a sequence broken by Enter: the Enter counts
}

TEST(KeyAdapter, ModeChangesTakeEffectAtOnce) {
  KeyAdapter a(Mode::kLine);
  EXPECT_EQ(a.feed("\x1b[", t0), "");
  a.set_mode(Mode::kGame);  // the game's interceptor is installed between reads
  EXPECT_EQ(a.feed("D", t0), "4");
}

// Random bytes: never garbage from a sequence -- every output byte is a
// byte that was typed outside sequences, or a table character -- and
// nothing is pending once the time is up.
TEST(KeyAdapter, RandomBytes) {
  std::mt19937 rng(11);
  const char pool[] = "\x1b[O~;0123456789ABCDEFGHKUV@pqrsxyM?= a\r\x7f";
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) s.push_back(pool[rng() % (sizeof pool - 1)]);
    for (Mode mode : {Mode::kGame, Mode::kLine}) {
      KeyAdapter a(mode);
      std::string out;
      size_t at = 0;
      auto now = t0;
      while (at < s.size()) {
        size_t len = 1 + rng() % 4;
        out += a.feed(s.substr(at, len), now);
        at += len;
        now += std::chrono::milliseconds(rng() % 400);
      }
      out += a.flush_timeout(now + 1h);
      EXPECT_FALSE(a.pending());
      if (mode == Mode::kLine) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << "round " << round;
      }
      EXPECT_LE(out.size(), s.size());
    }
  }
}

}  // namespace
}  // namespace pilo::term
