// The host's text services: the prompt buffer and its bounds, packed dates
// and times, text variables, the rotating result buffers, description
// files and file look-ups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "module/host/hostif.h"
#include "platform/testhost/testhost.h"

namespace pilo {
namespace {

using test::utc;

// The text is taken by length up to prfptr, not up to the first NUL, so a NUL written into the
// middle of the buffer still shows in the result.
std::string collected() { return std::string(prfbuf, prfptr); }

// ---------------------------------------------------------------- prompt

TEST(PromptBufferTest, NeverWritesPastItsEnd) {
  clrprf();
  EXPECT_EQ(prfsiz, 16384);
  for (int i = 0; i < 4000; ++i) prf("%04d|", i);  // 20000 bytes asked for
  // The end pointer stops on the last byte, index 16383, which holds the terminator; at most 16383
  // characters are text.
  EXPECT_EQ(prfptr, prfbuf + prfsiz - 1);
  EXPECT_EQ(prfbuf[prfsiz - 1], '\0');
  EXPECT_EQ(collected().substr(0, 10), "0000|0001|");
  // Each number takes five characters, so offset 16375 starts number 3275; its five characters and
  // the first three of 3276 end exactly at 16383.
  EXPECT_EQ(collected().substr(16375), "3275|327");

  const std::string big(40000, 'x');
  clrprf();
  prf("ab");
  // A single call larger than the whole buffer is cut to the room left, not refused: 2 characters
  // of "ab" and 16381 of the x's make 16383.
  prf("%s", big.c_str());
  prfmsg(1);  // no message file: nothing is added
  EXPECT_EQ(prfptr, prfbuf + prfsiz - 1);
  EXPECT_EQ(collected(), "ab" + std::string(prfsiz - 3, 'x'));

  clrprf();
  EXPECT_EQ(prfptr, prfbuf);
  EXPECT_STREQ(prfbuf, "");
}

TEST(PromptBufferTest, AStrayEndPointerIsBroughtBackInside) {
  prfptr = prfbuf + prfsiz + 100;
  prf("too far");
  EXPECT_EQ(prfptr, prfbuf + prfsiz - 1);
  EXPECT_EQ(prfbuf[prfsiz - 1], '\0');

  // A null end pointer counts as an empty buffer, so the next text starts at prfbuf.
  prfptr = nullptr;
  prf("back");
  EXPECT_EQ(collected(), "back");
  clrprf();
}

TEST(PromptBufferTest, SendsWhatWasCollectedSkippingCutCharacters) {
  test::TestHost host;
  host.add_account({.userid = "Ann", .keys = {}});
  host.connect(0, "Ann");
  host.write_file("T.MCV", "MESSAGE 10\nChoice? P\nEND\nMESSAGE 22\n%c is no choice.\\r\\n\nEND\n");
  MSGFILE *mf = opnmsg("T.MCV");
  setmbk(mf);
  // Output from connecting is thrown away here, so the comparison below sees only what outprf
  // sends.
  host.take_output(0);

  clrprf();
  prfmsg(22, 'Q');
  prfmsg(10);
  // This overwrites the P of "Choice? P" with a NUL and the next text lands after it. Sending has
  // to step over the NUL rather than end there, which leaves two blanks before "[P]".
  prfptr[-1] = '\0';  // the module cuts the default letter, prfptr stays
  prf("%s", " [P]");
  outprf(0);
  EXPECT_EQ(host.take_output(0), "Q is no choice.\r\nChoice?  [P]");
  EXPECT_EQ(prfptr, prfbuf);

  outprf(0);  // an empty buffer sends nothing
  EXPECT_EQ(host.take_output(0), "");
  clsmsg(mf);
}

// ---------------------------------------------------------- date and time

TEST(PackedTimeTest, PacksTheHostsClockAndReadsBack) {
  // A date packs the years since 1980 from bit 9, the month from bit 5 and the day below; a time
  // packs hours from bit 11, minutes from bit 5 and seconds halved. So 2024 is 44 and 8 seconds
  // are 4.
  struct Case {
    std::time_t t;
    uint16_t date, time;
    const char *ncdate, *nctime;
  };
  // The last two cases are the ends of the range: 1980 gives year 0, and 2107 gives 127, the most
  // that seven bits hold.
  const std::vector<Case> cases = {
      {utc(2024, 3, 15, 14, 5, 8), (44 << 9) | (3 << 5) | 15, (14 << 11) | (5 << 5) | 4,
       "03/15/2024", "14:05:08"},
      {utc(2024, 3, 15, 14, 5, 9), (44 << 9) | (3 << 5) | 15, (14 << 11) | (5 << 5) | 4,
       "03/15/2024", "14:05:08"},  // odd seconds go down to even
      {utc(1980, 1, 1, 0, 0, 0), 0x0021, 0, "01/01/1980", "00:00:00"},
      {utc(2107, 12, 31, 23, 59, 58), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29,
       "12/31/2107", "23:59:58"},
  };
  test::TestHost host;
  for (const Case &c : cases) {
    host.set_clock(c.t);
    EXPECT_EQ(today(), c.date) << c.ncdate;
    EXPECT_EQ(now(), c.time) << c.nctime;
    EXPECT_STREQ(ncdate(today()), c.ncdate);
    EXPECT_STREQ(nctime(now()), c.nctime);
  }
}

TEST(PackedTimeTest, AMonthOrDayOfZeroReadsAsOne) {
  // Month and day are both zero here; the next two lines leave out one at a time.
  EXPECT_STREQ(ncdate(44 << 9), "01/01/2024");
  EXPECT_STREQ(ncdate((44 << 9) | 15), "01/15/2024");
  EXPECT_STREQ(ncdate((44 << 9) | (3 << 5)), "03/01/2024");
}

// ------------------------------------------------------- result buffers

TEST(ResultBufferTest, EachKindKeepsItsLastEightResults) {
  // The pointers themselves are kept, not copies, and are read only after all 32 calls. The four
  // kinds are called in turn, so a ring shared between them would have lost the early results.
  std::vector<char *> s, n, d, t;
  for (int i = 0; i < 8; ++i) {
    s.push_back(spr("spr %d", i));
    n.push_back(l2as(-1000L * i));
    d.push_back(ncdate(static_cast<uint16_t>((44 << 9) | (3 << 5) | (i + 1))));
    t.push_back(nctime(static_cast<uint16_t>((10 << 11) | (i << 5))));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(s[i]), "spr " + std::to_string(i));
    EXPECT_EQ(std::string(n[i]), std::to_string(-1000L * i));
    EXPECT_EQ(std::string(d[i]), "03/0" + std::to_string(i + 1) + "/2024");
    EXPECT_EQ(std::string(t[i]), "10:0" + std::to_string(i) + ":00");
  }
  // Both sides are char pointers, so this compares addresses, not text.
  EXPECT_EQ(spr("ninth"), s[0]);  // the ninth call takes the first buffer again
  EXPECT_STREQ(s[1], "spr 1");

  // The arguments lie in the buffers of the other kinds, so spr can use them while filling its
  // own. 0x5863 is 44, 3, 3 and 0x70A4 is 14, 5, 4, the 4 standing for 8 seconds.
  const std::string line = spr("%s %s %s", l2as(1200), ncdate(0x5863), nctime(0x70A4));
  EXPECT_EQ(line, "1200 03/03/2024 14:05:08");
  EXPECT_STREQ(l2as(-2147483648L), "-2147483648");
}

TEST(ResultBufferTest, SprCutsLongTexts) {
  const std::string big(5000, 'y');
  // The cut takes the end of the text, so the "!" is lost too.
  EXPECT_EQ(std::string(spr("%s!", big.c_str())), std::string(1023, 'y'));
}

TEST(StzcpyTest, CopiesCutAndTerminated) {
  struct Case {
    const char *src;
    size_t size;
    const char *expected;
  };
  // Size counts the terminator: "Trenko" needs 7 to stay whole, and 4 leaves three letters. A null
  // source gives an empty string.
  const std::vector<Case> cases = {
      {"Trenko", 25, "Trenko"}, {"Trenko", 4, "Tre"}, {"Trenko", 1, ""},
      {"Trenko", 7, "Trenko"},  {nullptr, 5, ""},
  };
  for (const Case &c : cases) {
    char dst[32];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(stzcpy(dst, c.src, c.size), dst);
    EXPECT_STREQ(dst, c.expected);
    EXPECT_EQ(dst[c.size], '#');  // nothing beyond size is touched
  }
  char untouched = '#';
  // With size 0 there is no room even for the terminator, so nothing is written.
  stzcpy(&untouched, "x", 0);
  EXPECT_EQ(untouched, '#');
}

// ------------------------------------------------------- text variables

const char *high_score() { return "Ann 1200"; }
const char *itself() { return "${LOOP}"; }
// A null result expands to nothing, as an empty text would.
const char *nothing() { return nullptr; }
const char *sixteen() { return "0123456789abcdef"; }

TEST(TextVariableTest, ExpandsRegisteredNamesInPlace) {
  register_textvar("TRENKO_HGHSCR", high_score);
  register_textvar("LOOP", itself);
  register_textvar("EMPTY", nothing);
  register_textvar("LONG", sixteen);
  struct Case {
    const char *text;
    int size;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {"Top: ${TRENKO_HGHSCR}!", 64, "Top: Ann 1200!"},
      {"${trenko_hghscr}/${Trenko_HghScr}", 64, "Ann 1200/Ann 1200"},  // case-blind
      {"${NOPE} $ ${ ${} ${A B} $TRENKO_HGHSCR", 64, "${NOPE} $ ${ ${} ${A B} $TRENKO_HGHSCR"},
      {"${LOOP}", 64, "${LOOP}"},  // not expanded again
      {"[${EMPTY}]", 64, "[]"},
      {"ab ${LONG} cd", 16, "ab 0123456789ab"},  // cut to size - 1
      {"${LONG}${LONG}", 20, "0123456789abcdef012"},
      {"no variables, but long", 5, "no v"},
      {"$${TRENKO_HGHSCR}}", 64, "$Ann 1200}"},
  };
  for (const Case &c : cases) {
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    std::strcpy(buf, c.text);
    // Taken after the strcpy, because a text may be longer than size: "no variables, but long"
    // runs past its 5, and that tail must stay as it was.
    std::string after(buf + c.size, buf + sizeof buf);
    xlttxv(buf, c.size);
    EXPECT_STREQ(buf, c.expected) << c.text;
    EXPECT_EQ(std::string(buf + c.size, buf + sizeof buf), after) << c.text;
  }
}

// A variable whose routine renders its text in the prompt buffer, as the
// game's high-score list does.
const char *list_in_prompt_buffer() {
  // Static, because the caller reads the text after the routine has returned. It is copied out
  // before the second clrprf empties the prompt buffer.
  static char text[64];
  clrprf();
  prf("1. %s %s", "Ann", l2as(1200));
  stzcpy(text, prfbuf, sizeof text);
  clrprf();
  return text;
}

TEST(TextVariableTest, OnThePromptBufferTheEndMoves) {
  register_textvar("TRENKO_HGHSCR", high_score);
  register_textvar("LIST", list_in_prompt_buffer);
  clrprf();
  prf("Best: ${TRENKO_HGHSCR}.");
  // Expansion shortens the text from 23 characters to 15, and prfptr has to follow or collected()
  // would return a stale tail. In the second half the variable's own routine clears this same
  // buffer, yet "Page one" must survive.
  xlttxv(prfbuf, 4096);
  EXPECT_EQ(collected(), "Best: Ann 1200.");

  clrprf();
  prf("Page one\r\n${LIST}\r\n");
  prfptr[-2] = '\0';  // a cut NUL in the middle is expanded past, not stopped at
  xlttxv(prfbuf, 4096);
  // The length is given because the literal holds a NUL: 10 characters for the first line, 11 for
  // the list, then the NUL and the newline.
  EXPECT_EQ(collected(), std::string("Page one\r\n1. Ann 1200\0\n", 23));
  clrprf();
}

// ------------------------------------------------ description files, fndfile

TEST(DescriptionFileTest, GivesTheNameLineOrTheFileName) {
  test::TestHost host;
  // The first name line wins, its key matches in any case, and the blanks and carriage return
  // around the value are dropped.
  host.write_file("TRENKO.MDF",
                  "# What the host shows for the module\n"
                  "Version: 1.00\n"
                  "name:   Trenko Falling Blocks  \r\n"
                  "Name: second\n");
  host.write_file("CAFE.MDF", "Name: Caf\xC3\xA9 \xE2\x82\xAC\n");
  host.write_file("mods/NONAME.MDF", "Version: 2\nName:\n");
  EXPECT_STREQ(gmdnam("TRENKO.MDF"), "Trenko Falling Blocks");
  EXPECT_STREQ(gmdnam("CAFE.MDF"), "Caf\x82 ?");  // CP437, '?' where it has no form
  // An empty name counts as none; the fallback is the file name without folder or extension, the
  // same as for a missing file.
  EXPECT_STREQ(gmdnam("mods/NONAME.MDF"), "NONAME");
  EXPECT_STREQ(gmdnam("mods/MISSING.MDF"), "MISSING");
  EXPECT_STREQ(gmdnam("PLAIN"), "PLAIN");
}

TEST(FndfileTest, ReportsFilesAndFolders) {
  // Fixes the zone so that the packed file time checked below does not depend on the machine's
  // setting.
  setenv("TZ", "UTC", 1);
  tzset();
  test::TestHost host;
  host.write_file("TRENKO.INS", std::string(1234, 'i'));
  host.write_file("TRENKO.DAT", "d");
  host.write_file("sub/x.txt", "");
  const std::time_t when = utc(2024, 3, 15, 14, 5, 8);
  utimbuf times{when, when};
  ASSERT_EQ(utime("TRENKO.INS", &times), 0);

  fndblk fb;
  ASSERT_NE(fndfile(&fb, "TRENKO.INS", 0), 0);
  EXPECT_EQ(fb.attr, 0u);
  EXPECT_EQ(fb.size, 1234u);
  EXPECT_STREQ(ncdate(fb.date), "03/15/2024");
  EXPECT_STREQ(nctime(fb.time), "14:05:08");
  EXPECT_STREQ(fb.name, "TRENKO.INS");

  ASSERT_NE(fndfile(&fb, "sub", 0), 0);
  EXPECT_EQ(fb.attr, 1u);

  // TRENKO.INS was written first, but TRENKO.DAT comes first by name and is the one expected.
  ASSERT_NE(fndfile(&fb, "TRENKO.*", 0), 0);  // the first match
  EXPECT_STREQ(fb.name, "TRENKO.DAT");
  // Wildcards work in the folder part as well, and the name comes back without its folder.
  ASSERT_NE(fndfile(&fb, "s?b/*.txt", 0), 0);
  EXPECT_STREQ(fb.name, "x.txt");

  EXPECT_EQ(fndfile(&fb, "MISSING.INS", 0), 0);
  EXPECT_EQ(fndfile(&fb, "*.none", 0), 0);
  EXPECT_EQ(fb.size, 0u);
  // A null result block is answered with 0, even though the file exists.
  EXPECT_EQ(fndfile(nullptr, "TRENKO.INS", 0), 0);
}

}  // namespace
}  // namespace pilo
