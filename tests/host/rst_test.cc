// rst_test.cc -- the reset of the high-score file from its virgin copy:
// the question that comes first (Y resets, anything else keeps the
// table), the success and every failure, with their console entries, what the
// caller is told, and what is left on disk (the replaced table kept as
// TRENKO.BAK); after a failure the live file
// is open again and later games are recorded in it.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class RstTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // One entry in the table and the file, as an earlier game left it.
    hsrec->scores[0] = 4242;
    stzcpy(hsrec->userids[0], "ALICE", HSUIDSZ);
    dfaSetBlk(hsfile);
    dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0);
    dfaUpdate(hsrec);
    enter(0, kSysop);
    out(0);
    host.clear_audits();
  }
  // SYSOP chooses R and confirms it; returns what the caller was sent
  // after the Y.
  std::string reset() {
    host.line(0, "R");
    EXPECT_EQ(out(0), "R\r\n" + prompt(MSG_RSTASK));
    EXPECT_EQ(sub(0), SUB_RSTASK);
    host.line(0, "Y");
    return out(0);
  }
  // The caller on chan ends a game with score; the entry is made.
  void score(int chan, int32_t points) {
    enter(chan, kPlayer);
    usrnum = chan;
    usrptr = host.chan(chan);
    usaptr = host.account(chan);
    vdaptr = host.area(chan);
    pilctx();
    pilusr->score = points;
    ASSERT_EQ(pilhsi(), 1);
  }
  bool exists(const char *rel) { return fs::exists(host.folder() / rel); }
};

TEST_F(RstTest, AResetRestoresTheVirginCopyWithTheEmptyRecord) {
  const std::string old_file = host.read_file("TRENKO.DAT");
  EXPECT_EQ(reset(), "Y\r\n" + msg(MSG_RESET) + prompt(MSG_MENUP));
  EXPECT_EQ(sub(0), SUB_MENUP);
  ASSERT_EQ(host.audits().size(), 1u);
  EXPECT_EQ(host.audits()[0].title, "Pilo: FILE MAINTENANCE");
  EXPECT_EQ(host.audits()[0].detail, "Reset by SYSOP, old table in TRENKO.BAK");
  EXPECT_EQ(host.read_file("TRENKO.BAK"), old_file) << "the replaced table is kept";
  EXPECT_FALSE(exists("TRENKO.BKT"));
  const std::string zero = std::string("key") + std::string(HSRECSZ - 3, '\0');
  EXPECT_EQ(table(), zero);
  EXPECT_EQ(stored_table(), zero);
  EXPECT_TRUE(check_data_file(host.folder() / "TRENKO.DAT").is_data_file);
  EXPECT_FALSE(exists("TRENKO.TMP"));
  host.line(0, "S");
  EXPECT_EQ(out(0), "S\r\n" + msg(MSG_NOSCRS) + prompt(MSG_MENUP));
  score(1, 700);
  EXPECT_EQ(stored_table(), table());
  EXPECT_EQ(hsrec->scores[0], 700);
}

// R only asks.  Y (a word beginning with it, in either case) empties the
// table; N, an empty line (the question's default), "x" or any other
// answer keeps the table and the file untouched, with no console entry
// and no backup, and says so.  Either way the menu follows.
TEST_F(RstTest, TheResetAsksFirstAndOnlyYEmptiesTheTable) {
  const struct {
    const char *answer;
    bool resets;
  } cases[] = {
      {"N", false}, {"no", false}, {"", false}, {"x", false}, {"maybe", false},
      {"y", true},  {"Yes", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    hsrec->scores[0] = 4242;  // the entry of the fixture, put back after a reset
    stzcpy(hsrec->userids[0], "ALICE", HSUIDSZ);
    dfaSetBlk(hsfile);
    dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0);
    dfaUpdate(hsrec);
    fs::remove(host.folder() / "TRENKO.BAK");
    host.clear_audits();
    const std::string file = host.read_file("TRENKO.DAT"), held = table();
    host.line(0, "R");
    EXPECT_EQ(out(0), "R\r\n" + prompt(MSG_RSTASK));
    EXPECT_TRUE(screen(0).contains("Are you sure? (Y/N):")) << screen(0).dump();
    EXPECT_EQ(table(), held) << "nothing happens before the answer";
    host.line(0, c.answer);
    EXPECT_EQ(out(0), std::string(c.answer) + "\r\n" + msg(c.resets ? MSG_RESET : MSG_RSTKPT) +
                          prompt(MSG_MENUP));
    EXPECT_EQ(sub(0), SUB_MENUP);
    EXPECT_EQ(host.audits().size(), c.resets ? 1u : 0u);
    EXPECT_EQ(exists("TRENKO.BAK"), c.resets);
    if (c.resets) {
      EXPECT_EQ(hsrec->scores[0], 0);
      EXPECT_EQ(stored_table(), table());
    } else {
      EXPECT_EQ(table(), held);
      EXPECT_EQ(host.read_file("TRENKO.DAT"), file);
    }
  }
}

// The kept table is one generation: the next reset replaces it.  Put
// back while the server is stopped, it is the table the callers had.
TEST_F(RstTest, TheReplacedTableIsKeptAsTrenkoBakUntilTheNextReset) {
  const std::string first = stored_table();
  reset();
  score(1, 900);
  host.hangup(1);
  const std::string second = stored_table();
  host.clear_audits();
  EXPECT_EQ(reset(), "Y\r\n" + msg(MSG_RESET) + prompt(MSG_MENUP));
  EXPECT_EQ(host.audits().size(), 1u);
  host.shutdown();
  // The operator copies TRENKO.BAK over TRENKO.DAT and starts again.
  const std::string bak = host.read_file("TRENKO.BAK");
  EXPECT_TRUE(check_data_file(host.folder() / "TRENKO.BAK").is_data_file);
  host.write_file("TRENKO.DAT", bak);
  EXPECT_EQ(stored_table(), second) << "the table of the last reset, with its 900";
  EXPECT_NE(stored_table(), first);
  EXPECT_EQ(reinterpret_cast<const pilhsc *>(second.data())->scores[0], 900);
}

TEST_F(RstTest, EachFailureIsReportedAndLeavesTheLiveFileAsItWas) {
  struct Case {
    const char *what;
    void (*arrange)(const fs::path &folder);
    const char *detail;
    bool backed_up;     // TRENKO.BAK holds TRENKO.DAT; else the older TRENKO.BAK stays
  } cases[] = {
      {"the backup cannot be made",
       [](const fs::path &d) { fs::create_directory(d / "TRENKO.BKT"); },
       "Couldn't keep TRENKO.DAT as TRENKO.BAK: not reset", false},
      {"no virgin copy",
       [](const fs::path &d) { fs::remove(d / "GCVIRDAT" / "TRENKO.VIR"); },
       "TRENKO.VIR file is missing!", true},
      {"the copy cannot be created",
       [](const fs::path &d) { fs::create_directory(d / "TRENKO.TMP"); },
       "Couldn't create new TRENKO.DAT file!", true},
      {"the virgin copy yields fewer bytes than its size",
       [](const fs::path &d) {
         fs::remove(d / "GCVIRDAT" / "TRENKO.VIR");
         fs::create_directories(d / "GCVIRDAT" / "TRENKO.VIR");  // opens, reads nothing
         std::ofstream(d / "GCVIRDAT" / "TRENKO.VIR" / "x") << "x";
       },
       "Error copying new TRENKO.DAT file!", true},
  };
  int points = 5000;
  for (const Case &c : cases) {
    const std::string vir = host.read_file("GCVIRDAT/TRENKO.VIR");
    c.arrange(host.folder());
    host.write_file("TRENKO.BAK", "an older backup");
    const std::string before = host.read_file("TRENKO.DAT");
    const std::string table_before = table();
    host.clear_audits();
    EXPECT_EQ(reset(), "Y\r\n" + msg(MSG_RSTERR) + prompt(MSG_MENUP)) << c.what;
    ASSERT_EQ(host.audits().size(), 1u) << c.what;
    EXPECT_EQ(host.audits()[0].title, "TRENKO: File Maintenance") << c.what;
    EXPECT_EQ(host.audits()[0].detail, c.detail) << c.what;
    EXPECT_EQ(host.read_file("TRENKO.DAT"), before) << c.what << ": TRENKO.DAT untouched";
    EXPECT_EQ(host.read_file("TRENKO.BAK"), c.backed_up ? before : "an older backup") << c.what;
    EXPECT_EQ(table(), table_before) << c.what << ": the table in memory is kept";
    EXPECT_EQ(stored_table(), table_before) << c.what;
    if (std::string(c.what).find("created") == std::string::npos) {
      EXPECT_FALSE(exists("TRENKO.TMP")) << c.what << ": nothing is left beside it";
    }
    // The live file is open again: a later game is recorded in it.
    EXPECT_NE(hsfile, nullptr) << c.what;
    score(1, points += 100);
    EXPECT_EQ(stored_table(), table()) << c.what;
    host.hangup(1);
    // Put things back for the next case.
    fs::remove_all(host.folder() / "TRENKO.TMP");
    fs::remove_all(host.folder() / "TRENKO.BKT");
    fs::remove_all(host.folder() / "GCVIRDAT" / "TRENKO.VIR");
    host.write_file("GCVIRDAT/TRENKO.VIR", vir);
  }
  // Shutdown closes the reopened file once; nothing of it is left open.
  host.shutdown();
  EXPECT_EQ(hsfile, nullptr);
  EXPECT_FALSE(host.fatal());
}

TEST_F(RstTest, TheVirginCopysSizeThatCannotBeReadIsReported) {
  // A name with a backslash before '*': it opens as it is written, but the
  // host's file look-up reads the '*' as a pattern and finds nothing.
  host.write_file("GCVIRDAT/TR\\*.VIR", "abc");
  EXPECT_EQ(pilvir("TR\\*", "TEST"), 0);
  ASSERT_EQ(host.audits().size(), 1u);
  EXPECT_EQ(host.audits()[0].title, "TEST: File Maintenance");
  EXPECT_EQ(host.audits()[0].detail, "Couldn't read size of TR\\*.VIR file!");
  EXPECT_FALSE(exists("TR\\*.DAT"));
  EXPECT_FALSE(exists("TR\\*.TMP"));
}

TEST_F(RstTest, TheCopyWorksForAnyBaseName) {
  host.write_file("GCVIRDAT/OTHER.VIR", std::string("\0\r\n\x1a\xff", 5));
  host.write_file("OTHER.DAT", "an older file, longer than the copy");
  EXPECT_EQ(pilvir("OTHER", "OTHER"), 1);
  EXPECT_EQ(host.read_file("OTHER.DAT"), std::string("\0\r\n\x1a\xff", 5));
  EXPECT_TRUE(host.audits().empty());
  EXPECT_FALSE(exists("OTHER.TMP"));
}

TEST_F(RstTest, ResetIsNoChoiceForAnOrdinaryCaller) {
  enter(1, kPlayer);
  out(1);
  host.line(1, "R");
  EXPECT_EQ(out(1), "R\r\n" + std::string("\r\n'R' is no choice here.  Type ? to see the menu.\r\n") +
                        prompt(MSG_MENU));
  EXPECT_TRUE(host.audits().empty());
  EXPECT_EQ(hsrec->scores[0], 4242);
}

}  // namespace
}  // namespace pilo::test
