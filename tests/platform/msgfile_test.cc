// Message files: the format as an operator writes it, every error with its
// place, and the C calls a module reads messages and options with.
#include "platform/host/msgfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module/host/hostif.h"
#include "platform/host/core.h"
#include "platform/testhost/testhost.h"

namespace pilo {
namespace {

// Parses text as T.MCV and returns message n; fails the test on an error.
std::string body_of(const std::string &text, int n = 1) {
  // A parse error and a number the text doesn't define each fail the running test without stopping
  // it. The empty string returned then lets a caller's loop go on to its next case.
  auto r = MessageFile::parse(text, "T.MCV");
  if (!r.ok()) {
    ADD_FAILURE() << r.error;
    return {};
  }
  const std::string *m = r.file->message(n);
  if (!m) {
    ADD_FAILURE() << "no message " << n;
    return {};
  }
  return *m;
}

TEST(MessageFileTest, ReadsMessagesAndOptionsAsAnOperatorWritesThem) {
  // CR LF and bare LF line ends are mixed, one directive is indented, and the last END has no line
  // end after it. The parser must take all of these.
  const std::string text =
      "# TRENKO.MCV -- the game's texts\r\n"
      "\r\n"
      "OPTION 4 PLAYKEY =\r\n"
      "OPTION 5 CHARGE = -12  \r\n"
      "  OPTION 6 = SYSOP or GAMES\r\n"
      "MESSAGE 10 MENU\r\n"
      "# not a comment inside a body\r\n"
      "Your choice (I, P, S, X)? P\r\n"
      "END\r\n"
      "MESSAGE 0\n"
      "END\n"
      "MESSAGE 5 SAME_NUMBER_AS_AN_OPTION\n"
      "five\n"
      "END";
  auto r = MessageFile::parse(text, "TRENKO.MCV");
  // This has to be an ASSERT, because r.file is dereferenced on the next line.
  ASSERT_TRUE(r.ok()) << r.error;
  const MessageFile &f = *r.file;
  EXPECT_EQ(f.filename(), "TRENKO.MCV");
  EXPECT_EQ(*f.message(10), "# not a comment inside a body\r\nYour choice (I, P, S, X)? P");
  // MESSAGE 0 is followed at once by END, so its text is empty but its pointer is not null. Only a
  // number that was never defined, such as 11, gives null.
  EXPECT_EQ(*f.message(0), "");
  EXPECT_EQ(*f.message(5), "five");
  EXPECT_EQ(f.message(11), nullptr);
  ASSERT_NE(f.option(4), nullptr);
  EXPECT_EQ(f.option(4)->text, "");
  EXPECT_EQ(f.option(4)->line, 3);
  // Blanks around a value are dropped, here the two after -12, while those inside a value stay, as
  // in option 6.
  EXPECT_EQ(f.option(5)->text, "-12");
  EXPECT_EQ(f.option(6)->text, "SYSOP or GAMES");
  // Messages and options are numbered apart. Number 10 is a message but no option, and number 5 is
  // used by both without a duplicate error.
  EXPECT_EQ(f.option(10), nullptr);
}

TEST(MessageFileTest, BodiesKeepTheirBytesAndLineEnds) {
  struct Case {
    const char *body;      // the lines between MESSAGE 1 and END
    std::string expected;  // the message text
  };
  // The line end before END is not part of the message, so "one" and "two" give one CR LF between
  // them and none at the end. The case with a zero byte gives its length, 5, because a string
  // built from the bare literal would stop at the zero.
  const std::vector<Case> cases = {
      {"Level (0-9): ", "Level (0-9): "},                     // trailing blank kept
      {"one\ntwo", "one\r\ntwo"},                              // CR LF between lines
      {"one\n", "one\r\n"},                                    // empty line: ends with a line end
      {"one\\\ntwo", "onetwo"},                                // backslash joins
      {"a\\\\\nb", "a\\\r\nb"},                                // an escaped backslash does not
      {"\\e[2J\\e[1;31m", "\x1B[2J\x1B[1;31m"},                // ANSI escapes
      {"\\r\\n\\t\\\\", "\r\n\t\\"},                           //
      {"\\x41\\xdb\\xFF\\x00!", std::string("A\xDB\xFF\0!", 5)},  // any byte
      {"%d points, %s, 100%%", "%d points, %s, 100%%"},        // printf conversions kept
      {"\xE2\x96\x88\xE2\x96\x84\xE2\x96\x80 caf\xC3\xA9", "\xDB\xDC\xDF caf\x82"},  // UTF-8 -> CP437
  };
  // The wrapping uses bare LF throughout, so a CR LF between two lines of the result was put there
  // by the parser.
  for (const Case &c : cases)
    EXPECT_EQ(body_of(std::string("MESSAGE 1\n") + c.body + "\nEND\n"), c.expected) << c.body;
}

TEST(MessageFileTest, OptionValuesTakeEscapesAndCp437) {
  // Blanks written as \x20 survive the trimming that plain ones get, which lets a value begin or
  // end with a blank. The second value shows U+2591 becoming the single byte B0.
  auto r = MessageFile::parse("OPTION 1 = \\x20padded\\x20\nOPTION 2 = \xE2\x96\x91\\t%s\n", "T.MCV");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.file->option(1)->text, " padded ");
  EXPECT_EQ(r.file->option(2)->text, "\xB0\t%s");
}

TEST(MessageFileTest, ReportsEveryErrorWithItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"# ok\nMESAGE 1\n", "T.MCV:2: unknown directive 'MESAGE'"},
      {"Hello there\n", "T.MCV:1: unknown directive 'Hello'"},
      {"END\n", "T.MCV:1: END without MESSAGE"},
      {"MESSAGE\nEND\n", "T.MCV:1: missing message number"},
      {"MESSAGE x1\nEND\n", "T.MCV:1: bad message number 'x1' (want 0..9999)"},
      {"MESSAGE 10000\nEND\n", "T.MCV:1: bad message number '10000' (want 0..9999)"},
      {"MESSAGE -1\nEND\n", "T.MCV:1: bad message number '-1' (want 0..9999)"},
      {"OPTION 5x = 1\n", "T.MCV:1: bad option number '5x' (want 0..9999)"},
      {"MESSAGE 3 A-B\nEND\n", "T.MCV:1: bad name 'A-B' (letters, digits, _)"},
      {"MESSAGE 3 MENU extra\nEND\n", "T.MCV:1: unexpected text 'extra' after the name"},
      {"MESSAGE 3 A\nx\nEND\n\nMESSAGE 3 B\nEND\n",
       "T.MCV:5: duplicate message number 3 (first at line 1)"},
      {"OPTION 7 = a\nOPTION 7 = b\n", "T.MCV:2: duplicate option number 7 (first at line 1)"},
      {"OPTION 4 PLAYKEY\n", "T.MCV:1: missing '=' in OPTION"},
      {"MESSAGE 1\nok\nbad \\q here\nEND\n", "T.MCV:3: unknown escape '\\q'"},
      {"MESSAGE 1\n\\x4\nEND\n", "T.MCV:2: bad \\x escape (want two hex digits)"},
      {"MESSAGE 1\n\\xG0\nEND\n", "T.MCV:2: bad \\x escape (want two hex digits)"},
      {"OPTION 1 = a\\\n", "T.MCV:1: unfinished escape at the end of the line"},
      {"MESSAGE 1\nab\xC3\nEND\n", "T.MCV:2: invalid UTF-8"},
      {"MESSAGE 1\n\xC0\xAF\nEND\n", "T.MCV:2: invalid UTF-8"},           // overlong '/'
      {"MESSAGE 1\n\xED\xA0\x80\nEND\n", "T.MCV:2: invalid UTF-8"},       // a surrogate
      {"OPTION 1 = \x80\n", "T.MCV:1: invalid UTF-8"},                     // a lone continuation
      {"MESSAGE 1\n\xF0\x9F\x98\x80\nEND\n", "T.MCV:2: character U+1F600 has no CP437 form"},
      {"MESSAGE 1\n\xE2\x82\xAC\nEND\n", "T.MCV:2: character U+20AC has no CP437 form"},
      {"\n\nMESSAGE 12 LEVEL\nLevel?\nEND \n", "T.MCV:3: MESSAGE 12 is not closed by END"},
  };
  for (const Case &c : cases) {
    auto r = MessageFile::parse(c.text, "T.MCV");
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(MessageFileTest, LoadNamesTheFileItCannotOpen) {
  auto r = MessageFile::load("/nonexistent/TRENKO.MCV");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "/nonexistent/TRENKO.MCV: cannot open: No such file or directory");
  // On Linux a directory can be opened for reading and fails only once it is read, so refusing it
  // takes more than a check that the open worked.
  r = MessageFile::load("/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "/: cannot open: Is a directory");
}

TEST(Utf8Test, DecodesOneCharacterOrRefuses) {
  EXPECT_EQ(decode_utf8("A")->cp, 0x41u);
  // len counts the bytes of the one character decoded, so the x after it is left for the next
  // call.
  EXPECT_EQ(decode_utf8("\xC3\xA9x")->len, 2u);
  EXPECT_EQ(decode_utf8("\xE2\x96\x88")->cp, 0x2588u);
  EXPECT_EQ(decode_utf8("\xF4\x8F\xBF\xBF")->cp, 0x10FFFFu);
  // In order: one past U+10FFFF, an overlong form, a sequence cut short, a byte that UTF-8 never
  // uses, and a continuation byte with nothing before it.
  for (const char *bad : {"\xF4\x90\x80\x80", "\xE0\x80\x80", "\xE2\x96", "\xFF", "\xBF"})
    EXPECT_FALSE(decode_utf8(bad).has_value()) << bad;
}

// The C calls, on a file in the test host's data folder.
class MessageCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.write_file("TRENKO.MCV",
                     "OPTION 4 PLAYKEY = GAMES\n"
                     "OPTION 5 CHARGE = +250\n"
                     "OPTION 6 PRIVKEY =\n"
                     "OPTION 7 = 12abc\n"
                     "OPTION 8 = 99999999999999999999\n"
                     "MESSAGE 10 MENU\nChoice? P\nEND\n"
                     "MESSAGE 22\nNo such choice: %c\nEND\n");
    mf_ = opnmsg("TRENKO.MCV");
    ASSERT_NE(mf_, nullptr) << host_.fatal().value_or("");
    // The calls that read messages and options take only a number, so they depend on the file made
    // current here.
    setmbk(mf_);
  }
  // Runs even when SetUp failed at its ASSERT. mf_ is then still null, which clsmsg accepts.
  void TearDown() override { clsmsg(mf_); }

  test::TestHost host_;
  MSGFILE *mf_ = nullptr;
};

TEST_F(MessageCallsTest, GivesTextsOfTheCurrentFile) {
  EXPECT_STREQ(getMsgBlk(10), "Choice? P");
  // A missing message reads as an empty string, never as null, and does not stop the host.
  EXPECT_STREQ(getMsgBlk(11), "");
  EXPECT_EQ(numopt(5, -32767, 32767), 250);
  char *key = stgopt(4);
  EXPECT_STREQ(key, "GAMES");
  key[0] = 'X';  // the copy is the module's own
  EXPECT_STREQ(stgopt(4), "GAMES");
  // stgopt gives the same empty string for an option set to nothing and for one that isn't there.
  // numopt, by contrast, stops the host for both.
  EXPECT_STREQ(stgopt(6), "");
  EXPECT_STREQ(stgopt(99), "");
  EXPECT_FALSE(host_.fatal().has_value());

  setmbk(nullptr);
  EXPECT_STREQ(getMsgBlk(10), "");
  EXPECT_STREQ(stgopt(4), "");
}

TEST_F(MessageCallsTest, NumberOptionsOutOfRangeStopTheHost) {
  struct Case {
    int optno;
    long lo, hi;
    std::string error;
  };
  // A value must be a number from its first character to its last, so 12abc is refused whole
  // rather than read as 12. One with too many digits for a long gets the same message. A missing
  // option has no line to name, so only the file is given.
  const std::vector<Case> cases = {
      {5, 0, 100, "TRENKO.MCV:2: option 5 is '+250', not a number in 0..100"},
      {4, -5, 5, "TRENKO.MCV:1: option 4 is 'GAMES', not a number in -5..5"},
      {6, 0, 1, "TRENKO.MCV:3: option 6 is '', not a number in 0..1"},
      {7, 0, 1000, "TRENKO.MCV:4: option 7 is '12abc', not a number in 0..1000"},
      {8, 0, 1000, "TRENKO.MCV:5: option 8 is '99999999999999999999', not a number in 0..1000"},
      {9, 0, 1, "TRENKO.MCV: option 9 is missing"},
  };
  std::vector<std::string> fatals;
  HostHooks hooks;
  // This hook returns, so numopt runs on after the fatal error and its return value can be checked
  // too.
  hooks.fatal = [&](const std::string &m) { fatals.push_back(m); };
  install_hooks(hooks);
  for (const Case &c : cases) {
    fatals.clear();
    // After reporting the error numopt falls back to the low bound, a value within the range the
    // module asked for.
    EXPECT_EQ(numopt(c.optno, c.lo, c.hi), c.lo);
    EXPECT_THAT(fatals, ::testing::ElementsAre(c.error));
  }
  fatals.clear();
  // Both bounds belong to the range, so 250..250 accepts +250.
  EXPECT_EQ(numopt(5, 250, 250), 250);
  EXPECT_TRUE(fatals.empty());
  // The hook holds a reference to the local fatals, so it must be taken out before this function
  // returns.
  install_hooks(HostHooks{});
}

TEST_F(MessageCallsTest, KeyOptionsAskTheCallersKeys) {
  host_.add_account({.userid = "Ann", .keys = {"games"}});
  host_.add_account({.userid = "Bob", .keys = {}});
  host_.connect(0, "Ann");
  host_.connect(1, "Bob");
  // hasmkey takes no channel. It asks about the caller on usrnum, which is why usrnum is set
  // before each group of checks.
  usrnum = 0;
  // Option 4 holds GAMES while Ann's key is written games, so letter case makes no difference.
  EXPECT_EQ(hasmkey(4), 1);
  EXPECT_EQ(hasmkey(6), 1);  // an empty key: no key is needed
  usrnum = 1;
  EXPECT_EQ(hasmkey(4), 0);
}

TEST(MessageFileCallsTest, RefusedFilesStopTheHostAndCloseIsSafe) {
  {
    // This host ends with its block, before the second is made, so the two fatal texts cannot be
    // mixed up.
    test::TestHost host;
    host.write_file("BAD.MCV", "MESSAGE 1\nunclosed\n");
    EXPECT_EQ(opnmsg("BAD.MCV"), nullptr);
    EXPECT_EQ(host.fatal(), "BAD.MCV:1: MESSAGE 1 is not closed by END");
  }
  test::TestHost host;
  EXPECT_EQ(opnmsg("MISSING.MCV"), nullptr);
  EXPECT_EQ(host.fatal(), "MISSING.MCV: cannot open: No such file or directory");

  host.write_file("A.MCV", "MESSAGE 1\na\nEND\n");
  MSGFILE *a = opnmsg("A.MCV");
  setmbk(a);
  clsmsg(a);  // the current file: afterwards there is none
  EXPECT_STREQ(getMsgBlk(1), "");
  // These two lines pass simply by not crashing: null may be closed and may be made current.
  clsmsg(nullptr);
  setmbk(nullptr);
}

}  // namespace
}  // namespace pilo
