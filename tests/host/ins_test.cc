// ins_test.cc -- the instructions viewer: TRENKO.INS paged to the caller
// one page per emptied output buffer, its line ends, long lines, "%" shown
// as it is, text variables expanded, and a typed line stopping the text.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class InsTest : public HostTest {
 protected:
  // The caller chooses INSTRUCTIONS with the given file in place; the
  // echo and prompt 29 are taken.
  void open_with(const std::string &contents) {
    host.write_file("TRENKO.INS", contents);
    enter(0, kPlayer);
    out(0);
    host.line(0, "I");
    EXPECT_EQ(sub(0), SUB_INSTR);
    EXPECT_EQ(out(0), "I\r\n" + msg(MSG_INSTR));
  }
  // One page step once the output has left: what it sent.
  std::string page() {
    host.drain(0);
    host.deliver();
    return out(0);
  }
  // Every page until the viewer ends; the menu prompt is the last "page".
  std::vector<std::string> pages() {
    std::vector<std::string> v;
    for (int i = 0; i < 100 && sub(0) == SUB_INSTR; ++i) v.push_back(page());
    return v;
  }
};

TEST_F(InsTest, TheFileIsSentWithItsLineEndsAsTheViewerReadsThem) {
  struct Case {
    const char *what;
    std::string file, sent;
  } cases[] = {
      {"empty file", "", ""},
      {"CR LF", "one\r\ntwo\r\n", "one\rtwo\r"},
      {"LF only", "one\ntwo\n", "one\ntwo\n"},
      {"LF CR", "one\n\rtwo\n\r", "one\n\rtwo\n\r"},
      {"a CR alone", "one\rtwo", "one\rtwo"},
      {"percent signs", "100% sure: %s %d %n\r\n", "100% sure: %s %d %n\r"},
      {"300 characters", std::string(300, 'x') + "\r\n", std::string(300, 'x') + "\r"},
      {"no line end at all", std::string(600, 'y'), std::string(600, 'y')},
  };
  for (const Case &c : cases) {
    open_with(c.file);
    std::vector<std::string> v = pages();
    ASSERT_FALSE(v.empty()) << c.what;
    EXPECT_EQ(v.back(), prompt(MSG_MENU)) << c.what << ": the menu prompt follows the text";
    std::string text;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) text += v[i];
    EXPECT_EQ(text, c.sent) << c.what;
    EXPECT_EQ(v.size(), c.sent.empty() ? 1u : 2u) << c.what << ": one page holds it all";
    EXPECT_EQ(sub(0), SUB_MENU) << c.what;
    EXPECT_EQ(rec(0)->insfp, nullptr) << c.what;
    host.hangup(0);
  }
}

TEST_F(InsTest, ALongLineIsCutInto255CharactersAndTheRest) {
  std::vector<int> lens;
  host.write_file("TRENKO.INS", std::string(300, 'x') + "\r\n");
  FILE *fp = std::fopen((host.folder() / "TRENKO.INS").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  char buf[LINSIZ];
  for (int n; (n = pilrdl(buf, LINSIZ, fp)) != 0;) lens.push_back(n);
  std::fclose(fp);
  EXPECT_EQ(lens, (std::vector<int>{255, 46}));
}

TEST_F(InsTest, PagesFillTheRoomAndWaitForTheOutputToLeave) {
  std::string file;
  for (int i = 0; i < 100; ++i) file += std::string(49, 'a' + i % 26) + "\r\n";  // 50 sent per line
  open_with(file);
  std::string first = page();
  EXPECT_EQ(first.size(), 800u) << "16 lines: the room left then is 224";
  // While the page is still queued a step sends nothing and only waits.
  host.deliver();
  EXPECT_EQ(out(0), "");
  std::vector<std::string> rest = pages();
  ASSERT_GE(rest.size(), 2u);
  std::size_t total = first.size();
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    if (i + 2 < rest.size()) {
      EXPECT_GE(rest[i].size(), 768u);
      EXPECT_LE(rest[i].size(), 1022u);
    }
    total += rest[i].size();
  }
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(rest.back(), prompt(MSG_MENU));
}

TEST_F(InsTest, ATypedLineStopsTheText) {
  std::string file;
  for (int i = 0; i < 100; ++i) file += std::string(49, 'z') + "\r\n";
  for (const char *typed : {"", "stop"}) {
    open_with(file);
    page();
    host.line(0, typed);
    EXPECT_EQ(sub(0), SUB_MENU) << '"' << typed << '"';
    EXPECT_EQ(rec(0)->insfp, nullptr);
    EXPECT_EQ(host.pending(0), static_cast<int>(prompt(MSG_MENU).size()))
        << "the rest of the page was discarded; only the menu prompt is queued";
    host.settle();
    EXPECT_EQ(sub(0), SUB_MENU) << "the status still pending finds the menu";
    EXPECT_EQ(host.injected(), 0);
    host.hangup(0);
  }
}

TEST_F(InsTest, ABreakRequestClosesTheFile) {
  open_with(std::string(3000, 'b'));
  page();
  host.reprompt(0, true);
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_EQ(rec(0)->insfp, nullptr);
}

TEST_F(InsTest, AMissingFileIsError25) {
  std::filesystem::remove(host.folder() / "TRENKO.INS");
  enter(0, kPlayer);
  out(0);
  host.line(0, "I");
  EXPECT_EQ(out(0), "I\r\n" + msg(MSG_NOINS) + prompt(MSG_MENU));
  EXPECT_EQ(host.injected(), 0);
}

TEST_F(InsTest, TheShippedTextShowsTheHighScoresThroughItsVariable) {
  hsrec->scores[0] = 4321;
  stzcpy(hsrec->userids[0], "ALICE", HSUIDSZ);
  open_with(slurp(kFiles / "TRENKO.INS"));
  std::string all;
  for (const std::string &p : pages()) all += p;
  EXPECT_NE(all.find("KEYS"), std::string::npos);
  EXPECT_NE(all.find("SCORING"), std::string::npos);
  EXPECT_NE(all.find("LEVELS"), std::string::npos);
  EXPECT_NE(all.find("ANSI music"), std::string::npos);
  EXPECT_EQ(all.find("${TRENKO_HGHSCR}"), std::string::npos);
  EXPECT_NE(all.find("4321   "), std::string::npos);
  EXPECT_NE(all.find("ALICE"), std::string::npos);
  EXPECT_TRUE(screen(0).contains("plays ANSI music.")) << screen(0).dump();
  EXPECT_TRUE(screen(0).contains("ALICE")) << screen(0).dump();
}

// The shipped text on a caller's 80x24 screen: with an empty table it
// fits with the menu prompt below it, nothing scrolled off; with a full
// table the top scrolls away, but the last screen still holds the keys,
// with the cursor keys beside the digits, and the scoring.
TEST_F(InsTest, TheShippedTextFitsTheScreenOrEndsWithTheKeysAndTheScoring) {
  std::istringstream file(slurp(kFiles / "TRENKO.INS"));
  for (std::string line; std::getline(file, line);) {
    const std::string shown = std::regex_replace(line, std::regex("\\$\\{[A-Z_]+\\}"), "");
    EXPECT_LE(shown.size(), 79u) << "no line wraps: " << line;
  }
  for (int filled : {0, HSCNT}) {
    SCOPED_TRACE(std::to_string(filled) + " entries in the table");
    for (int i = 0; i < filled; ++i) {
      hsrec->scores[i] = 9000 - 100 * i;
      stzcpy(hsrec->userids[i], ("P" + std::to_string(i)).c_str(), HSUIDSZ);
    }
    open_with(slurp(kFiles / "TRENKO.INS"));
    pages();
    ASSERT_EQ(sub(0), SUB_MENU);
    const Screen &s = screen(0);
    if (filled == 0) {
      EXPECT_NE(s.row_text(1).find("Pilo -- how to play"), std::string::npos) << s.dump();
      EXPECT_TRUE(s.contains("Pilo: pieces of two to five blocks")) << s.dump();
    } else {
      EXPECT_TRUE(s.contains("P9")) << s.dump();
    }
    for (const char *seen : {"7 Home   turn left", "9 Up     turn right", "4 Left   move left",
                             "5 Down   move down", "6 Right  move right", "Space    drop",
                             "Q or X quit", "5 points for each block", "1000 points for each full row"})
      EXPECT_TRUE(s.contains(seen)) << seen << "\n" << s.dump();
    EXPECT_NE(s.row_text(s.cursor().first).find("Your choice"), std::string::npos) << s.dump();
    host.hangup(0);
  }
}

}  // namespace
}  // namespace pilo::test
