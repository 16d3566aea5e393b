// mcv_test.cc -- the shipped message file: every message of the catalogue
// is there and takes exactly the printf arguments the module passes it,
// the options hold their defaults, and the screens fit the terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

// What the module passes each message: one letter per argument, in order
// -- i an int (a character is passed as an int), s a text.
struct Catalogue {
  int n;
  const char *args;
} const kCatalogue[] = {
    {MSG_ENTRY, ""},   {MSG_TITLE, "s"},  {MSG_TITLEP, "s"}, {MSG_MENU, ""},
    {MSG_MENUP, ""},   {MSG_LEVEL, ""},   {MSG_BADLVL, ""},  {MSG_CHGON, "i"},
    {MSG_CHGOFF, ""},  {MSG_NOSCRS, ""},  {MSG_HSHEAD, ""},  {MSG_HSFRST, "issss"},
    {MSG_HSLINE, "issss"}, {MSG_BYE, ""}, {MSG_NOCHC, "i"},  {MSG_NOCHCM, "i"},
    {MSG_NOINS, ""},   {MSG_NOKEY, ""},   {MSG_PLAYNG, ""},  {MSG_INSTR, ""},
    {MSG_INTRO1, ""},  {MSG_INTRO4, ""},  {MSG_INTRO2, ""},  {MSG_OVER, ""},
    {MSG_OVERHS, ""},  {MSG_RESET, ""},   {MSG_RSTERR, ""},  {MSG_NOTRDY, ""},
    {MSG_OVERNS, ""},  {MSG_RSTASK, ""},  {MSG_RSTKPT, ""},  {MSG_PAUSED, ""},
    {MSG_OVRKEY, ""},  {MSG_HSMINE, "issss"},
};

// The arguments a printf format reads, one letter each as above; "?" for
// a conversion the module never passes (a long, a pointer, a float, %n,
// a '*' width), which fails the comparison.
std::string conversions(const std::string &fmt) {
  std::string kinds;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    if (i < fmt.size() && fmt[i] == '%') continue;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i])) ++i;
    bool star = false;
    while (i < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[i])) || fmt[i] == '*' ||
                              fmt[i] == '.'))
      star |= fmt[i++] == '*';
    std::string length;
    while (i < fmt.size() && std::strchr("hlLqjzt", fmt[i])) length += fmt[i++];
    const char c = i < fmt.size() ? fmt[i] : '\0';
    if (star || !(length.empty() || length == "h" || length == "hh")) {
      kinds += '?';
    } else if (std::strchr("diouxXc", c)) {
      kinds += 'i';
    } else if (c == 's' && length.empty()) {
      kinds += 's';
    } else {
      kinds += '?';
    }
  }
  return kinds;
}

TEST(Conversions, AreReadAsTheModulePassesThem) {
  struct Case {
    const char *fmt, *want;
  } cases[] = {
      {"plain", ""},          {"100%% sure", ""},       {"%d", "i"},
      {"'%c'", "i"},          {"%-9s|%3d", "si"},       {"%ld", "?"},
      {"%*d", "?"},           {"%p", "?"},              {"%n", "?"},
      {"%.2f", "?"},          {"%5.3s", "s"},           {"%02d:%s", "is"},
  };
  for (const Case &c : cases) EXPECT_EQ(conversions(c.fmt), c.want) << c.fmt;
}

TEST(ShippedMessages, TakeExactlyTheArgumentsTheModulePasses) {
  auto loaded = MessageFile::load((kFiles / "TRENKO.MCV").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  for (const Catalogue &c : kCatalogue) {
    const std::string *text = loaded.file->message(c.n);
    ASSERT_NE(text, nullptr) << "message " << c.n << " is missing";
    EXPECT_EQ(conversions(*text), c.args) << "message " << c.n;
  }
}

TEST(ShippedMessages, OptionsHoldTheirDefaults) {
  auto loaded = MessageFile::load((kFiles / "TRENKO.MCV").string());
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  struct Case {
    int n;
    const char *value;
  } cases[] = {
      {OPN_PLAYKEY, ""},   // every registered caller may play
      {OPN_CHARGE, "0"},   // no charge
      {OPN_PRIVKEY, ""},   // privilege by the master flag alone
      {OPN_LOGKB, "1024"}, // a log of at most 1 MiB
      {OPN_LOGPASS, "0"},  // the timer's passes write nothing to it
  };
  for (const Case &c : cases) {
    const MessageOption *o = loaded.file->option(c.n);
    ASSERT_NE(o, nullptr) << "option " << c.n;
    EXPECT_EQ(o->text, c.value) << "option " << c.n;
  }
}

// The printable width of one line of a message: escapes take no room.
int width(const std::string &line) {
  int w = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
      continue;
    }
    ++w;
  }
  return w;
}

TEST(ShippedMessages, LinesFitEightyColumnsAndTitlesTwentyFourRows) {
  for (const Catalogue &c : kCatalogue) {
    const std::string text = msg(c.n);
    std::size_t start = 0;
    int lines = 0;
    while (start <= text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      ++lines;
      std::string line = text.substr(start, end - start);
      // Screens placed by cursor positions are checked on the screen itself.
      const bool placed = line.find("H\xDB") != std::string::npos || c.n == MSG_INTRO1 ||
                          c.n == MSG_INTRO2 || c.n == MSG_INTRO4 || c.n == MSG_OVER ||
                          c.n == MSG_OVERHS || c.n == MSG_OVERNS || c.n == MSG_OVRKEY;
      if (!placed) {
        EXPECT_LE(width(line), 79) << "message " << c.n << ": " << line;
      }
      start = end + 2;
    }
    EXPECT_LE(lines, 23) << "message " << c.n;
  }
}

class TitleScreen : public HostTest {};

// The title as a caller sees it: art from row 2, the version, the menu,
// and the prompt without its default letter, nothing scrolled away.
TEST_F(TitleScreen, FitsTheScreenAndShowsTheVersion) {
  for (const char *who : {kPlayer, kSysop}) {
    const int chan = who == kPlayer ? 0 : 1;
    enter(chan, who);
    Screen &s = screen(chan);
    EXPECT_EQ(s.row_text(1), "") << s.dump();
    EXPECT_NE(s.row_text(2).find("██████▄"), std::string::npos) << s.dump();
    EXPECT_TRUE(s.contains("version 1.00")) << s.dump();
    EXPECT_TRUE(s.contains("Instructions")) << s.dump();
    EXPECT_EQ(s.contains("Reset scores"), who == kSysop) << s.dump();
    auto [row, col] = s.cursor();
    EXPECT_LE(row, 24);
    EXPECT_NE(s.row_text(row).find("Enter plays):"), std::string::npos) << s.dump();
    EXPECT_EQ(s.row_text(row).back(), ':') << "the default letter is not shown";
  }
}

// The play screen: the intro's labels stand around the panel's values and
// the keys are shown, none of it overlapping the frame.
TEST_F(TitleScreen, IntroLabelsThePanelWhereItsValuesStand) {
  start_game(0, kPlayer, 3);
  run_intro(0);
  Screen &s = screen(0);
  struct Label {
    int row;
    const char *text;
  } labels[] = {{2, "SCORE"}, {5, "LEVEL"}, {8, "PIECES"}, {11, "CELLS"}, {14, "ROWS"}, {18, "NEXT"}};
  for (const Label &l : labels)
    EXPECT_NE(s.text(l.row, 66, 79).find(l.text), std::string::npos) << l.text << "\n" << s.dump();
  EXPECT_EQ(s.text(3, 68, 76), "000000000") << s.dump();
  EXPECT_EQ(s.text(6, 71, 73), " 3 ") << s.dump();
  EXPECT_TRUE(s.contains("4 left")) << s.dump();
  EXPECT_TRUE(s.contains("9 turn right")) << s.dump();
  EXPECT_TRUE(s.contains("Space  drop")) << s.dump();
  for (int row = 2; row <= 23; ++row) {
    EXPECT_EQ(s.cell(row, 42).ch, kLeftHalf) << row;
    EXPECT_EQ(s.cell(row, 63).ch, kRightHalf) << row;
  }
}

}  // namespace
}  // namespace pilo::test
