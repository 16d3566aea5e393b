// hsc_test.cc -- the high-score table against the SQLite data file: the
// record made at start-up, entries by the table's rules, the list the menu
// shows, and the text variables TRENKO_HGHSCR and TRENKO_HSCREC.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

// One expected or actual table line. The userid pointer owns nothing: it points at a literal in
// the test data, or, when it comes from entries(), straight into hsrec, so such an Entry changes
// with the table.
struct Entry {
  const char *userid;
  int32_t score;
};

// Each test sets a known table with fill(), then either ends a game through offer() or reads the
// list by the menu or the text variables. The table exists twice, as hsrec in memory and as the
// record in TRENKO.DAT, and the tests compare the two through table() and stored_table().
class HscTest : public HostTest {
 protected:
  // Fills the table (and the file) with entries, best first.
  void fill(const std::vector<Entry> &entries) {
    // Clearing the whole record first leaves the entries past the given ones, and the reserved
    // bytes, at zero. The loop has no bound of its own, so pass at most HSCNT entries.
    std::memset(hsrec, 0, sizeof *hsrec);
    stzcpy(hsrec->key, HSKEY, sizeof hsrec->key);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      stzcpy(hsrec->userids[i], entries[i].userid, HSUIDSZ);
      hsrec->scores[i] = entries[i].score;
      // Date and time are packed in DOS form: 46 << 9 | 3 << 5 | 15 is 0x5C6F with years counted
      // from 1980, and 14 << 11 | 5 << 5 | 4 is 0x70A4 with the seconds halved.
      hsrec->dates[i] = 0x5C6F;  // 03/15/2026
      hsrec->times[i] = 0x70A4;  // 14:05:08
    }
    dfaSetBlk(hsfile);
    dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0);
    dfaUpdate(hsrec);
    // File and memory must agree before a test goes on. A failed ASSERT in this helper leaves only
    // fill(), not the test that called it.
    ASSERT_EQ(stored_table(), table());
  }
  // The caller on chan, as userid, ends a game with score: what pilhsi says.
  int offer(int chan, const char *userid, int32_t score) {
    host.add_account({.userid = userid});
    host.connect(chan, userid);
    host.enter(chan, modno);
    // pilhsi is called directly here, so the current-caller globals are set by hand first. pilctx
    // must come after them and before pilusr is used; the score is then planted without playing a
    // game.
    usrnum = chan;
    usrptr = host.chan(chan);
    usaptr = host.account(chan);
    vdaptr = host.area(chan);
    pilctx();
    pilusr->score = score;
    return pilhsi();
  }
  std::vector<Entry> entries() {
    std::vector<Entry> v;
    for (int i = 0; i < HSCNT; ++i) v.push_back({hsrec->userids[i], hsrec->scores[i]});
    return v;
  }
  // The text the host puts where ${TRENKO_HGHSCR} stands.
  std::string expanded() {
    char buf[4096] = "${TRENKO_HGHSCR}";
    xlttxv(buf, sizeof buf);
    return buf;
  }
};

// Entry has no comparison, and its pointers would compare by address, so tables are compared as
// text such as "A:5000 B:3000 ", which also reads well in a failure.
std::string show(const std::vector<Entry> &v) {
  std::string s;
  for (const Entry &e : v) s += std::string(e.userid) + ":" + std::to_string(e.score) + " ";
  return s;
}

TEST_F(HscTest, StartUpMakesTheEmptyRecord) {
  // The key stands at the front of the record, so a new table is the three letters followed by
  // zero bytes to the full HSRECSZ.
  const std::string want = std::string("key") + std::string(HSRECSZ - 3, '\0');
  EXPECT_EQ(stored_table(), want);
  EXPECT_EQ(table(), want);
  enter(0, kPlayer);
  out(0);
  host.line(0, "S");
  EXPECT_EQ(out(0), "S\r\n" + msg(MSG_NOSCRS) + prompt(MSG_MENU));
  EXPECT_EQ(expanded(), "");
}

TEST_F(HscTest, EntriesFollowTheTablesRules) {
  // Ten callers of the table's cases, best first.
  const std::vector<Entry> ten = {{"U1", 10000}, {"U2", 9000}, {"U3", 8000}, {"U4", 7000},
                                  {"U5", 6000},  {"U6", 5000}, {"U7", 4000}, {"U8", 3000},
                                  {"U9", 2000},  {"U10", 1000}};
  struct Case {
    const char *what;
    std::vector<Entry> before;
    const char *who;
    int32_t score;
    int want;
    std::vector<Entry> after;  // the first entries afterwards; the rest empty
  } cases[] = {
      {"a score of 0 is never entered", {}, "PLAYER", 0, 0, {}},
      {"an equal score goes below the other caller's",
       {{"A", 5000}, {"B", 3000}}, "PLAYER", 3000, 1,
       {{"A", 5000}, {"B", 3000}, {"PLAYER", 3000}}},
      {"equal to entry 10 of a full table: not entered", ten, "PLAYER", 1000, 0, ten},
      {"one higher replaces entry 10 alone", ten, "PLAYER", 1001, 1,
       {{"U1", 10000}, {"U2", 9000}, {"U3", 8000}, {"U4", 7000}, {"U5", 6000}, {"U6", 5000},
        {"U7", 4000}, {"U8", 3000}, {"U9", 2000}, {"PLAYER", 1001}}},
      {"a new best removes the caller's lower entry",
       {{"A", 10000}, {"B", 8000}, {"C", 7000}, {"PLAYER", 2000}, {"D", 1500}, {"E", 1400},
        {"F", 1300}, {"G", 1200}, {"H", 1100}, {"I", 1000}},
       "PLAYER", 9000, 1,
       {{"A", 10000}, {"PLAYER", 9000}, {"B", 8000}, {"C", 7000}, {"D", 1500}, {"E", 1400},
        {"F", 1300}, {"G", 1200}, {"H", 1100}}},
      {"below the caller's own entry: refused", {{"PLAYER", 5000}}, "PLAYER", 4000, 0,
       {{"PLAYER", 5000}}},
      {"equal to the caller's own entry: refused", {{"A", 9000}, {"PLAYER", 5000}}, "PLAYER",
       5000, 0, {{"A", 9000}, {"PLAYER", 5000}}},
      {"the caller's entry is found case-blind", {{"player", 5000}, {"B", 100}}, "PLAYER", 6000, 1,
       {{"PLAYER", 6000}, {"B", 100}}},
      {"a first game", {}, "PLAYER", 5, 1, {{"PLAYER", 5}}},
  };
  int chan = 0;
  for (const Case &c : cases) {
    fill(c.before);
    // Taken after fill(), so a refused score can be shown to leave the stored bytes exactly as
    // they were.
    const std::string before = stored_table();
    EXPECT_EQ(offer(chan, c.who, c.score), c.want) << c.what;
    // A case lists only the filled places; the rest are padded as empty so that leftovers further
    // down the table would show up.
    std::vector<Entry> want = c.after;
    while (want.size() < HSCNT) want.push_back({"", 0});
    EXPECT_EQ(show(entries()), show(want)) << c.what;
    if (c.want) {
      EXPECT_EQ(stored_table(), table()) << c.what << ": the record is written back";
    } else {
      EXPECT_EQ(stored_table(), before) << c.what << ": nothing is written";
    }
    host.hangup(chan);
    // The cases take channels 0 to 3 in turn.
    chan = (chan + 1) % 4;
  }
}

TEST_F(HscTest, AnEntryIsStampedAndRemovedEntriesLeaveZeroBytes) {
  fill({{"A", 9000}, {"PLAYER", 100}});
  host.set_clock(1773583508 + 3600);  // an hour later: 15:05:08
  EXPECT_EQ(offer(0, kPlayer, 500), 1);
  EXPECT_EQ(hsrec->times[1], (15 << 11) | (5 << 5) | 4);
  EXPECT_EQ(hsrec->dates[1], ((2026 - 1980) << 9) | (3 << 5) | 15);
  // All HSUIDSZ bytes are compared, not just the text up to the terminator, so remains of the old
  // name after a leading zero would fail.
  const std::string zero(HSUIDSZ, '\0');
  EXPECT_EQ(std::string(hsrec->userids[2], HSUIDSZ), zero);
  EXPECT_EQ(hsrec->scores[2], 0);
  EXPECT_EQ(hsrec->dates[2], 0);
  EXPECT_EQ(std::string(hsrec->rsvd, HSPAD), std::string(HSPAD, '\0'));
}

TEST_F(HscTest, TheListNumbersItsLinesAndMarksTheBest) {
  fill({{"ALICE", 12000}, {"BOB", 9000}, {"CAROL", 15}});
  enter(0, kPlayer);
  out(0);
  host.line(0, "S");
  const std::string want = "S\r\n" + msg(MSG_HSHEAD) +
                           "\x1b[1;33m   1      12000   03/15/2026  14:05:08  ALICE\x1b[0m\r\n" +
                           "   2       9000   03/15/2026  14:05:08  BOB\r\n" +
                           "   3         15   03/15/2026  14:05:08  CAROL\r\n" + prompt(MSG_MENU);
  EXPECT_EQ(out(0), want);
  EXPECT_EQ(sub(0), SUB_MENU);
  EXPECT_TRUE(screen(0).contains("   3         15   03/15/2026  14:05:08  CAROL")) << screen(0).dump();
}

TEST_F(HscTest, TheListStopsAtTheFirstEmptyEntry) {
  // BOB has a name but a score of 0, so it is the score that marks the end of the list.
  fill({{"ALICE", 12000}, {"BOB", 0}, {"CAROL", 15}});
  const std::string text = expanded();
  EXPECT_NE(text.find("ALICE"), std::string::npos);
  EXPECT_EQ(text.find("CAROL"), std::string::npos);
}

TEST_F(HscTest, TheVariableIsTheListAndLeavesThePromptBufferAsItWas) {
  fill({{"ALICE", 12000}, {"BOB", 9000}});
  enter(0, kPlayer);
  out(0);
  host.line(0, "S");
  std::string list = out(0);
  // The 3 skipped characters are the echoed "S" and its CR LF.
  list = list.substr(3, list.size() - 3 - prompt(MSG_MENU).size());  // no echo, no prompt
  // Something pending, with a default character cut into it, and another
  // message file current.
  clrprf();
  prf("pending%c", 'P');
  // The last character becomes a zero byte inside the pending text, so a plain string compare
  // would stop there. The saved copy therefore goes by length: seven letters, that zero and the
  // byte at prfptr, 9 in all.
  prfptr[-1] = '\0';
  char *end = prfptr;
  const std::string held(prfbuf, end - prfbuf + 1);
  setmbk(nullptr);
  EXPECT_STREQ(pilhsv(), list.c_str());
  EXPECT_EQ(prfptr, end);
  EXPECT_EQ(std::string(prfbuf, end - prfbuf + 1), held);
  clrprf();
}

// TRENKO_HSCREC, for the host's web page, is the table's record in hex as
// it stands in memory, an entry the file lacks included.
TEST_F(HscTest, TheRecordVariableIsTheTableInMemoryInHex) {
  fill({{"ALICE", 12000}});
  hsrec->scores[0] = 12001;  // not in the file
  std::string want;
  const auto *b = reinterpret_cast<const unsigned char *>(hsrec);
  for (int i = 0; i < HSRECSZ; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b[i]);
    want += two;
  }
  char buf[2 * HSRECSZ + 16] = "${TRENKO_HSCREC}";
  xlttxv(buf, sizeof buf);
  EXPECT_EQ(buf, want);
  // Two digits stand for each byte, so offset 8 is byte 4, where the first score follows the
  // four-byte key. 12001 is 0x2EE1, stored low byte first.
  EXPECT_EQ(want.substr(8, 8), "E12E0000");  // 12001, little-endian
}

TEST_F(HscTest, StartUpFindsAStoredRecordAndWritesNothing) {
  fill({{"ALICE", 12000}});
  const std::string file = host.read_file("TRENKO.DAT");
  // A second start of the module on the same folder.
  dfaClose(hsfile);
  // The first start's data file and message file are closed before the second load opens them
  // again.
  clsmsg(pilmsf);
  const int again = host.load(_init__trenko, MODLIB);
  ASSERT_GT(again, 0);
  EXPECT_EQ(hsrec->scores[0], 12000);
  EXPECT_STREQ(hsrec->userids[0], "ALICE");
  EXPECT_EQ(host.read_file("TRENKO.DAT"), file);
  // Reading through SQLite itself, and read-only, counts the rows without going through the
  // module's data file calls.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((host.folder() / "TRENKO.DAT").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM records", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1) << "one record, made once";
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Lengthens the list line before the module loads. The replaced span stops short of "END", so the
// message keeps its closing line, and ten lines with 100 dashes each pass 999 characters by
// themselves.
class HscLongLines : public HostTest {
  void prepare() override {
    std::string mcv = host.read_file("TRENKO.MCV");
    const std::string from = "MESSAGE 20 SCORES_LINE\n";
    const std::size_t at = mcv.find(from);
    const std::size_t end = mcv.find("END\n", at);
    mcv.replace(at, end - at,
                from + "  %2d  %9s   %s  %s  %s  " + std::string(100, '-') + "\n\n");
    host.write_file("TRENKO.MCV", mcv);
  }
};

TEST_F(HscLongLines, TheVariableIsCutAt999Characters) {
  std::memset(hsrec->scores, 0, sizeof hsrec->scores);
  for (int i = 0; i < HSCNT; ++i) {
    // Scores fall from 10000 by one per place, so all HSCNT entries are non-zero and none ends the
    // list early.
    hsrec->scores[i] = 10000 - i;
    stzcpy(hsrec->userids[i], "A-CALLER-WITH-A-LONG-NAME", HSUIDSZ);
  }
  enter(0, kPlayer);
  out(0);
  host.line(0, "S");
  const std::string shown = out(0);
  // The menu's list is not cut, which makes it the reference for the shortened variable.
  ASSERT_GT(shown.size(), 1100u);
  const std::string text = pilhsv();
  EXPECT_EQ(text.size(), 999u);
  EXPECT_EQ(text, shown.substr(3, 999)) << "the list's first 999 characters";
  EXPECT_EQ(hsvbuf[999], '\0');
}

}  // namespace
}  // namespace pilo::test
