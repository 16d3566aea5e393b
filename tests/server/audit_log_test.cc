// audit_log_test.cc -- the console audit on real files in a folder of each
// test's own: whole lines on the console and in AUDIT.LOG, the file set
// aside at its limit, failing writes said once, and callers' fields quoted.
#include "platform/server/ops/audit_log.h"
#include "tests/server/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pilo::server::AuditLog;
using pilo::server::kAuditEntryMax;
using pilo::server::audit_field;
using ::testing::HasSubstr;
using pilo::test::Console;
using pilo::test::Folder;
using pilo::test::lines_of;
using pilo::test::Umask;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every line is a whole entry: a stamp, two spaces, the title; the text
// ends with a line end.
void expect_whole_entries(const std::string &text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  static const std::regex kEntry("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  [A-Z].*");
  for (const std::string &l : lines_of(text)) EXPECT_TRUE(std::regex_match(l, kEntry)) << l;
}

mode_t mode_of(const fs::path &p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AuditLog, EntriesAreWholePrivateLinesOnTheConsoleAndInTheFileAndBounded) {
  Folder dir;
  Console out, err;
  mode_t old_mask = ::umask(0);
  AuditLog log(out.file(), err.file());
  std::string why;
  bool opened = log.open(dir.path() / "AUDIT.LOG", 1 << 20, &why);
  ::umask(old_mask);
  ASSERT_TRUE(opened) << why;
  log.write("SYSTEM UP", "serving");
  log.write("GREETER", "bell\a and\r\nescape\x1b[2J");
  log.write("LONG", std::string(3 * kAuditEntryMax, 'x'));
  EXPECT_EQ(mode_of(dir.path() / "AUDIT.LOG"), 0600u);  // whatever the umask
  std::string file = slurp(dir.path() / "AUDIT.LOG");
  EXPECT_EQ(out.text(), file);
  EXPECT_EQ(err.text(), "");
  expect_whole_entries(file);
  std::vector<std::string> lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3u) << file;
  EXPECT_THAT(lines[0], testing::EndsWith("  SYSTEM UP  serving"));
  EXPECT_THAT(lines[1], testing::EndsWith("  GREETER  bell. and..escape.[2J"));
  EXPECT_EQ(lines[2].size() + 1, kAuditEntryMax);  // cut, line end included
  EXPECT_THAT(lines[2], testing::EndsWith("xxx..."));
}

TEST(AuditLog, PastItsLimitTheFileIsSetAsideReplacingAnOlderOneAndANewOneStarts) {
  Folder dir;
  Console out, err;
  const fs::path live = dir.path() / "AUDIT.LOG";
  const fs::path aside = dir.path() / "AUDIT.LOG.1";
  std::ofstream(aside) << "an older set-aside log\n";
  // Every entry has the same length, so the limit is ten entries.
  auto detail = [](int n) {
    char text[16];
    std::snprintf(text, sizeof text, "entry %03d ", n);
    return std::string(text) + std::string(60, '=');
  };
  const std::size_t entry = std::string("2026-03-15 14:05:08  T  ").size() + detail(0).size() + 1;
  AuditLog log(out.file(), err.file());
  std::string why;
  ASSERT_TRUE(log.open(live, 10 * entry, &why)) << why;
  for (int n = 1; n <= 25; ++n) {
    log.write("T", detail(n));
    EXPECT_LE(fs::file_size(live), 10 * entry) << "after entry " << n;
  }
  // 1..10 filled the first file; 11 set it aside; 21 set 11..20 aside over it.
  auto entries = [&](int from, int to) {
    std::string all;
    for (int n = from; n <= to; ++n) all += detail(n) + "\n";
    return all;
  };
  auto details = [](const std::string &text) {
    std::string all;
    for (const std::string &l : lines_of(text)) all += l.substr(l.rfind("  ") + 2) + "\n";
    return all;
  };
  std::string old_text = slurp(aside), new_text = slurp(live);
  expect_whole_entries(old_text);
  expect_whole_entries(new_text);
  EXPECT_EQ(details(old_text), entries(11, 20));
  EXPECT_EQ(details(new_text), entries(21, 25));
  EXPECT_EQ(details(out.text()), entries(1, 25));  // the console has every one
  EXPECT_EQ(err.text(), "");

  // When the file cannot be set aside, it grows on, whole, and that is said once.
  fs::remove(aside);
  fs::create_directory(aside);
  std::ofstream(aside / "in the way") << "x";
  for (int n = 26; n <= 40; ++n) log.write("T", detail(n));
  EXPECT_EQ(details(slurp(live)), entries(21, 40));
  EXPECT_EQ(count(err.text(), "cannot set the audit log aside as " + aside.string()), 1u)
      << err.text();
}

// A log whose writes fail: nothing reaches the file and it is said once,
// the console goes on, and when writing works again that is said once and
// the file is told how many entries it is missing.
TEST(AuditLog, AFailingFileIsSaidOnceAndAgainWhenItWorksWithNoLineLeftCut) {
  std::signal(SIGXFSZ, SIG_IGN);  // as pilohost does: a size limit is an error
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
  struct Case {
    const char *name;
    const char *error;                                  // strerror of the failure
    const char *lost;                                   // entries that miss the file
    std::function<void(const fs::path &)> before_open;  // sets up the file
    std::function<void(const fs::path &)> break_it;     // makes writes fail
    std::function<void(const fs::path &)> mend_it;      // makes them work again
  };
  const Case cases[] = {
      {"full device", "No space left on device", "6",  // the first entry too
       [](const fs::path &p) { fs::create_symlink("/dev/full", p); }, [](const fs::path &) {},
       [](const fs::path &p) { fs::remove(p); }},
      // The file may grow by only part of an entry: every try is cut back.
      {"file size limit", "File too large", "5", [](const fs::path &) {},
       [&](const fs::path &p) {
         rlimit small = normal;
         small.rlim_cur = fs::file_size(p) + 30;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&](const fs::path &) { setrlimit(RLIMIT_FSIZE, &normal); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Folder dir;
    Console out, err;
    const fs::path file = dir.path() / "AUDIT.LOG";
    k.before_open(file);
    AuditLog log(out.file(), err.file());
    std::string why;
    ASSERT_TRUE(log.open(file, 1 << 20, &why)) << why;
    log.write("FIRST", "before the trouble");
    std::string kept = fs::is_symlink(file) ? "" : slurp(file);
    // No test output while a size limit is on.
    k.break_it(file);
    for (int n = 0; n < 5; ++n) log.write("LOST", "entry " + std::to_string(n));
    std::string during = fs::is_symlink(file) ? "" : slurp(file);
    k.mend_it(file);
    log.write("BACK", "after the trouble");
    log.write("AGAIN", "and on");

    EXPECT_EQ(during, kept);  // nothing of the lost entries, not a byte
    std::string e = err.text();
    EXPECT_EQ(count(e, "\n"), 2u) << e;
    EXPECT_EQ(count(e, "pilohost: " + file.string() + ": cannot write the audit log: " +
                           k.error + "; entries go to the console only"),
              1u)
        << e;
    EXPECT_EQ(count(e, "pilohost: " + file.string() + ": the audit log is written again (" +
                           k.lost + " entries lost)"),
              1u)
        << e;
    // The console has every entry; the file every one it could take, and
    // a line where the others are missing.
    std::string o = out.text();
    expect_whole_entries(o);
    EXPECT_EQ(lines_of(o).size(), 8u) << o;
    for (int n = 0; n < 5; ++n) EXPECT_THAT(o, HasSubstr("  LOST  entry " + std::to_string(n)));
    std::string f = slurp(file);
    expect_whole_entries(f);
    EXPECT_EQ(f.find("LOST"), std::string::npos) << f;
    EXPECT_THAT(f, HasSubstr(std::string("  AUDIT LOG  ") + k.lost + " entries missing here: " +
                             k.error + "\n"));
    EXPECT_THAT(f, testing::EndsWith("  BACK  after the trouble\n" + lines_of(o).back() + "\n"));
  }
}

// Reads a field audit_field() made back: its text, or nothing when it is not
// one well-formed field of printable ASCII with every quote escaped.
std::optional<std::string> unquote(const std::string &q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    auto c = static_cast<unsigned char>(q[i]);
    if (c < 0x20 || c >= 0x7F || c == '"') return std::nullopt;
    if (c != '\\') {
      out += q[i];
      continue;
    }
    if (i + 2 >= q.size()) return std::nullopt;  // escapes the closing quote
    char next = q[++i];
    if (next == '"' || next == '\\') {
      out += next;
    } else if (next == 'x' && i + 3 < q.size() && std::isxdigit(static_cast<unsigned char>(q[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(q[i + 2]))) {
      out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

TEST(AuditLog, ACallersFieldIsQuotedSoItCannotForgeAnotherField) {
  struct Case {
    std::string typed;   // what the caller gave
    std::string shown;   // quoted
  };
  const Case cases[] = {
      {"alice", R"("alice")"},
      {"", R"("")"},
      {R"(x" from 6.6.6.6:1, try 3)", R"("x\" from 6.6.6.6:1, try 3")"},
      {R"(back\slash)", R"("back\\slash")"},
      {R"(ends in \)", R"("ends in \\")"},
      {R"(\" from 6.6.6.6:1)", R"("\\\" from 6.6.6.6:1")"},
      {"line\r\n2026-01-01 00:00:00  LOGON  \"root\"", R"("line\x0D\x0A2026-01-01 00:00:00  LOGON  \"root\"")"},
      {std::string("\x1b[2J\x7f\x80\xff\0z", 9), R"("\x1B[2J\x7F\x80\xFF\x00z")"},
  };
  Folder dir;
  Console out, err;
  AuditLog log(out.file(), err.file());
  std::string why;
  ASSERT_TRUE(log.open(dir.path() / "AUDIT.LOG", 1 << 20, &why)) << why;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.shown);
    EXPECT_EQ(audit_field(k.typed), k.shown);
    EXPECT_EQ(unquote(audit_field(k.typed)), std::optional<std::string>(k.typed));
    log.write("LOGIN FAILED", "user-id " + audit_field(k.typed) + " from 127.0.0.1:4000, try 1");
  }
  // In the file each entry still reads as one user-id and one address.
  static const std::regex kFailed(
      R"(.*  LOGIN FAILED  user-id ("(?:[^"\\]|\\.)*") from 127\.0\.0\.1:4000, try 1)");
  std::vector<std::string> lines = lines_of(slurp(dir.path() / "AUDIT.LOG"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kFailed)) << lines[i];
    EXPECT_EQ(unquote(m[1].str()), std::optional<std::string>(cases[i].typed)) << lines[i];
  }
}

}  // namespace
