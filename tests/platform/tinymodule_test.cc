// A tiny module of the test's own, run in the test host: it registers, a
// caller enters it, types a line, and reads the module's prompts -- taken
// from its message file -- off the screen the terminal emulator paints.
#include <gtest/gtest.h>

#include "module/host/hostif.h"
#include "platform/testhost/testhost.h"

namespace {

constexpr int kAskName = 1;   // message: the prompt for a name
constexpr int kGreeting = 2;  // message: the answer, with the name
constexpr int kGoodbye = 3;   // message: said when the caller leaves

MSGFILE *tiny_msgs = nullptr;
int tiny_modno = 0;

int tiny_input(void) {
  setmbk(tiny_msgs);
  if (usrptr->substt == 0) {
    prfmsg(kAskName);
    usrptr->substt = 1;
  } else if (margc > 0 && sameas(margv[0], "x")) {
    prfmsg(kGoodbye);
    outprf(usrnum);
    return 0;
  } else {
    prfmsg(kGreeting, margc > 0 ? margv[0] : "stranger");
  }
  outprf(usrnum);
  return 1;
}

modrec tiny_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Tiny", sizeof m.descrp);
  m.input = tiny_input;
  return m;
}();

void init_tiny(void) {
  tiny_msgs = opnmsg("TINY.MCV");
  tiny_modno = register_module(&tiny_record);
}

constexpr const char *kTinyMessages =
    "# The tiny module's messages.\n"
    "MESSAGE 1 ASK_NAME\n"
    "\\e[1;33mWhat is your name? \n"
    "END\n"
    "MESSAGE 2 GREETING\n"
    "\\e[0mHello, %.20s!\n"
    "\n"
    "END\n"
    "MESSAGE 3 GOODBYE\n"
    "Bye.\n"
    "END\n";

TEST(TinyModule, CallerEntersTypesALineAndReadsThePromptOffTheScreen) {
  pilo::test::TestHost host;
  host.write_file("TINY.MCV", kTinyMessages);
  int modno = host.load(init_tiny, "TINY.DLL");
  ASSERT_GT(modno, 0);
  ASSERT_FALSE(host.fatal()) << *host.fatal();

  host.add_account({.userid = "Alice"});
  host.connect(0, "Alice");
  host.enter(0, modno, 'T');

  auto &screen = host.screen(0);
  EXPECT_EQ(screen.row_text(1), "What is your name?");
  EXPECT_EQ(screen.cell(1, 1).fg, 11);  // bright yellow
  EXPECT_EQ(screen.cursor(), std::make_pair(1, 20));

  host.line(0, "Bob");
  EXPECT_EQ(host.screen(0).row_text(1), "What is your name? Bob");
  EXPECT_EQ(host.screen(0).row_text(2), "Hello, Bob!");
  EXPECT_EQ(host.screen(0).cell(2, 1).fg, -1);  // attributes reset by the message

  host.line(0, "x");
  EXPECT_EQ(host.module_of(0), MOD_NONE);
  EXPECT_TRUE(host.screen(0).contains("Bye."));
}

}  // namespace
