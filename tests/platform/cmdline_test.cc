// The caller's line: words, several commands on one line, and the module's
// own replacement of an empty line by its default answer.
#include "platform/host/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/host/hostif.h"

namespace pilo {
namespace {

// A word runs from margv[i] up to but not including margn[i], so the copy relies on both pointers
// and not on a terminator after each word.
std::vector<std::string> words() {
  std::vector<std::string> w;
  for (int i = 0; i < margc; ++i) w.emplace_back(margv[i], margn[i]);
  return w;
}

TEST(CmdlineTest, SplitsTheLineIntoWordsAndLeavesItWhole) {
  // Blanks at the end are cut but those in front stay: two spaces, "p", a space, "5", a tab and
  // "go" make the 8 of inplen. So the first word starts at input + 2 while nxtcmd still points at
  // input.
  set_input_line("  p 5\tgo  \t ");
  EXPECT_STREQ(input, "  p 5\tgo");
  EXPECT_EQ(inplen, 8);
  EXPECT_EQ(words(), (std::vector<std::string>{"p", "5", "go"}));
  EXPECT_EQ(margv[0], input + 2);
  EXPECT_EQ(nxtcmd, input);

  set_input_line("   ");
  EXPECT_EQ(margc, 0);
  EXPECT_EQ(inplen, 0);
  EXPECT_STREQ(input, "");
}

TEST(CmdlineTest, LongLinesAreCutAndWordsCounted) {
  set_input_line(std::string(300, 'a'));
  EXPECT_EQ(inplen, 255);
  EXPECT_EQ(std::string(input), std::string(255, 'a'));

  std::string many;
  // Ten words too many: the surplus must not be counted in margc.
  for (int i = 0; i < MAXWRD + 10; ++i) many += "w ";
  set_input_line(many);
  EXPECT_EQ(margc, MAXWRD);
}

// One command step and where it leaves the rest of the line.
struct Step {
  char kind;        // 'c' cncchr, 'i' cncint
  // A letter comes back in upper case, and 0 means the line is used up. cncint gives -1 when no
  // number is there.
  long value;       // what it returns
  const char *rest; // nxtcmd afterwards
};

TEST(CmdlineTest, TakesSeveralCommandsFromOneLine) {
  struct Case {
    const char *line;
    std::vector<Step> steps;
  };
  // A word that is no number is skipped whole ("ten 4" leaves "4"), but "12x" gives 12 and leaves
  // "x". As "-1" also yields -1, the value alone does not tell the two apart. Too many digits stop
  // at the largest 64-bit long.
  const std::vector<Case> cases = {
      {"P 5", {{'c', 'P', "5"}, {'i', 5, ""}}},
      {"Q7", {{'c', 'Q', "7"}, {'i', 7, ""}}},
      {"Q", {{'c', 'Q', ""}, {'c', 0, ""}}},
      {"  p", {{'c', 'P', ""}}},
      {"s x", {{'c', 'S', "x"}, {'c', 'X', ""}}},
      {"-1 +3 12x", {{'i', -1, "+3 12x"}, {'i', 3, "12x"}, {'i', 12, "x"}, {'c', 'X', ""}}},
      {"ten 4", {{'i', -1, "4"}, {'i', 4, ""}}},
      {"- 2", {{'i', -1, "2"}, {'i', 2, ""}}},
      {"", {{'i', -1, ""}, {'c', 0, ""}}},
      {"99999999999999999999999", {{'i', 9223372036854775807L, ""}}},
  };
  for (const Case &c : cases) {
    set_input_line(c.line);
    bgncnc();
    for (const Step &s : c.steps) {
      const long got = s.kind == 'c' ? cncchr() : cncint();
      EXPECT_EQ(got, s.value) << c.line;
      EXPECT_STREQ(nxtcmd, s.rest) << c.line;
    }
    // Holds only if the steps of a case use up its whole line.
    EXPECT_EQ(endcnc(), 1) << c.line;
  }
}

TEST(CmdlineTest, EachCommandBeginsWhereTheLastOneEnded) {
  set_input_line("P 5");
  bgncnc();
  EXPECT_EQ(cncchr(), 'P');
  // Beginning again does not rewind: the "P" stays taken and the 5 comes next.
  bgncnc();
  EXPECT_EQ(cncint(), 5);
  bgncnc();
  EXPECT_EQ(endcnc(), 1);
}

TEST(CmdlineTest, EndAndDropTheRestOfTheLine) {
  set_input_line("I and more");
  bgncnc();
  // Asking for the end takes nothing, so the "I" is still there for cncchr.
  EXPECT_EQ(endcnc(), 0);
  EXPECT_EQ(cncchr(), 'I');
  EXPECT_EQ(endcnc(), 0);
  cncall();
  EXPECT_EQ(endcnc(), 1);
  EXPECT_EQ(cncchr(), 0);
  EXPECT_STREQ(input, "I and more");  // the line itself stays
}

TEST(CmdlineTest, TheModuleMayReplaceAnEmptyLineByItsDefault) {
  set_input_line("");
  bgncnc();
  ASSERT_EQ(margc, 0);
  // Text, word bounds and both counts are replaced together, since the earlier split found no
  // words.
  input[0] = 'P';
  input[1] = '\0';
  margv[0] = input;
  margn[0] = input + 1;
  margc = 1;
  inplen = 1;
  bgncnc();
  EXPECT_EQ(endcnc(), 0);
  EXPECT_EQ(cncchr(), 'P');
  EXPECT_EQ(endcnc(), 1);
}

TEST(CmdlineTest, ComparesCaseBlind) {
  struct Case {
    const char *a, *b;
    // sameto asks whether b starts with a, so the order matters: "hel" matches "HELP", but "help"
    // does not match "hel". A null pointer compares like an empty string.
    int sameas, sameto;  // sameas(a, b), sameto(a, b)
  };
  const std::vector<Case> cases = {
      {"x", "X", 1, 1},     {"?", "?help", 0, 1}, {"help", "HELP", 1, 1},
      {"hel", "HELP", 0, 1}, {"help", "hel", 0, 0}, {"", "", 1, 1},
      {"", "any", 0, 1},    {"a", "b", 0, 0},      {nullptr, "", 1, 1},
  };
  for (const Case &c : cases) {
    // Streaming a null char pointer is undefined, hence the substitute text.
    EXPECT_EQ(sameas(c.a, c.b), c.sameas) << (c.a ? c.a : "(null)") << " / " << c.b;
    EXPECT_EQ(sameto(c.a, c.b), c.sameto) << (c.a ? c.a : "(null)") << " / " << c.b;
  }
}

}  // namespace
}  // namespace pilo
