// menu_test.cc -- callers at the module's door, its title and its menu:
// the privilege rule, prompts' defaults, several commands on one line,
// errors, the level prompt, the charge, the play key, and leaving.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

// Drives simulated callers through the menu by typed lines and checks three things after each: the
// sub-state, the exact bytes sent, and the screen those bytes draw. A test enters a channel, feeds
// it with host.line, and calls out() beforehand when the bytes already sent must not count in the
// next comparison. Fixtures that need another configuration set it in prepare() or in their
// constructor, while the privilege table changes the module's variable between callers.
class MenuTest : public HostTest {};

TEST_F(MenuTest, TheTitleAndMenuFollowThePrivilegeRule) {
  struct Case {
    const char *expr;    // the privileged-key expression (option 6)
    const char *userid;  // who enters
    int want;            // sub-state after the title: 11 privileged, 10 not
  } cases[] = {
      {"", kPlayer, SUB_MENU},            // empty: the master flag alone
      {"", kKeyed, SUB_MENU},             // a key is no privilege then
      {"", kSysop, SUB_MENUP},            // the master flag is
      {"HSADMIN", kKeyed, SUB_MENUP},     // the key named
      {"HSADMIN", kPlayer, SUB_MENU},
      {"*HSADMIN", kKeyed, SUB_MENUP},    // held in the caller's own right
      {"*HSADMIN", kSysop, SUB_MENUP},    // the master flag still privileges
      {"!HSADMIN", kPlayer, SUB_MENUP},   // turned round
      {"!HSADMIN", kKeyed, SUB_MENU},
  };
  int chan = 0;
  for (const Case &c : cases) {
    // Set directly rather than through the option, so each row governs the very next caller
    // without a new start-up.
    pilpkx = const_cast<char *>(c.expr);
    enter(chan, c.userid);
    EXPECT_EQ(sub(chan), c.want) << c.expr << " " << c.userid;
    EXPECT_EQ(screen(chan).contains("Reset scores"), c.want == SUB_MENUP) << c.expr << c.userid;
    host.hangup(chan);
    // Nine rows share four channels, so channel 0 serves rows 1, 5 and 9; the hangup above has to
    // free it first.
    chan = (chan + 1) % 4;
  }
}

class MenuKeyed : public HostTest {
  // Goes through the option, not pilpkx, so the path from the message file to the privilege check
  // is exercised too.
  void prepare() override { set_option(OPN_PRIVKEY, "HSADMIN"); }
};

TEST_F(MenuKeyed, StartUpReadsThePrivilegedKeyExpression) {
  enter(0, kKeyed);
  EXPECT_EQ(sub(0), SUB_MENUP);
  host.line(0, "S");
  EXPECT_EQ(sub(0), SUB_MENUP) << "error 17 repeats the privileged menu";
}

TEST_F(MenuTest, EmptyLinesTakeThePromptsDefaults) {
  enter(0, kPlayer);
  EXPECT_EQ(rec(0)->defchr, 'P');
  EXPECT_TRUE(rec(0)->opts & OPT_COLOR);
  host.line(0, "");
  EXPECT_EQ(sub(0), SUB_LEVEL) << screen(0).dump();
  // defchr is what an empty line stands for, and it changes with the prompt: 'P' at the menu leads
  // here, then '0' starts a game at level 0.
  EXPECT_EQ(rec(0)->defchr, '0');
  EXPECT_TRUE(screen(0).contains("(Enter: 0):")) << screen(0).dump();
  // The default may appear inside the parentheses but not after the colon, where it would look
  // already typed.
  EXPECT_FALSE(screen(0).contains("(Enter: 0): 0"));
  host.line(0, "");
  EXPECT_EQ(sub(0), SUB_PLAYING);
  EXPECT_EQ(rec(0)->level, 0);
}

TEST_F(MenuTest, OneLineMayHoldSeveralCommands) {
  struct Case {
    const char *line;
    int sub;            // sub-state afterwards
    const char *shows;  // a text the screen shows afterwards
  } cases[] = {
      {"P 5", SUB_PLAYING, ""},  // the screen is cleared for the intro
      {"p5", SUB_PLAYING, ""},
      {"Q7", SUB_MENU, "'Q' is no choice here, so the rest of that line was skipped."},
      {"Q", SUB_MENU, "'Q' is no choice here.  Type ? to see the menu."},
      {"R", SUB_MENU, "'R' is no choice here.  Type ?"},
      {"?", SUB_MENU, "version 1.00"},
      {"P ?", SUB_LEVEL, "Starting level, 0 (gentle) to 9"},
      {"P 10", SUB_LEVEL, "The level is a number from 0 to 9."},
      {"P -1", SUB_LEVEL, "The level is a number from 0 to 9."},
      {"P nine", SUB_LEVEL, "The level is a number from 0 to 9."},
      {"P x", SUB_MENU, "I instructions  P play  S scores  X exit"},
  };
  int chan = 0;
  for (const Case &c : cases) {
    enter(chan, kPlayer);
    out(chan);
    host.line(chan, c.line);
    EXPECT_EQ(sub(chan), c.sub) << c.line;
    EXPECT_TRUE(screen(chan).contains(c.shows)) << c.line << "\n" << screen(chan).dump();
    // Only the two rows that start a game carry a level, and both type 5, with and without the
    // space.
    if (c.sub == SUB_PLAYING) {
      EXPECT_EQ(rec(chan)->level, 5) << c.line;
    }
    host.hangup(chan);
    chan = (chan + 1) % 4;
  }
}

TEST_F(MenuTest, ErrorsRepeatTheSamePromptAndChangeNothingElse) {
  enter(0, kPlayer);
  host.line(0, "P");
  out(0);
  host.line(0, "10");
  // The whole output is compared: the echoed line, the error, then the same prompt, with nothing
  // between them.
  EXPECT_EQ(out(0), "10\r\n" + msg(MSG_BADLVL) + prompt(MSG_LEVEL));
  EXPECT_EQ(sub(0), SUB_LEVEL);
  host.line(0, "");
  EXPECT_EQ(sub(0), SUB_PLAYING) << "the default survives an error";
}

TEST_F(MenuTest, XLeavesTheMenuAndGoesBackFromTheLevelPrompt) {
  enter(0, kPlayer);
  host.line(0, "P");
  // The same letter means two things: here it goes back one step and the module keeps the caller,
  // while at the menu below it leaves.
  host.line(0, "x");
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_EQ(host.module_of(0), modno);
  out(0);
  host.line(0, "X");
  EXPECT_EQ(out(0), "X\r\n" + msg(MSG_BYE));
  EXPECT_EQ(host.module_of(0), MOD_NONE);
}

TEST_F(MenuTest, TheDoorClearsWhatAnEarlierVisitLeft) {
  enter(0, kPlayer);
  // Puts the caller back at the door with a dirty record. The "x" typed next would leave if it
  // were taken as a menu choice, so ending in SUB_MENU shows it was not.
  host.chan(0)->substt = SUB_ENTRY;
  rec(0)->opts = OPT_LEAVE | OPT_SOUND | OPT_COLOR;
  rec(0)->insfp = reinterpret_cast<FILE *>(&rec(0)->insfp);  // never a file: only cleared
  host.line(0, "x");
  EXPECT_EQ(host.module_of(0), modno) << "a stale OPT_LEAVE sent the caller out";
  EXPECT_EQ(rec(0)->opts, 0u);
  EXPECT_EQ(rec(0)->insfp, nullptr);
  EXPECT_EQ(sub(0), SUB_MENU);
}

TEST_F(MenuTest, PromptRequestsShowTheCurrentPromptAgain) {
  enter(0, kPlayer);
  out(0);
  host.reprompt(0);
  EXPECT_EQ(out(0), prompt(MSG_MENU));
  host.line(0, "P");
  out(0);
  host.reprompt(0);
  EXPECT_EQ(out(0), prompt(MSG_LEVEL));
  EXPECT_EQ(sub(0), SUB_LEVEL);
}

class MenuNoKick : public HostTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp.
  MenuNoKick() { kick_at_start = false; }
};

TEST_F(MenuNoKick, NoGameStartsBeforeTheFirstKick) {
  enter(0, kPlayer);
  out(0);
  host.line(0, "P 5");
  // The 5 must go with the refused P; read as a menu choice, it would add an error to this output.
  EXPECT_EQ(out(0), "P 5\r\n" + msg(MSG_NOTRDY) + prompt(MSG_MENU));
  EXPECT_EQ(sub(0), SUB_MENU);
  host.kick();
  host.line(0, "P 5");
  EXPECT_EQ(sub(0), SUB_PLAYING);
}

class MenuPlayKey : public HostTest {
  void prepare() override { set_option(OPN_PLAYKEY, "HSADMIN"); }
};

TEST_F(MenuPlayKey, PlayNeedsTheKeyOfOptionFour) {
  enter(0, kPlayer);
  host.line(0, "P 5");
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_TRUE(screen(0).contains("Sorry, your account may not play Pilo.")) << screen(0).dump();
  enter(1, kKeyed);
  host.line(1, "P 5");
  EXPECT_EQ(sub(1), SUB_PLAYING);
}

// An SGR escape that sets a colour: a parameter 30..37 or 40..47.
bool has_colour_escape(const std::string &bytes) {
  static const std::regex any("\x1b\\[([0-9;]*)m");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), any), end; it != end; ++it) {
    std::string params = (*it)[1];
    std::size_t p = 0;
    // The <= lets the last parameter, even an empty one, be looked at. For "0;1" p goes 0, 2, then
    // 4, which is past the size 3 and ends the loop; for "0;1;33" the third round finds "33" and
    // returns true.
    while (p <= params.size()) {
      std::size_t q = params.find(';', p);
      if (q == std::string::npos) q = params.size();
      const std::string v = params.substr(p, q - p);
      if (v.size() == 2 && (v[0] == '3' || v[0] == '4') && v[1] >= '0' && v[1] <= '7') return true;
      p = q + 1;
    }
  }
  return false;
}

TEST_F(MenuTest, ACallerWhoWantsNoColourPlaysWithoutColourEscapes) {
  enter(0, kMono);
  EXPECT_FALSE(rec(0)->opts & OPT_COLOR);
  host.line(0, "P 9");
  // Discards what was sent so far, so the colour check below covers the bytes from the intro to
  // the end of the game.
  out(0);
  run_intro(0);
  drop_until_over(0);
  // Without a finished game the colour check could pass on almost no output; the piece count at
  // the end guards against the same thing.
  ASSERT_TRUE(rec(0)->gflags & GF_OVER);
  EXPECT_FALSE(has_colour_escape(out(0)));
  EXPECT_GT(rec(0)->pieces, 0);
}

}  // namespace
}  // namespace pilo::test
