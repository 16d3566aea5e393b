// End-to-end tests of the data folder's files as the operator finds them,
// with the real pilohost and the tests' greeter module: private modes
// whatever the umask, looser files tightened at start with a note, links
// left alone, and an audit log that cannot be written.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/server_process.h"
#include "tests/e2e/telnet_client.h"
#include "tests/server/test_support.h"

namespace pilo::e2e {
namespace {

using pilo::test::Umask;

namespace fs = std::filesystem;

constexpr const char *kPassword = "sesame42";

// Uses lstat, so a symlink reports its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits too, so a comparison with 0700u also fails if one of those is
// set. A failed lstat is recorded as a test failure and gives 0.
mode_t mode_of(const fs::path &p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The search resumes one character past each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


class FilesE2E : public ::testing::Test {
 protected:
  // Only the path is set; the folder is not made here, so its mode later shows what the program
  // that made it chose.
  void SetUp() override { data_ = tmp_.path() / "var"; }

  // An ASSERT leaves only this helper, hence ASSERT_NO_FATAL_FAILURE around the calls. On a
  // restart the new process object is built before the old one is destroyed, so stop() has to come
  // first.
  void start() {
    server_ = std::make_unique<ServerProcess>(data_, std::vector<std::string>{"--module", GREETER_DIR});
    ASSERT_TRUE(server_->started()) << server_->log();
  }

  void stop() { ASSERT_EQ(server_->stop(SIGTERM), std::optional<int>(0)) << server_->log(); }

  // Waits (generously) until the host's console shows the text.
  bool wait_console(const std::string &text) {
    // A timeout gives false and not a failure, which leaves the caller to choose between ASSERT
    // and EXPECT.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (server_->log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Declared first and so destroyed last: the folder outlives server_, which works in it.
  TempFolder tmp_;
  fs::path data_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(FilesE2E, UnderAnOpenUmaskTheFolderTheAccountsAndTheLogsAreTheOperatorsAlone) {
  // A umask of 0 takes no bits away and child processes inherit it, so the modes below are the
  // ones the host itself asked for.
  Umask open_mask(0);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_console("SYSTEM UP"));
  EXPECT_EQ(mode_of(data_), 0700u) << "the data folder the host made";
  EXPECT_EQ(mode_of(data_ / "pilohost.db"), 0600u);
  EXPECT_EQ(mode_of(data_ / "AUDIT.LOG"), 0600u);
  stop();
  // A second, untouched folder, because here the account command and not the host has to create
  // it.
  const fs::path other = tmp_.path() / "other";
  ASSERT_TRUE(add_user(other, "alice", kPassword));
  EXPECT_EQ(mode_of(other), 0700u) << "the data folder user add made";
  EXPECT_EQ(mode_of(other / "pilohost.db"), 0600u);
}

TEST_F(FilesE2E, LooserFilesAreTightenedAtStartWithANoteAndLinksAreLeftAlone) {
  // This first run leaves a database and an audit log to loosen; the host is stopped before the
  // modes change because the tightening happens at start.
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_console("SYSTEM UP"));
  stop();
  const fs::path outside = tmp_.path() / "outside.log";
  std::ofstream(outside) << "not the host's\n";
  fs::permissions(outside, fs::perms(0644));
  // The target is loose on purpose: a chmod through the link would turn its 0644 into something
  // else, which the check on outside would show.
  fs::create_symlink(outside, data_ / "PILO.LOG");
  fs::permissions(data_, fs::perms(0755));
  fs::permissions(data_ / "pilohost.db", fs::perms(0644));
  fs::permissions(data_ / "AUDIT.LOG", fs::perms(0666));

  ASSERT_NO_FATAL_FAILURE(start());
  const std::string v = data_.string();
  std::string console = server_->log();
  EXPECT_EQ(count(console, "pilohost: " + v + " was readable by others (0755): now 0700\n"), 1u)
      << console;
  EXPECT_EQ(count(console, "pilohost: " + v + "/pilohost.db was readable by others (0644): now 0600\n"),
            1u)
      << console;
  EXPECT_EQ(count(console, "pilohost: " + v +
                               "/AUDIT.LOG was readable and writable by others (0666): now 0600\n"),
            1u)
      << console;
  EXPECT_EQ(console.find("PILO.LOG"), std::string::npos) << console;
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "pilohost.db"), 0600u);
  EXPECT_EQ(mode_of(data_ / "AUDIT.LOG"), 0600u);
  EXPECT_TRUE(fs::is_symlink(data_ / "PILO.LOG"));
  EXPECT_EQ(mode_of(outside), 0644u);
  stop();

  // The account commands tighten the database before they open it.
  fs::permissions(data_ / "pilohost.db", fs::perms(0640));
  std::string out;
  ASSERT_EQ(run_pilohost({"user", "list", "--data", v}, "", &out), 0) << out;
  // Mode 0640 opens the file to the group alone, and that already counts as readable by others.
  EXPECT_EQ(count(out, "pilohost: " + v + "/pilohost.db was readable by others (0640): now 0600\n"),
            1u)
      << out;
  EXPECT_EQ(mode_of(data_ / "pilohost.db"), 0600u);
}

TEST_F(FilesE2E, AnAuditLogThatCannotBeWrittenIsSaidOnceAndTheConsoleGoesOn) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  // Taken before the host runs, to compare at the end: a chmod that followed the link would alter
  // the device itself.
  const mode_t full_mode = mode_of("/dev/full");
  fs::create_symlink("/dev/full", data_ / "AUDIT.LOG");  // every write: no space left
  ASSERT_NO_FATAL_FAILURE(start());
  auto c = std::make_unique<TelnetClient>(server_->port());
  ASSERT_TRUE(c->connected());
  ASSERT_TRUE(c->wait_prompt("User-ID: ")) << c->screen().dump();
  c->line("alice");
  ASSERT_TRUE(c->wait_prompt("Password: ")) << c->screen().dump();
  c->line(kPassword);
  ASSERT_TRUE(c->pass_terminal_prompt()) << c->screen().dump();
  ASSERT_TRUE(c->wait_text("Greeter here.  Your name?")) << c->screen().dump();
  c->line("Bob");
  EXPECT_TRUE(c->wait_text("Hello, Bob!")) << c->screen().dump();
  EXPECT_TRUE(wait_console("LOGON"));
  EXPECT_TRUE(wait_console("GREETER  kick ran"));
  stop();

  std::string console = server_->log();
  // The short text catches a repeat in any wording, and the longer one below pins the path and the
  // reason.
  EXPECT_EQ(count(console, "cannot write the audit log"), 1u) << console;
  EXPECT_EQ(count(console, "pilohost: " + (data_ / "AUDIT.LOG").string() +
                               ": cannot write the audit log: No space left on device"),
            1u)
      << console;
  // SYSTEM DOWN is written during shutdown, so the console is read after stop(). The later entries
  // show that logging to it outlived the failed write.
  for (const char *entry : {"  SYSTEM UP  ", "  GREETER  ready", "  LOGON  ", "  SYSTEM DOWN  "})
    EXPECT_EQ(count(console, entry), 1u) << entry << "\n" << console;
  EXPECT_TRUE(fs::is_symlink(data_ / "AUDIT.LOG"));
  EXPECT_EQ(fs::read_symlink(data_ / "AUDIT.LOG"), "/dev/full");
  EXPECT_EQ(mode_of("/dev/full"), full_mode);
}

}  // namespace
}  // namespace pilo::e2e
