// ini_test.cc -- the module's start-up and shutdown in the test host: the
// module record, the text variable, the options (whether the timer's
// passes write to the log among them), the console entries, and the
// shutdown before the first kick and while games are running.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class IniTest : public HostTest {
 protected:
  IniTest() { kick_at_start = false; }
};

TEST_F(IniTest, StartUpRegistersTheModuleAndItsRoutines) {
  ASSERT_GT(modno, 0);
  EXPECT_EQ(pilmno, modno);
  const modrec *m = module[modno];
  EXPECT_STREQ(m->descrp, "Pilo");
  EXPECT_EQ(m->logon, nullptr);
  EXPECT_EQ(m->input, pilinp);
  EXPECT_EQ(m->sttrou, pilstt);
  EXPECT_EQ(m->injrou, nullptr);
  EXPECT_EQ(m->logoff, nullptr);
  EXPECT_EQ(m->hangup, pilhup);
  EXPECT_EQ(m->midnit, nullptr);
  EXPECT_EQ(m->delacc, nullptr);
  EXPECT_EQ(m->finrou, pilfin);
  EXPECT_EQ(pilchg, 0);
  EXPECT_STREQ(pilpkx, "");
  EXPECT_EQ(pillgx, 1024L * 1024L);
  ASSERT_EQ(host.audits().size(), 1u);
  EXPECT_EQ(host.audits()[0].title, "Pilo v1.00");
  EXPECT_EQ(host.kicks_waiting(), 1);
  EXPECT_EQ(piltab, nullptr) << "the table waits for the kick";
  host.kick();
  EXPECT_NE(piltab, nullptr);
  EXPECT_EQ(host.threads_held(), 1);
}

class IniOptions : public HostTest {
  void prepare() override {
    host.write_file("TRENKO.MDF", "Name: A Display Name Of Thirty Chars\n");
    set_option(OPN_CHARGE, "-32767");
    set_option(OPN_PRIVKEY, "!*HSADMIN");
    set_option(OPN_LOGKB, "2");
  }
};

TEST_F(IniOptions, StartUpReadsTheOptionsAndCutsTheName) {
  EXPECT_STREQ(module[modno]->descrp, "A Display Name Of Thirty");
  EXPECT_EQ(host.audits()[0].title, "A Display Name Of Thirty v1.00");
  EXPECT_EQ(pilchg, -32767);
  EXPECT_STREQ(pilpkx, "!*HSADMIN");
  EXPECT_EQ(pillgx, 2048L);
}

// The log-size option may be left out: an operator's older message file
// still starts.  Only a value that is there and malformed stops start-up.
struct LogOptionCase {
  const char *what;
  const char *line;   // option 7's line in TRENKO.MCV; nullptr: left out
  long kib;           // the log limit when start-up goes on
  const char *fatal;  // else: what the stop says
};

class IniLogOption : public HostTest, public ::testing::WithParamInterface<LogOptionCase> {
 protected:
  IniLogOption() { load_at_start = false; }
};

TEST_P(IniLogOption, LeftOutOrEmptyMeansTheDefaultAndOnlyABadValueStops) {
  const LogOptionCase &c = GetParam();
  const std::string shipped = host.read_file("TRENKO.MCV");
  const std::regex option7("OPTION 7 [^\n]*\n");
  ASSERT_TRUE(std::regex_search(shipped, option7));
  host.write_file("TRENKO.MCV",
                  std::regex_replace(shipped, option7, c.line ? std::string(c.line) + "\n" : ""));
  load();
  if (c.fatal) {
    ASSERT_TRUE(host.fatal());
    EXPECT_NE(host.fatal()->find(c.fatal), std::string::npos) << *host.fatal();
    return;
  }
  ASSERT_FALSE(host.fatal()) << *host.fatal();
  EXPECT_EQ(pillgx, c.kib * 1024L);
  ASSERT_FALSE(host.audits().empty());
  EXPECT_NE(host.audits()[0].detail.find("log limit " + std::to_string(c.kib) + " KiB"),
            std::string::npos)
      << host.audits()[0].detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniLogOption,
    ::testing::Values(LogOptionCase{"LeftOut", nullptr, 1024, nullptr},
                      LogOptionCase{"Empty", "OPTION 7 LOGKB =", 1024, nullptr},
                      LogOptionCase{"Given", "OPTION 7 LOGKB = 64", 64, nullptr},
                      LogOptionCase{"NotANumber", "OPTION 7 LOGKB = lots", 0,
                                    "option 7 is 'lots', not a number in 1..1048576"},
                      LogOptionCase{"OutOfRange", "OPTION 7 LOGKB = 0", 0,
                                    "option 7 is '0', not a number in 1..1048576"}),
    [](const ::testing::TestParamInfo<LogOptionCase> &i) { return std::string(i.param.what); });

// The timer's pass line is the operator's choice, option 8: left out,
// empty or 0 the passes write nothing; 1 each pass writes its line; any
// other value stops start-up with the file and line named.
struct LogPassCase {
  const char *what;
  const char *line;   // option 8's line in TRENKO.MCV; nullptr: left out
  bool logged;        // a pass writes its line
  const char *fatal;  // else: what the stop says
};

class IniLogPass : public HostTest, public ::testing::WithParamInterface<LogPassCase> {
 protected:
  IniLogPass() { load_at_start = false; }
};

TEST_P(IniLogPass, OnlyAOneMakesThePassesWriteTheirLine) {
  const LogPassCase &c = GetParam();
  const std::string shipped = host.read_file("TRENKO.MCV");
  const std::regex option8("OPTION 8 [^\n]*\n");
  ASSERT_TRUE(std::regex_search(shipped, option8));
  host.write_file("TRENKO.MCV",
                  std::regex_replace(shipped, option8, c.line ? std::string(c.line) + "\n" : ""));
  load();
  if (c.fatal) {
    ASSERT_TRUE(host.fatal());
    EXPECT_NE(host.fatal()->find(c.fatal), std::string::npos) << *host.fatal();
    return;
  }
  ASSERT_FALSE(host.fatal()) << *host.fatal();
  host.kick();
  pilrti();
  pilrti();
  EXPECT_EQ(fs::exists(host.folder() / "PILO.LOG"), c.logged);
  if (c.logged) {
    EXPECT_EQ(host.read_file("PILO.LOG"),
              "03-15-2026:14:05:08 pilrti(): !\n03-15-2026:14:05:08 pilrti(): !\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniLogPass,
    ::testing::Values(LogPassCase{"LeftOut", nullptr, false, nullptr},
                      LogPassCase{"Empty", "OPTION 8 LOGPASS =", false, nullptr},
                      LogPassCase{"Off", "OPTION 8 LOGPASS = 0", false, nullptr},
                      LogPassCase{"On", "OPTION 8 LOGPASS = 1", true, nullptr},
                      LogPassCase{"NotANumber", "OPTION 8 LOGPASS = yes", false,
                                  "option 8 is 'yes', not a number in 0..1"},
                      LogPassCase{"OutOfRange", "OPTION 8 LOGPASS = 2", false,
                                  "option 8 is '2', not a number in 0..1"}),
    [](const ::testing::TestParamInfo<LogPassCase> &i) { return std::string(i.param.what); });

TEST_F(IniTest, ShutdownBeforeTheFirstKickWritesNoEntry) {
  host.clear_audits();
  host.shutdown();
  EXPECT_TRUE(host.audits().empty());
  EXPECT_EQ(hsfile, nullptr);
  EXPECT_EQ(pilmsf, nullptr);
  // The files are closed: the data file is one whole file again.
  EXPECT_TRUE(check_data_file(host.folder() / "TRENKO.DAT").is_data_file);
  EXPECT_FALSE(fs::exists(host.folder() / "TRENKO.DAT-journal"));
}

TEST_F(IniTest, ShutdownWhileGamesRunEndsTheThreadAfterItsPass) {
  host.kick();
  host.clear_audits();
  start_game(0, kPlayer, 9);
  start_game(1, kOther, 0);
  run_intro(0);
  run_intro(1);
  // Passes by hand until both pieces are on the board.
  for (int i = 0; i < 200 && !((rec(0)->gflags & rec(1)->gflags) & GF_LIVE); ++i) {
    host.settle();
    pilrti();
  }
  ASSERT_TRUE(rec(0)->gflags & GF_LIVE);
  ASSERT_TRUE(rec(1)->gflags & GF_LIVE);
  host.settle();
  host.release_threads();  // the timer thread runs its passes for real now
  host.shutdown();
  ASSERT_EQ(host.audits().size(), 1u);
  EXPECT_EQ(host.audits()[0].title, "TRENKO: THEAD STOPPED");
  EXPECT_EQ(host.audits()[0].detail, "Thread ID [" + std::to_string(pilthi) + "]");
  EXPECT_EQ(pilthh, nullptr);
  // No pass was cut off: each piece, falling or landed, stands whole in
  // its board where its record says it is.
  for (int chan : {0, 1}) {
    const pilrec *r = rec(chan);
    for (int i = 0; i < BOXSIZ; ++i)
      for (int j = 0; j < BOXSIZ; ++j)
        if (pilbit(r->cur.mask, i, j) && r->row + i >= 0) {
          EXPECT_EQ(r->board[r->row + i][r->col + j], CELLVAL(r->cur.color)) << chan;
        }
  }
}

}  // namespace
}  // namespace pilo::test
