// probe_test.cc -- the connect-time probe: its bytes leave the screen clean,
// its parser picks answers out of anything, and the decision table gives
// each kind of terminal its settings.
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>
#include <vector>

#include "platform/term/probe.h"
#include "platform/term/probeparser.h"
#include "platform/testhost/screen.h"

namespace pilo::term {
namespace {

using pilo::test::Screen;
using pilo::test::ScreenBytes;

// A terminal that answers: libvterm, in UTF-8 (xterm-like) or 8-bit mode,
// with the answers it writes back to the host.
class AnsweringTerminal {
 public:
  AnsweringTerminal(bool utf8, int rows = 24, int cols = 80) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    vterm_screen_reset(vterm_obtain_screen(vt_), 1);
  }
  ~AnsweringTerminal() { vterm_free(vt_); }
  AnsweringTerminal(const AnsweringTerminal &) = delete;
  AnsweringTerminal &operator=(const AnsweringTerminal &) = delete;

  // Takes what the host sends; returns what the terminal answers.
  std::string take(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    std::string out;
    char buf[256];
    size_t n;
    while ((n = vterm_output_read(vt_, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  VTerm *vt_;
};

// The answers a session would hand decide(), from the parsed replies.
ProbeAnswers answers_from(const ProbeParser &p, bool asked_size, std::vector<std::string> ttypes = {},
                          std::optional<WindowSize> naws = std::nullopt) {
  ProbeAnswers a;
  a.ttypes = std::move(ttypes);
  a.naws = naws;
  a.identification = p.attributes();
  assign_cursor_reports(p.cursor_reports(), asked_size, a);
  return a;
}

const std::string kCTermAnswer = "\x1b[=67;84;101;114;109;1;316c";

TEST(ProbeBytes, LeaveTheScreenAsItWas) {
  for (ScreenBytes kind : {ScreenBytes::kCp437, ScreenBytes::kUtf8})
    for (bool ask_size : {false, true}) {
      SCOPED_TRACE(testing::Message() << "utf8 " << (kind == ScreenBytes::kUtf8) << " ask_size " << ask_size);
      Screen s(24, 80, kind);
      s.feed("\x1b[2J\x1b[HWelcome\r\n\r\n");
      const std::string before = s.dump();
      s.feed(probe_bytes(ask_size));
      EXPECT_EQ(s.dump(), before);
      EXPECT_EQ(s.cursor(), (std::pair<int, int>{3, 1}));
    }
}

TEST(ProbeBytes, AskTheCornerOnlyWhenAsked) {
  EXPECT_EQ(probe_bytes(false), "\x1b[0c\r\xEF\xBB\xBF\x1b[6n\r\x1b[K");
  EXPECT_EQ(probe_bytes(true), probe_bytes(false) + "\x1b" "7\x1b[999;999H\x1b[6n\x1b" "8\r");
}

// libvterm answering the real probe bytes: its UTF-8 mode is an xterm-like
// terminal, its 8-bit mode shows EF BB BF as three characters.
TEST(ProbeDecision, RealTerminalAnswersDecideTheCharsetAndSize) {
  struct Case {
    bool utf8;
    int rows, cols;
    Charset charset;
  };
  const Case cases[] = {
      {true, 24, 80, Charset::kUtf8},     // xterm-like
      {false, 24, 80, Charset::kCp437},   // 8-bit
      {true, 43, 132, Charset::kUtf8},    // a big window, no NAWS
      {false, 25, 80, Charset::kCp437},   // a 25-row BBS screen
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "utf8 " << c.utf8 << " " << c.cols << "x" << c.rows);
    AnsweringTerminal term(c.utf8, c.rows, c.cols);
    ProbeParser p;
    p.feed(term.take(probe_bytes(true)));
    p.finish();
    EXPECT_EQ(p.take_typed(), "");
    ASSERT_EQ(p.cursor_reports().size(), 2u);
    ASSERT_EQ(p.attributes().size(), 1u);
    EXPECT_EQ(p.attributes()[0].kind, '?');
    ProbeResult r = decide(answers_from(p, true));
    EXPECT_EQ(r.settings.charset, c.charset) << r.why;
    EXPECT_EQ(r.settings.music, Music::kNone) << r.why;
    EXPECT_EQ(r.settings.cols, c.cols) << r.why;
    EXPECT_EQ(r.settings.rows, c.rows) << r.why;
    EXPECT_FALSE(r.cterm);
  }
}

// The three kinds of caller, and the odd answers.
TEST(ProbeDecision, Table) {
  struct Case {
    const char *name;
    ProbeAnswers in;
    Charset charset;
    Music music;
    int cols, rows;
  };
  const std::vector<DeviceAttributes> cterm = {{'=', {67, 84, 101, 114, 109, 1, 316}}};
  const std::vector<DeviceAttributes> vt = {{'?', {1, 2}}};
  const Case cases[] = {
      {"xterm-like UTF-8", {{"XTERM-256COLOR", "XTERM"}, WindowSize{100, 30}, vt, 1, {}},
       Charset::kUtf8, Music::kNone, 100, 30},
      {"xterm, U+FEFF one cell wide", {{"xterm"}, WindowSize{80, 24}, vt, 2, {}},
       Charset::kUtf8, Music::kNone, 80, 24},
      {"CTerm-like CP437", {{"syncterm"}, std::nullopt, cterm, 4, CursorReport{25, 80}},
       Charset::kCp437, Music::kCTerm, 80, 25},
      {"CTerm without type or cursor test", {{}, std::nullopt, cterm, {}, {}},
       Charset::kCp437, Music::kCTerm, 80, 24},
      {"silent", {}, Charset::kUtf8, Music::kNone, 80, 24},
      {"CTerm by name only (late identification)", {{"SyncTERM"}, std::nullopt, {}, {}, {}},
       Charset::kCp437, Music::kAsSent, 80, 24},
      {"8-bit PuTTY", {{"xterm"}, WindowSize{80, 24}, vt, 4, {}},
       Charset::kCp437, Music::kNone, 80, 24},
      {"type only, UTF-8 list", {{"putty-256color"}, std::nullopt, {}, {}, {}},
       Charset::kUtf8, Music::kNone, 80, 24},
      {"type only, CP437 list", {{"ansi-bbs"}, std::nullopt, {}, {}, {}},
       Charset::kCp437, Music::kNone, 80, 24},
      {"unknown type", {{"dumb"}, std::nullopt, {}, {}, {}}, Charset::kUtf8, Music::kNone, 80, 24},
      {"first listed type decides", {{"vt100", "ansi", "xterm"}, std::nullopt, {}, {}, {}},
       Charset::kCp437, Music::kNone, 80, 24},
      {"0x0 window, corner answered", {{"xterm"}, WindowSize{0, 0}, vt, 1, CursorReport{30, 90}},
       Charset::kUtf8, Music::kNone, 90, 30},
      {"0x0 window, no corner", {{"xterm"}, WindowSize{0, 0}, vt, 1, {}},
       Charset::kUtf8, Music::kNone, 80, 24},
      {"unclamped corner 999x999", {{}, std::nullopt, {}, 1, CursorReport{999, 999}},
       Charset::kUtf8, Music::kNone, 80, 24},
      {"absurd window 65535x2", {{}, WindowSize{65535, 2}, {}, {}, {}}, Charset::kUtf8, Music::kNone, 80, 24},
      {"odd cursor column 3 and no type", {{}, std::nullopt, {}, 3, {}},
       Charset::kUtf8, Music::kNone, 80, 24},
      {"small screen kept", {{}, WindowSize{40, 20}, {}, {}, {}}, Charset::kUtf8, Music::kNone, 40, 20},
      {"CTerm-like DA with a wrong name", {{}, std::nullopt, {{'=', {67, 84, 101, 114}}}, 4, {}},
       Charset::kCp437, Music::kNone, 80, 24},
      {"CTerm codes in the VT form", {{}, std::nullopt, {{'?', {67, 84, 101, 114, 109}}}, 1, {}},
       Charset::kUtf8, Music::kNone, 80, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResult r = decide(c.in);
    EXPECT_EQ(r.settings.charset, c.charset) << r.why;
    EXPECT_EQ(r.settings.music, c.music) << r.why;
    EXPECT_EQ(r.settings.cols, c.cols) << r.why;
    EXPECT_EQ(r.settings.rows, c.rows) << r.why;
    EXPECT_TRUE(r.settings.keymap);
  }
}

// Whose erase-screen puts the cursor home: CTerm and the ANSI-BBS types,
// not an xterm-like or unknown terminal, nor an 8-bit one of no such type.
TEST(ProbeDecision, KnowsAnsiBbsTerminals) {
  const std::vector<DeviceAttributes> cterm = {{'=', {67, 84, 101, 114, 109, 1, 316}}};
  const std::pair<ProbeAnswers, bool> cases[] = {
      {{{}, std::nullopt, cterm, {}, {}}, true},                          // CTerm identified
      {{{"SyncTERM"}, std::nullopt, {}, {}, {}}, true},                   // by name
      {{{"vt100", "ansi", "xterm"}, std::nullopt, {}, {}, {}}, true},     // first listed type
      {{{"xterm"}, WindowSize{80, 24}, {}, 4, {}}, false},                // 8-bit xterm
      {{{"xterm", "ansi"}, std::nullopt, {}, {}, {}}, false},             // xterm listed first
      {{{"dumb"}, std::nullopt, {}, 4, {}}, false},                       // 8-bit, unknown type
      {{}, false},                                                        // silent
  };
  for (const auto &[in, bbs] : cases) {
    ProbeResult r = decide(in);
    EXPECT_EQ(r.settings.ansi_bbs, bbs) << r.why;
  }
}

TEST(ProbeDecision, SaysWhyAndNamesTheCTermVersion) {
  ProbeAnswers a;
  a.identification = {{'=', {67, 84, 101, 114, 109, 1, 316}}};
  a.naws = WindowSize{80, 25};
  ProbeResult r = decide(a);
  EXPECT_TRUE(r.cterm);
  EXPECT_EQ(r.cterm_version, "1.316");
  EXPECT_EQ(r.why, "CP437 (CTerm), CTerm music (CTerm), 80x25 (window size), CTerm 1.316");
  EXPECT_EQ(decide({}).why, "UTF-8 (default), no music (default), 80x24 (default)");
  EXPECT_EQ(decide({}).settings, TermSettings{});
}

TEST(CursorReports, AreAssignedByOrderAndColumn) {
  struct Case {
    std::vector<CursorReport> reports;
    bool asked_size;
    std::optional<int> utf8_col;
    std::optional<CursorReport> corner;
  };
  const Case cases[] = {
      {{{3, 1}, {24, 80}}, true, 1, CursorReport{24, 80}},
      {{{3, 4}, {25, 80}}, true, 4, CursorReport{25, 80}},
      {{{24, 80}}, true, std::nullopt, CursorReport{24, 80}},  // the test's answer was lost
      {{{3, 1}}, true, 1, std::nullopt},                      // the corner's was lost
      {{{3, 1}}, false, 1, std::nullopt},
      {{{3, 1}, {9, 9}}, false, 1, std::nullopt},             // a stray report is ignored
      {{}, true, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    ProbeAnswers a;
    assign_cursor_reports(c.reports, c.asked_size, a);
    EXPECT_EQ(a.utf8_col, c.utf8_col);
    EXPECT_EQ(a.corner, c.corner);
  }
}

// Replies the CTerm-like test client sends, in every split into two reads,
// with keys typed ahead around them.
TEST(ProbeParser, FindsRepliesSplitAnywhere) {
  const std::string stream = "x" + kCTermAnswer + "\x1b[3;4R" + "9\x1b[A" + "\x1b[25;80R" + "\r";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ProbeParser p;
    p.feed(stream.substr(0, cut));
    p.feed(stream.substr(cut));
    p.finish();
    EXPECT_EQ(p.take_typed(), "x9\x1b[A\r") << "cut at " << cut;
    EXPECT_EQ(p.cursor_reports(), (std::vector<CursorReport>{{3, 4}, {25, 80}})) << "cut at " << cut;
    ASSERT_EQ(p.attributes().size(), 1u);
    EXPECT_TRUE(is_cterm(p.attributes()[0]));
  }
}

TEST(ProbeParser, GarbageIsHandedBackAndNoAnswer) {
  struct Case {
    const char *name;
    std::string in;
    std::string typed;
    size_t reports, attributes;
  };
  const std::string long_seq = "\x1b[" + std::string(80, '1') + "R";
  const Case cases[] = {
      {"plain keys", "hello\r", "hello\r", 0, 0},
      {"ESC then a letter", "\x1bx", "\x1bx", 0, 0},
      {"three numbers", "\x1b[1;2;3R", "\x1b[1;2;3R", 0, 0},
      {"letters in a report", "\x1b[2a;4R", "\x1b[2a;4R", 0, 0},  // 'a' ends a sequence
      {"empty report", "\x1b[R", "\x1b[R", 0, 0},
      {"row only", "\x1b[7R", "", 1, 0},
      {"broken by CR", "\x1b[24;8\r0R", "\x1b[24;8\r0R", 0, 0},
      {"broken by ESC", "\x1b[24\x1b[5;6R", "\x1b[24", 1, 0},
      {"8-bit byte inside", "\x1b[2\xff;3R", "\x1b[2\xff;3R", 0, 0},
      {"far too long", long_seq, long_seq, 0, 0},
      {"huge numbers", "\x1b[99999999999;99999999999R", "", 1, 0},
      {"DA without prefix", "\x1b[1;2c", "\x1b[1;2c", 0, 0},
      {"VT DA", "\x1b[?64;1;2;6;22c", "", 0, 1},
      {"DA with letters", "\x1b[=67;8x4c", "\x1b[=67;8x4c", 0, 0},
      {"unfinished at the end", "ab\x1b[24;", "ab\x1b[24;", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProbeParser p;
    p.feed(c.in);
    p.finish();
    EXPECT_EQ(p.take_typed(), c.typed);
    EXPECT_EQ(p.cursor_reports().size(), c.reports);
    EXPECT_EQ(p.attributes().size(), c.attributes);
  }
  ProbeParser p;
  p.feed("\x1b[99999999999;7R");
  ASSERT_EQ(p.cursor_reports().size(), 1u);
  EXPECT_EQ(p.cursor_reports()[0], (CursorReport{ProbeParser::kMaxNumber, 7}));
  EXPECT_EQ(decide(answers_from(p, true)).settings.cols, kDefaultCols);
}

// Late replies: the decision made without them stands; what arrives after
// the window still parses (the session feeds it to the line editor's key
// adapter, which drops it).
TEST(ProbeParser, LateRepliesLeaveTheDefaults) {
  ProbeParser p;
  p.feed("\x1b[=67;84;");  // half an identification within the window
  p.finish();
  EXPECT_EQ(p.take_typed(), "\x1b[=67;84;");
  ProbeResult r = decide(answers_from(p, true, {"syncterm"}));
  EXPECT_EQ(r.settings.music, Music::kAsSent);
  EXPECT_EQ(r.settings.charset, Charset::kCp437);
}

// Random bytes with replies mixed in: never a crash, every byte is either
// in an answer or handed back, and the replies are all found.
TEST(ProbeParser, RandomBytesAroundReplies) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string noise;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(rng() & 0xFF);
      if (c == 0x1B) c = 'e';  // noise of its own opens no sequence
      noise.push_back(static_cast<char>(c));
    }
    ProbeParser p;
    const std::string stream = noise.substr(0, n / 2) + "\x1b[12;34R" + noise.substr(n / 2) + kCTermAnswer;
    size_t at = 0;
    while (at < stream.size()) {
      size_t len = 1 + rng() % 5;
      p.feed(stream.substr(at, len));
      at += len;
    }
    p.finish();
    std::string typed = p.take_typed();
    ASSERT_EQ(typed, noise) << "round " << round;
    ASSERT_EQ(p.cursor_reports(), (std::vector<CursorReport>{{12, 34}}));
    ASSERT_EQ(p.attributes().size(), 1u);
  }
  // Fully random bytes, ESC included: only that nothing breaks and bytes
  // are accounted for.
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 64);
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 4 == 0 ? 0x1B : rng() & 0xFF));
    ProbeParser p;
    p.feed(s);
    p.finish();
    EXPECT_LE(p.take_typed().size(), s.size());
  }
}

}  // namespace
}  // namespace pilo::term
