// datafile_test.cc -- data files on SQLite: the host's dfa* calls on real
// files in a folder of each test's own, and the pilo-mkdatafile program.
#include "platform/data/datafile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "module/host/hostif.h"
#include "platform/host/core.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr unsigned kLen = 504;  // the high-score record's length
const char *const kLive = "TRENKO.DAT";

// A record of len bytes: the key, its terminator, then fill bytes.
std::vector<char> record(std::string_view key, char fill = 0, unsigned len = kLen) {
  std::vector<char> r(len, fill);
  std::copy(key.begin(), key.end(), r.begin());
  if (key.size() < len) r[key.size()] = 0;
  return r;
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path &p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on a database file of some other program.
void sqlite_file(const fs::path &p, const char *sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Each test runs in a fresh folder of its own, which is the working
// directory, with the fatal stops and console entries recorded.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "pilo-datafile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    home_ = fs::current_path();
    fs::current_path(folder_);
    pilo::HostHooks hooks;
    hooks.fatal = [this](const std::string &m) { fatals_.push_back(m); };
    hooks.audit = [this](const std::string &t, const std::string &d) {
      audits_.push_back(t + ": " + d);
    };
    pilo::install_hooks(std::move(hooks));
  }

  void TearDown() override {
    for (DFAFILE *df : opened_) dfaClose(df);  // closing twice does nothing
    pilo::install_hooks({});
    fs::current_path(home_);
    fs::remove_all(folder_);
  }

  DFAFILE *open(const char *name, unsigned reclen = kLen) {
    DFAFILE *df = dfaOpen(name, reclen, 0);
    if (df) opened_.push_back(df);
    return df;
  }

  // The files in the test's folder (a closed data file has no journal).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The record of that key in the current file, or "" when not found.
  static std::string find(const char *key, unsigned reclen = kLen) {
    std::vector<char> buf(reclen, '\x55');
    if (!dfaAcqLock(buf.data(), key, 0, DFA_GETEQ, 0)) {
      EXPECT_EQ(buf, std::vector<char>(reclen, '\x55')) << "a failed look-up wrote the buffer";
      return "";
    }
    return {buf.begin(), buf.end()};
  }

  static std::string str(const std::vector<char> &r) { return {r.begin(), r.end()}; }

  fs::path folder_, home_;
  std::vector<DFAFILE *> opened_;
  std::vector<std::string> fatals_, audits_;
};

TEST_F(DataFileTest, FindsByKeyAndRefusesADuplicateInsert) {
  ASSERT_NE(open(kLive), nullptr);
  EXPECT_TRUE(fs::exists(kLive));
  EXPECT_EQ(find("key"), "");

  auto seed = record("key");
  seed[400] = 'S';
  EXPECT_EQ(dfaInsert(seed.data()), 1);
  EXPECT_EQ(dfaInsert(record("key", 'x').data()), 0);  // same key, other bytes
  EXPECT_EQ(dfaInsert(record("keys", 'y').data()), 1);
  EXPECT_EQ(dfaInsert(record("", 'e').data()), 1);     // the empty key is a key too

  EXPECT_EQ(find("key"), str(seed));
  EXPECT_EQ(find("keys"), str(record("keys", 'y')));
  EXPECT_EQ(find(""), str(record("", 'e')));
  EXPECT_EQ(find("ke"), "");
  EXPECT_EQ(find("KEY"), "");  // keys compare byte for byte

  // A key may fill the whole record, without a terminator.
  ASSERT_NE(open("SHORT.DAT", 8), nullptr);
  EXPECT_EQ(dfaInsert("ABCDEFGH"), 1);
  EXPECT_EQ(find("ABCDEFGH", 8), "ABCDEFGH");
  EXPECT_EQ(find("ABCDEFGHI", 8), "");
  EXPECT_EQ(find("ABCDEFG", 8), "");

  EXPECT_THAT(fatals_, IsEmpty());
  EXPECT_THAT(audits_, IsEmpty());
}

TEST_F(DataFileTest, UpdatesTheCurrentRecord) {
  ASSERT_NE(open(kLive), nullptr);
  EXPECT_EQ(dfaUpdate(record("key").data()), 0);  // nothing current yet
  EXPECT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 0);
  ASSERT_EQ(dfaInsert(record("a", '1').data()), 1);
  ASSERT_EQ(dfaInsert(record("b", '2').data()), 1);

  // Found, written back after a retake: the way a game's score is recorded.
  ASSERT_NE(find("a"), "");
  EXPECT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 1);
  EXPECT_EQ(dfaUpdate(record("a", '3').data()), 1);
  EXPECT_EQ(find("a"), str(record("a", '3')));

  // Right after an insert the new record is current.
  ASSERT_EQ(dfaInsert(record("c", '4').data()), 1);
  EXPECT_EQ(dfaUpdate(record("c", '5').data()), 1);
  EXPECT_EQ(find("c"), str(record("c", '5')));

  // A new key in the record moves the record to that key.
  ASSERT_NE(find("a"), "");
  EXPECT_EQ(dfaUpdate(record("d", '6').data()), 1);
  EXPECT_EQ(find("a"), "");
  EXPECT_EQ(find("d"), str(record("d", '6')));
  EXPECT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 1);  // d is current

  // ... but not onto another record's key: nothing changes.
  EXPECT_EQ(dfaUpdate(record("b", '7').data()), 0);
  EXPECT_EQ(find("b"), str(record("b", '2')));
  EXPECT_EQ(find("d"), str(record("d", '6')));

  // A look-up that finds nothing leaves no record current.
  EXPECT_EQ(find("zz"), "");
  EXPECT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 0);
  EXPECT_EQ(dfaUpdate(record("zz").data()), 0);
  EXPECT_EQ(find("zz"), "");

  EXPECT_THAT(audits_, IsEmpty());
}

TEST_F(DataFileTest, RecordsSurviveCloseAndReopenAsASingleFile) {
  DFAFILE *df = open(kLive);
  ASSERT_NE(df, nullptr);
  ASSERT_EQ(dfaInsert(record("key", '1').data()), 1);
  ASSERT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 1);
  ASSERT_EQ(dfaUpdate(record("key", '2').data()), 1);
  dfaClose(df);
  EXPECT_THAT(files(), ElementsAre(kLive));  // no journal beside it

  // As after the host starts again: a fresh handle reads what was written.
  ASSERT_NE(open(kLive), nullptr);
  EXPECT_EQ(find("key"), str(record("key", '2')));
  EXPECT_EQ(dfaInsert(record("key").data()), 0);

  pilo::DataFileCheck check = pilo::check_data_file(kLive);
  EXPECT_TRUE(check.is_data_file) << check.reason;
  EXPECT_EQ(check.reclen, kLen);
}

// The reset path and first start: whatever is there is opened as an empty
// data file that takes the seed record.
TEST_F(DataFileTest, OpensMissingEmptyAndVirginCopiedFilesAsEmpty) {
  ASSERT_EQ(pilo::create_data_file("GCVIRDAT.VIR", kLen), "");
  const std::string virgin = slurp("GCVIRDAT.VIR");
  ASSERT_FALSE(virgin.empty());

  struct Case {
    const char *name;
    std::function<void()> prepare;
  } cases[] = {
      {"missing", [] { fs::remove(kLive); }},
      {"0-byte file", [] { spill(kLive, ""); }},
      {"copy of the virgin file over a used one",
       [&] {
         DFAFILE *used = dfaOpen(kLive, kLen, 0);
         dfaInsert(record("key", 'u').data());
         dfaClose(used);
         spill(kLive, virgin);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLive);
    c.prepare();
    DFAFILE *df = open(kLive);
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(find("key"), "");
    EXPECT_EQ(dfaInsert(record("key").data()), 1);
    EXPECT_EQ(find("key"), str(record("key")));
    dfaClose(df);
    EXPECT_THAT(files(), ElementsAre("GCVIRDAT.VIR", kLive));
  }
  EXPECT_EQ(slurp("GCVIRDAT.VIR"), virgin);
  EXPECT_THAT(fatals_, IsEmpty());
  EXPECT_THAT(audits_, IsEmpty());
}

TEST_F(DataFileTest, RefusesFilesThatAreNotDataFiles) {
  struct Case {
    const char *name;
    std::function<void()> make;
    std::string fatal;
  } cases[] = {
      {"text file", [] { spill(kLive, "HIGH SCORES\r\n1. 5000 SYSOP\r\n"); },
       "TRENKO.DAT: not a data file (not an SQLite database)"},
      {"another program's database",
       [] { sqlite_file(kLive, "CREATE TABLE scores(name TEXT, score INTEGER)"); },
       "TRENKO.DAT: not a data file (application id 0x00000000, not 0x50494C4F)"},
      {"our mark without our tables",
       [] { sqlite_file(kLive, "PRAGMA application_id = 1346980943; CREATE TABLE x(y)"); },
       "TRENKO.DAT: not a data file (no meta table)"},
      {"other record length", [] { ASSERT_EQ(pilo::create_data_file(kLive, 100), ""); },
       "TRENKO.DAT: records of 100 bytes, not 504"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLive);
    fatals_.clear();
    c.make();
    const std::string before = slurp(kLive);

    DFAFILE *other = open("OTHER.DAT");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(open(kLive), nullptr);
    EXPECT_THAT(fatals_, ElementsAre(c.fatal));
    EXPECT_EQ(slurp(kLive), before);

    // The refused open left no file current: nothing lands in OTHER.DAT.
    EXPECT_EQ(dfaInsert(record("key").data()), 0);
    dfaSetBlk(other);
    EXPECT_EQ(find("key"), "");
    dfaClose(other);
  }
  EXPECT_THAT(audits_, IsEmpty());

  EXPECT_EQ(pilo::check_data_file("NONE.DAT").reason, "no such file");
  spill("EMPTY.DAT", "");
  EXPECT_EQ(pilo::check_data_file("EMPTY.DAT").reason, "empty file");
  spill("TEXT.DAT", "not a data file at all");
  EXPECT_EQ(pilo::check_data_file("TEXT.DAT").reason, "not an SQLite database");
}

TEST_F(DataFileTest, CallsWithoutACurrentFileDoNothing) {
  auto rec = record("key");
  auto expect_all_refused = [&] {
    EXPECT_EQ(dfaAcqLock(rec.data(), "key", 0, DFA_GETEQ, 0), 0);
    EXPECT_EQ(dfaAcqLock(nullptr, nullptr, 0, DFA_RETAKE, 0), 0);
    EXPECT_EQ(dfaInsert(rec.data()), 0);
    EXPECT_EQ(dfaUpdate(rec.data()), 0);
  };
  dfaSetBlk(nullptr);
  dfaClose(nullptr);
  expect_all_refused();
  EXPECT_EQ(dfaOpen(nullptr, kLen, 0), nullptr);
  EXPECT_EQ(open("ZERO.DAT", 0), nullptr);
  EXPECT_THAT(fatals_, ElementsAre(StartsWith("ZERO.DAT: a record length of 0 bytes")));
  EXPECT_FALSE(fs::exists("ZERO.DAT"));

  // Calls the file cannot serve: another key number or operation, no buffers.
  DFAFILE *df = open(kLive);
  ASSERT_NE(df, nullptr);
  ASSERT_EQ(dfaInsert(rec.data()), 1);
  EXPECT_EQ(dfaAcqLock(rec.data(), "key", 1, DFA_GETEQ, 0), 0);
  EXPECT_EQ(dfaAcqLock(rec.data(), "key", 0, 6, 0), 0);
  EXPECT_EQ(dfaAcqLock(rec.data(), nullptr, 0, DFA_GETEQ, 0), 0);
  EXPECT_EQ(dfaAcqLock(nullptr, "key", 0, DFA_GETEQ, 0), 0);
  EXPECT_EQ(dfaInsert(nullptr), 0);
  EXPECT_EQ(dfaUpdate(nullptr), 0);

  // Closing the current file leaves none; its handle is not used again.
  dfaClose(df);
  expect_all_refused();
  dfaSetBlk(df);
  expect_all_refused();
  dfaClose(df);
  EXPECT_THAT(audits_, IsEmpty());
}

TEST_F(DataFileTest, SetBlkChoosesTheFileTheCallsActOn) {
  DFAFILE *big = open("BIG.DAT");
  DFAFILE *small = open("SMALL.DAT", 8);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(dfaInsert(record("small", 0, 8).data()), 1);  // the file opened last is current
  dfaSetBlk(big);
  EXPECT_EQ(find("small"), "");
  EXPECT_EQ(dfaInsert(record("big").data()), 1);
  dfaSetBlk(small);
  EXPECT_EQ(find("small", 8), std::string("small\0\0\0", 8));
  EXPECT_EQ(find("big", 8), "");
}

TEST_F(DataFileTest, AStorageFailureReturnsZeroAndWritesOneConsoleEntry) {
  ASSERT_NE(open(kLive), nullptr);
  ASSERT_EQ(dfaInsert(record("key").data()), 1);
  fs::remove(kLive);  // SQLite refuses to write a file that has been removed

  EXPECT_EQ(dfaInsert(record("new").data()), 0);
  EXPECT_THAT(audits_, ElementsAre(StartsWith("DATA FILE: TRENKO.DAT: insert failed: ")));
  ASSERT_EQ(find("key"), str(record("key")));
  EXPECT_EQ(dfaUpdate(record("key", 'x').data()), 0);
  ASSERT_EQ(audits_.size(), 2u);
  EXPECT_THAT(audits_[1], StartsWith("DATA FILE: TRENKO.DAT: update failed: "));
  EXPECT_EQ(find("key"), str(record("key")));

  // A file that cannot be made at all is a failure too, not a refusal.
  audits_.clear();
  EXPECT_EQ(open("NO-FOLDER/TRENKO.DAT"), nullptr);
  EXPECT_THAT(audits_, ElementsAre(StartsWith("DATA FILE: NO-FOLDER/TRENKO.DAT: open failed: ")));
  EXPECT_THAT(fatals_, IsEmpty());
}

// pilo-mkdatafile, run as the operator runs it.
class MkDataFileTest : public DataFileTest {
 protected:
  static fs::path program() {
#ifdef PILO_MKDATAFILE
    return PILO_MKDATAFILE;
#else
    // The build tree: tests/platform/datafile_test beside platform/.
    return fs::read_symlink("/proc/self/exe").parent_path() / "../../platform/pilo-mkdatafile";
#endif
  }

  // Runs the program with args; returns its exit status, *out its output.
  static int run(const std::string &args, std::string *out) {
    std::string cmd = "'" + program().string() + "' " + args + " 2>&1";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    out->clear();
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(MkDataFileTest, MakesAnEmptyFileAndRefusesToOverwrite) {
  ASSERT_TRUE(fs::exists(program())) << program() << " is not built";
  std::string out;
  ASSERT_EQ(run("TRENKO.VIR 504", &out), 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_THAT(files(), ElementsAre("TRENKO.VIR"));
  EXPECT_EQ(pilo::check_data_file("TRENKO.VIR").reclen, kLen);

  DFAFILE *df = open("TRENKO.VIR");
  ASSERT_NE(df, nullptr);
  EXPECT_EQ(find("key"), "");
  ASSERT_EQ(dfaInsert(record("key").data()), 1);
  dfaClose(df);
  const std::string used = slurp("TRENKO.VIR");

  EXPECT_EQ(run("TRENKO.VIR 504", &out), 1);
  EXPECT_THAT(out, HasSubstr("TRENKO.VIR: already exists"));
  EXPECT_EQ(slurp("TRENKO.VIR"), used);

  ASSERT_EQ(run("TRENKO.VIR 100 --force", &out), 0) << out;
  EXPECT_EQ(pilo::check_data_file("TRENKO.VIR").reclen, 100u);
  EXPECT_THAT(files(), ElementsAre("TRENKO.VIR"));
}

TEST_F(MkDataFileTest, ExplainsItsArguments) {
  ASSERT_TRUE(fs::exists(program())) << program() << " is not built";
  for (const char *args : {"", "F.DAT", "F.DAT 0", "F.DAT 12x", "F.DAT 99999999999",
                           "F.DAT 10 G.DAT", "F.DAT 10 --overwrite"}) {
    SCOPED_TRACE(args);
    std::string out;
    EXPECT_EQ(run(args, &out), 1);
    EXPECT_THAT(out, HasSubstr("usage: pilo-mkdatafile FILE RECLEN [--force]"));
    EXPECT_THAT(files(), IsEmpty());
  }
}

}  // namespace
