// outxlt_test.cc -- the output adapter: block characters in both charsets,
// tunes in each music form, and streams split anywhere.
#include <gtest/gtest.h>

#include <string>

#include "platform/term/outxlt.h"
#include "platform/testhost/screen.h"

namespace pilo::term {
namespace {

using pilo::test::Screen;
using pilo::test::ScreenBytes;

const std::string kTune = "\x1b[MLO5G100F100E100D100C100B100A100\x0e";  // the drop tune
const std::string kTuneText = "MLO5G100F100E100D100C100B100A100";

// A screen of the play screen's kinds of bytes: colours, the block
// characters, a frame drawn in CP437 lines.
std::string painted() {
  std::string s = "\x1b[0m\x1b[2J\x1b[H";
  s += "\x1b[1;41H\xC9\xCD\xCD\xCD\xCD\xBB";
  s += "\x1b[2;41H\xBA\x1b[1;33;40m\xDB\xDB\x1b[0;37;40m\xDC\xDF\xBA";
  s += "\x1b[3;41H\xC8\xCD\xCD\xCD\xCD\xBC";
  s += "\x1b[5;1H\x1b[0;36;40mLevel \xDD\xDE 3\x1b[0m";
  for (int r = 6; r <= 23; ++r) s += "\x1b[" + std::to_string(r) + ";43H\x1b[0;3" + std::to_string(r % 8) + ";40m\xDB\xDB  \xDB\xDB";
  return s;
}

// Every cell of two screens the same, characters and colours.
void expect_same_screen(const Screen &a, const Screen &b) {
  int wrong = 0;
  for (int r = 1; r <= a.rows(); ++r)
    for (int c = 1; c <= a.cols(); ++c) {
      const auto x = a.cell(r, c), y = b.cell(r, c);
      if ((x.ch != y.ch || x.fg != y.fg || x.bg != y.bg) && ++wrong <= 5)
        ADD_FAILURE() << "(" << r << "," << c << "): U+" << std::hex << x.ch << " vs U+" << y.ch;
    }
  EXPECT_EQ(wrong, 0) << a.dump() << "----\n" << b.dump();
  EXPECT_EQ(a.cursor(), b.cursor());
}

TEST(OutputAdapter, BlockCharactersShowTheSameInBothCharsets) {
  Screen reference(24, 80, ScreenBytes::kCp437);
  reference.feed(painted());
  ASSERT_EQ(reference.cell(2, 42).ch, pilo::test::kFullBlock);
  ASSERT_EQ(reference.cell(2, 44).ch, pilo::test::kLowerHalf);
  ASSERT_EQ(reference.cell(2, 45).ch, pilo::test::kUpperHalf);
  ASSERT_EQ(reference.cell(5, 7).ch, pilo::test::kLeftHalf);
  ASSERT_EQ(reference.cell(5, 8).ch, pilo::test::kRightHalf);
  ASSERT_EQ(reference.cell(1, 41).ch, 0x2554u);  // the frame's corner

  OutputAdapter cp437(Charset::kCp437, Music::kNone);
  EXPECT_EQ(cp437.adapt(painted()), painted());  // CP437 callers get the module's bytes

  OutputAdapter utf8(Charset::kUtf8, Music::kNone);
  Screen xterm(24, 80, ScreenBytes::kUtf8);
  xterm.feed(utf8.adapt(painted()));
  expect_same_screen(reference, xterm);
}

TEST(OutputAdapter, BytesPerHundredBlockCharacters) {
  const std::string blocks(100, '\xDB');
  OutputAdapter cp437(Charset::kCp437, Music::kNone), utf8(Charset::kUtf8, Music::kNone);
  const std::string a = cp437.adapt(blocks), b = utf8.adapt(blocks);
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(b.size(), 300u);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\xE2\x96\x88";  // U+2588
  EXPECT_EQ(b, expected);
  RecordProperty("cp437_bytes_per_100_blocks", static_cast<int>(a.size()));
  RecordProperty("utf8_bytes_per_100_blocks", static_cast<int>(b.size()));
}

TEST(OutputAdapter, TunesInEachMusicForm) {
  struct Case {
    Charset charset;
    Music music;
    std::string out;  // for "A" kTune "B"
  };
  const Case cases[] = {
      {Charset::kUtf8, Music::kNone, "AB"},
      {Charset::kCp437, Music::kNone, "AB"},
      {Charset::kCp437, Music::kAsSent, "A" + kTune + "B"},
      {Charset::kUtf8, Music::kAsSent, "A" + kTune + "B"},
      {Charset::kCp437, Music::kCTerm, "A\x1b[|" + kTuneText + "\x0e\x0f" "B"},
      {Charset::kUtf8, Music::kCTerm, "A\x1b[|" + kTuneText + "\x0e\x0f" "B"},
  };
  for (const Case &c : cases) {
    OutputAdapter a(c.charset, c.music);
    EXPECT_EQ(a.adapt("A" + kTune + "B"), c.out);
    EXPECT_EQ(a.tunes(), 1u);
  }
}

// Why music "none" matters: on an xterm-like terminal the raw tune deletes
// a line and prints its letters; adapted, nothing of it is sent.
TEST(OutputAdapter, XtermScreenUnchangedByATune) {
  OutputAdapter adapter(Charset::kUtf8, Music::kNone);
  Screen raw(24, 80, ScreenBytes::kUtf8), adapted(24, 80, ScreenBytes::kUtf8);
  raw.feed(adapter.adapt(painted()));
  adapted.feed(adapter.adapt(painted()));
  const std::string before = adapted.dump();
  raw.feed(kTune);
  EXPECT_NE(raw.dump(), before);
  EXPECT_TRUE(raw.contains("LO5G100"));
  EXPECT_EQ(adapter.adapt(kTune), "");
  EXPECT_EQ(adapted.dump(), before);
}

TEST(OutputAdapter, OnlyATuneIsATune) {
  struct Case {
    const char *name;
    std::string in;
    std::string utf8_none;    // out for UTF-8, no music
    std::string cp437_cterm;  // out for CP437, CTerm music
  };
  const Case cases[] = {
      {"delete two lines", "\x1b[2M", "\x1b[2M", "\x1b[2M"},
      {"other sequences", "\x1b[1;43H\x1b[0;31;40m\x1b" "7", "\x1b[1;43H\x1b[0;31;40m\x1b" "7",
       "\x1b[1;43H\x1b[0;31;40m\x1b" "7"},
      {"ESC ESC [ M", "\x1b\x1b[MLO1C\x0e", "\x1b", "\x1b\x1b[|MLO1C\x0e\x0f"},
      {"lone SO and SI", "a\x0e" "b\x0f" "c", "abc", "a\x0e" "b\x0f" "c"},
      {"ESC before an 8-bit byte", "\x1b\xDB", "\x1b\xE2\x96\x88", "\x1b\xDB"},
      {"ESC [ before an 8-bit byte", "\x1b[\xDB", "\x1b[\xE2\x96\x88", "\x1b[\xDB"},
      {"tune broken by CR LF", "\x1b[MLO5\r\nX", "\r\nX", "\x1b[|MLO5\x0e\x0f\r\nX"},
      {"tune broken by ESC", "\x1b[MLO5\x1b[H", "\x1b[H", "\x1b[|MLO5\x0e\x0f\x1b[H"},
      {"tune broken by a block", "\x1b[MLO5\xDB", "\xE2\x96\x88", "\x1b[|MLO5\x0e\x0f\xDB"},
      {"controls pass", "\r\n\a\b\t", "\r\n\a\b\t", "\r\n\a\b\t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OutputAdapter u(Charset::kUtf8, Music::kNone), t(Charset::kCp437, Music::kCTerm);
    std::string a = u.adapt(c.in), b = t.adapt(c.in);
    u.flush(a);
    t.flush(b);
    EXPECT_EQ(a, c.utf8_none);
    EXPECT_EQ(b, c.cp437_cterm);
  }
}

TEST(OutputAdapter, AnOverlongTuneEndsAtItsLimit) {
  const std::string text(OutputAdapter::kMaxTune - 1, 'C');
  OutputAdapter none(Charset::kCp437, Music::kNone), sent(Charset::kCp437, Music::kAsSent);
  EXPECT_EQ(none.adapt("\x1b[M" + text + "\x0e"), "");               // just within the limit
  EXPECT_EQ(none.adapt("\x1b[M" + text + "DE\x0e"), "DE\x0e");        // past it: the rest is text
  EXPECT_EQ(sent.adapt("\x1b[M" + text + "D"), "\x1b[M" + text + "\x0e" "D");
}

// A sequence or tune split between two writes comes out as if written at
// once, in every form, at every cut.
TEST(OutputAdapter, SplitsAnywhereChangeNothing) {
  const std::string stream = painted() + kTune + "\x1b[2M\x0e\xDB" + kTune + "\x1b[5;5Hend\x1b";
  for (Charset cs : {Charset::kCp437, Charset::kUtf8})
    for (Music m : {Music::kNone, Music::kAsSent, Music::kCTerm})
      for (bool plain : {false, true}) {
      OutputAdapter whole(cs, m);
      whole.set_screen(!plain, plain);
      std::string expected = whole.adapt(stream);
      whole.flush(expected);
      for (size_t cut = 0; cut <= stream.size(); ++cut) {
        OutputAdapter a(cs, m);
        a.set_screen(!plain, plain);
        std::string out;
        a.write(stream.substr(0, cut), out);
        a.write(stream.substr(cut), out);
        a.flush(out);
        ASSERT_EQ(out, expected) << "cut at " << cut;
      }
    }
}

TEST(OutputAdapter, HoldsBackASequenceUntilItsEnd) {
  OutputAdapter a(Charset::kUtf8, Music::kNone);
  EXPECT_EQ(a.adapt("x\x1b"), "x");
  EXPECT_EQ(a.adapt("["), "");
  EXPECT_EQ(a.adapt("H"), "\x1b[H");
  EXPECT_EQ(a.adapt("\x1b[12;3"), "");
  EXPECT_EQ(a.held(), 6u);
  EXPECT_EQ(a.adapt("H"), "\x1b[12;3H");
  // Past its limit a sequence goes as it came.
  const std::string longer = "\x1b[" + std::string(OutputAdapter::kMaxSequence + 4, '1') + "m";
  EXPECT_EQ(a.adapt(longer), longer);
  EXPECT_EQ(a.adapt("\x1b["), "");
  std::string out;
  a.flush(out);
  EXPECT_EQ(out, "\x1b[");
  out.clear();
  a.flush(out);
  EXPECT_EQ(out, "");
}

TEST(OutputAdapter, WithoutColourEverySgrLosesItsColoursAndNothingElse) {
  const std::pair<const char *, const char *> cases[] = {
      {"\x1b[1;31m", "\x1b[1m"},            // bold stays
      {"\x1b[31m", ""},                      // colours alone: nothing
      {"\x1b[0;37;40m", "\x1b[0m"},          // the reset stays
      {"\x1b[0m", "\x1b[0m"},
      {"\x1b[m", "\x1b[m"},
      {"\x1b[7;94;101m", "\x1b[7m"},         // reverse stays; bright colours go
      {"\x1b[38;5;196;1m", "\x1b[1m"},       // 256 colours
      {"\x1b[48;2;10;20;30m", ""},           // 24-bit colours
      {"\x1b[39;49m", ""},                   // the default colours
      {"\x1b[10;3H", "\x1b[10;3H"},          // not an SGR
  };
  for (const auto &[in, want] : cases) {
    OutputAdapter a(Charset::kCp437, Music::kNone);
    a.set_screen(false, false);
    EXPECT_EQ(a.adapt(in), want) << in;
  }
  // The painted screen, without colour, shows every character in the
  // terminal's own colours.
  OutputAdapter a(Charset::kCp437, Music::kNone);
  a.set_screen(false, false);
  Screen s(24, 80, ScreenBytes::kCp437);
  s.feed(a.adapt(painted()));
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) {
      EXPECT_EQ(s.cell(r, c).bg, -1) << r << "," << c;
      EXPECT_TRUE(s.cell(r, c).fg == -1 || s.cell(r, c).bold) << r << "," << c;
    }
  Screen with(24, 80, ScreenBytes::kCp437);
  with.feed(painted());
  EXPECT_EQ(s.text(2, 41, 47), with.text(2, 41, 47));
}

TEST(OutputAdapter, AClearScreenPutsTheCursorHomeWhereTheTerminalWouldNot) {
  const std::string after_game = "\x1b[12;30Hbye\x1b[0m\x1b[2J\r\nPilo menu";
  for (bool home : {false, true}) {
    OutputAdapter a(Charset::kUtf8, Music::kNone);
    a.set_screen(true, home);
    Screen s(24, 80, ScreenBytes::kUtf8);  // like xterm: ESC [ 2 J leaves the cursor
    s.feed(a.adapt(after_game));
    EXPECT_EQ(s.row_text(2).rfind("Pilo menu", 0) == 0, home) << s.dump();
  }
}

TEST(OutputAdapter, SettingsChangeBetweenWrites) {
  OutputAdapter a(Charset::kCp437, Music::kAsSent);
  EXPECT_EQ(a.adapt("\xDB\x1b[MLO1"), "\xDB\x1b[MLO1");
  a.set(Charset::kUtf8, Music::kNone);  // the tune under way keeps its form
  EXPECT_EQ(a.adapt("C\x0e\xDB" + kTune), "C\x0e\xE2\x96\x88");
}

}  // namespace
}  // namespace pilo::term
