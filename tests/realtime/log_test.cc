// The module log and the console audit: stamps from the host's clock,
// the guard file, lines without a stamp, the log set aside at its limit,
// an unopenable log, wildcard names, and the audit entry's two lines.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "rt_fixture.h"

namespace pilo::test {
namespace {

TEST(Log, TheStampIsTheHostsDateAndTimeOfDay) {
  const struct {
    std::time_t clock;
    const char *date, *time;
  } cases[] = {
      {utc(2024, 3, 15, 14, 5, 8), "03-15-2024", "14:05:08"},
      {utc(2024, 3, 15, 14, 5, 9), "03-15-2024", "14:05:08"},  // seconds count in twos
      {utc(2024, 1, 1, 0, 0, 0), "01-01-2024", "00:00:00"},    // midnight
      {utc(1999, 12, 31, 23, 59, 58), "12-31-1999", "23:59:58"},
      {utc(2026, 11, 5, 9, 30, 0), "11-05-2026", "09:30:00"},
  };
  TestHost host;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.date);
    host.set_clock(k.clock);
    EXPECT_STREQ(pildat(DAT_MDY), k.date);
    EXPECT_STREQ(piltim(TIM_HMS), k.time);
    std::remove("T.LOG");
    pillog("hello", "T.LOG", "", 1, 0);
    EXPECT_EQ(host.read_file("T.LOG"), std::string(k.date) + ":" + k.time + " hello\n");
  }
}

TEST(Log, WithoutAStampTheLineIsTheTextAlone) {
  TestHost host;
  pillog("first", "T.LOG", nullptr, 0, 0);
  pillog("second", "T.LOG", nullptr, 0, 0);
  EXPECT_EQ(host.read_file("T.LOG"), "first\nsecond\n");
}

TEST(Log, AGuardThatNamesAnExistingFileSuppressesTheLine) {
  const struct {
    const char *guard;
    bool written;
  } cases[] = {
      {nullptr, true},       // no guard
      {"", true},            // the empty guard
      {"STOP.FLG", false},   // exists
      {"GONE.FLG", true},    // does not
      {"STOP.*", true},      // wildcards never find anything
      {"STOP.FL?", true},
      {"*", true},
  };
  TestHost host;
  host.write_file("STOP.FLG", "");
  for (const auto &k : cases) {
    SCOPED_TRACE(k.guard ? k.guard : "(none)");
    std::remove("T.LOG");
    pillog("line", "T.LOG", k.guard, 0, 0);
    EXPECT_EQ(host.read_file("T.LOG"), k.written ? "line\n" : "");
  }
}

TEST(Log, FileTestsAnswerZeroForWildcards) {
  const struct {
    const char *name;
    int wild, exists;
  } cases[] = {
      {"STOP.FLG", 0, 1}, {"GONE.FLG", 0, 0}, {"STOP.*", 1, 0},
      {"?TOP.FLG", 1, 0}, {"", 0, 0},
  };
  TestHost host;
  host.write_file("STOP.FLG", "x");
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(pilwld(k.name), k.wild);
    EXPECT_EQ(pilexs(k.name), k.exists);
  }
}

TEST(Log, PastItsLimitTheLogIsSetAsideAndANewOneBegins) {
  TestHost host;
  const std::string line = "a line of thirty bytes, here.";  // 29 + newline
  auto write = [&](int n) {
    for (int i = 0; i < n; ++i) pillog(line.c_str(), "T.LOG", "", 0, 100);
  };
  write(3);  // 90 bytes: within the limit
  EXPECT_EQ(host.read_file("T.LOG").size(), 90u);
  write(1);  // 120: set aside
  EXPECT_EQ(host.read_file("T.LOG.1").size(), 120u);
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "T.LOG"));
  write(2);
  EXPECT_EQ(host.read_file("T.LOG").size(), 60u);
  EXPECT_EQ(host.read_file("T.LOG.1").size(), 120u);
  host.write_file("T.LOG.1", "older\n");
  write(2);  // 120 again: replaces the older one
  EXPECT_EQ(host.read_file("T.LOG.1").size(), 120u);
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "T.LOG"));

  std::remove("T.LOG");  // no limit: the log grows
  for (int i = 0; i < 10; ++i) pillog(line.c_str(), "T.LOG", "", 0, 0);
  EXPECT_EQ(host.read_file("T.LOG").size(), 300u);
}

TEST(Log, ALogThatCannotBeOpenedLosesTheLineWithoutAWord) {
  TestHost host;
  pillog("lost", "NO/SUCH/FOLDER/T.LOG", "", 1, 100);
  EXPECT_FALSE(std::filesystem::exists(host.folder() / "NO"));
  EXPECT_FALSE(host.fatal());
  EXPECT_TRUE(host.audits().empty());
}

TEST(Audit, TheEntryHasTheSourceAndTitleAndADetailOfAtMost62Characters) {
  TestHost host;
  const std::string detail(80, 'd');
  usrnum = 3;
  pilaud("FILE MAINTENANCE", detail.c_str(), "Pilo");
  pilaud("THREAD STARTED", "Thread ID [1000]", "TRENKO");
  EXPECT_EQ(usrnum, 3);  // put back
  ASSERT_EQ(host.audits().size(), 2u);
  EXPECT_EQ(host.audits()[0].title, "Pilo: FILE MAINTENANCE");
  EXPECT_EQ(host.audits()[0].detail, std::string(62, 'd'));
  EXPECT_EQ(host.audits()[1].title, "TRENKO: THREAD STARTED");
  EXPECT_EQ(host.audits()[1].detail, "Thread ID [1000]");
  const std::string title(300, 't');
  pilaud(title.c_str(), "", "S");
  EXPECT_EQ(host.audits()[2].title, "S: " + title);  // the title is never cut
  usrnum = -1;
}

}  // namespace
}  // namespace pilo::test
