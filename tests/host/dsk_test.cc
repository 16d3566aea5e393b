// dsk_test.cc -- the high-score table when TRENKO.DAT cannot be written:
// the caller who makes the table is told the score could not be saved,
// the entry stays in every caller's list and reaches the file at the next
// chance, and a table still unwritten at shutdown is printed on the
// console.  The writes fail for real: a file-size limit of 0 on this
// process makes every write to the SQLite file fail as on a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

// While it is in force, every write of this process to a file fails with
// EFBIG (SIGXFSZ ignored, so the write returns the error).  Nothing here
// reports a test failure while it is in force: standard output may be a
// file too.
class WritesFail {
 public:
  WritesFail() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~WritesFail() { lift(); }
  WritesFail(const WritesFail &) = delete;
  WritesFail &operator=(const WritesFail &) = delete;

  // Writes work again.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_ = SIG_DFL;
  bool lifted_ = false;
};

// The table's empty record, as start-up writes it.
const std::string kEmptyRecord = std::string("key") + std::string(HSRECSZ - 3, '\0');

// The list's line of entry n for a caller's score, on the test host's date.
std::string list_line(int n, int32_t score, const std::string &userid) {
  const std::string s = std::to_string(score);
  return "  " + std::string(n < 10 ? " " : "") + std::to_string(n) + "  " +
         std::string(9 - s.size(), ' ') + s + "   03/15/2026  14:05:08  " + userid;
}

// Where the table's next chance to reach TRENKO.DAT comes from.
enum class Chance {
  kList,      // a caller asks for the list
  kGameOver,  // another caller's game ends
  kShutdown,  // the system shuts down
};

const char *name_of(Chance c) {
  switch (c) {
    case Chance::kList: return "TheNextList";
    case Chance::kGameOver: return "TheNextGameOver";
    case Chance::kShutdown: return "Shutdown";
  }
  return "";
}
void PrintTo(Chance c, std::ostream *os) { *os << name_of(c); }

class DskTest : public HostTest {
 protected:
  // The caller on chan plays a whole game, back to the menu after the
  // game-over text has been shown; returns the text shown at game over.
  std::string play(int chan, const char *userid) {
    if (host.module_of(chan) == 0) enter(chan, userid);
    host.line(chan, "P 9");
    run_intro(chan);
    drop_until_over(chan);
    host.settle();
    score = rec(chan)->score;
    const std::string shown = screen(chan).row_text(10) + "|" + screen(chan).row_text(11) + "|" +
                              screen(chan).row_text(12);
    leave_game_over(chan);
    return shown;
  }
  // The data folder holds TRENKO.DAT as one whole data file.
  void expect_whole_file() {
    EXPECT_TRUE(check_data_file(host.folder() / HSFILE).is_data_file);
    EXPECT_FALSE(fs::exists(host.folder() / "TRENKO.DAT-journal"));
  }
  int32_t score = 0;
};

class DskChance : public DskTest, public ::testing::WithParamInterface<Chance> {};

TEST_P(DskChance, AScoreThatCannotBeSavedIsShownKeptAndWrittenAtTheNextChance) {
  WritesFail fail;
  const std::string shown = play(0, kPlayer);
  const int32_t made = score;
  enter(1, kOther);
  host.line(1, "S");
  const bool listed = screen(1).contains(list_line(1, made, kPlayer));
  fail.lift();

  // The caller was told; the entry is in the list of every caller.
  EXPECT_NE(shown.find("GAME OVER  --  a new high score!"), std::string::npos) << shown;
  EXPECT_NE(shown.find("It could not be saved just now."), std::string::npos) << shown;
  EXPECT_TRUE(listed) << screen(1).dump();
  EXPECT_EQ(hsrec->scores[0], made);
  EXPECT_STREQ(hsrec->userids[0], kPlayer);
  // The operator was told, by the data file and by the game.
  ASSERT_FALSE(audits_titled("DATA FILE").empty());
  EXPECT_EQ(audits_titled("DATA FILE")[0].detail.rfind("TRENKO.DAT: update failed: ", 0), 0u);
  const auto kept = audits_titled("TRENKO: HIGH SCORE NOT SAVED");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].detail, std::to_string(made) + " by PLAYER, kept in memory");
  // The file is as it was, whole and usable.
  EXPECT_EQ(stored_table(), kEmptyRecord);
  expect_whole_file();

  host.clear_audits();
  switch (GetParam()) {
    case Chance::kList:
      host.line(1, "S");
      break;
    case Chance::kGameOver: {
      const std::string other = play(1, kOther);
      EXPECT_NE(other.find("a new high score!"), std::string::npos) << other;
      EXPECT_EQ(other.find("could not be saved"), std::string::npos) << other;
      break;
    }
    case Chance::kShutdown:
      host.shutdown();
      break;
  }
  EXPECT_EQ(stored_table(), table()) << "the table reached TRENKO.DAT";
  EXPECT_NE(stored_table().find(kPlayer), std::string::npos);
  const auto saved = audits_titled("TRENKO: HIGH SCORES SAVED");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].detail, "TRENKO.DAT holds the table again");
  EXPECT_TRUE(audits_titled("TRENKO: HIGH SCORES NOT SAVED").empty());
  expect_whole_file();
}

INSTANTIATE_TEST_SUITE_P(Chances, DskChance,
                         ::testing::Values(Chance::kList, Chance::kGameOver, Chance::kShutdown),
                         [](const ::testing::TestParamInfo<Chance> &p) {
                           return name_of(p.param);
                         });

TEST_F(DskTest, ATableStillUnwrittenAtShutdownIsPrintedOnTheConsole) {
  // Two entries ahead of the game's; the empty ones after it are skipped.
  const struct {
    int at;
    const char *userid;
    int32_t score;
  } ahead[] = {{0, "ALICE", 2000000000}, {1, "BOB", 1000000000}};
  for (const auto &a : ahead) {
    stzcpy(hsrec->userids[a.at], a.userid, HSUIDSZ);
    hsrec->scores[a.at] = a.score;
    hsrec->dates[a.at] = 0x5C6F;  // 03/15/2026
    hsrec->times[a.at] = 0x70A4;  // 14:05:08
  }
  WritesFail fail;
  const std::string shown = play(0, kPlayer);
  host.clear_audits();
  host.shutdown();
  fail.lift();

  EXPECT_NE(shown.find("It could not be saved just now."), std::string::npos) << shown;
  ASSERT_EQ(hsrec->scores[2], score);
  std::vector<std::string> lines;
  for (const AuditEntry &a : audits_titled("TRENKO: HIGH SCORES NOT SAVED"))
    lines.push_back(a.detail);
  const std::vector<std::string> want = {
      "1. 2000000000 ALICE 03-15-2026 14:05:08",
      "2. 1000000000 BOB 03-15-2026 14:05:08",
      "3. " + std::to_string(score) + " PLAYER 03-15-2026 14:05:08",
  };
  EXPECT_EQ(lines, want);
  EXPECT_FALSE(audits_titled("DATA FILE").empty()) << "the last write was tried";
  EXPECT_EQ(stored_table(), kEmptyRecord);
  expect_whole_file();
}

}  // namespace
}  // namespace pilo::test
