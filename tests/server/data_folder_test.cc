// data_folder_test.cc -- the data folder on real files in a folder of each
// test's own: what the host makes is private whatever the umask, looser
// files are tightened with a note, and symbolic links are left alone.
#include "platform/server/ops/data_folder.h"
#include "tests/server/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pilo::server::DataFolder;
using ::testing::ElementsAre;
using pilo::test::Console;
using pilo::test::Folder;
using pilo::test::Umask;


mode_t mode_of(const fs::path &p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file with that mode (the umask left out).
void make_file(const fs::path &p, mode_t mode) {
  std::ofstream(p) << "x";
  fs::permissions(p, static_cast<fs::perms>(mode));
}

TEST(DataFolder, UnderAnOpenUmaskWhatTheHostMakesIsTheOperatorsAlone) {
  Folder tmp;
  Umask open_mask(0);
  const fs::path var = tmp.path() / "var";
  Console console;
  std::string error;
  auto folder = DataFolder::prepare(var, &error, console.file());
  ASSERT_TRUE(folder) << error;
  // What the host, SQLite and a module make from now on.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((var / "pilohost.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::FILE *log = std::fopen((var / "PILO.LOG").c_str(), "a");  // as the game makes its log
  ASSERT_NE(log, nullptr);
  std::fclose(log);
  fs::create_directory(var / "GCVIRDAT");

  EXPECT_EQ(mode_of(var), 0700u);
  EXPECT_EQ(mode_of(var / "pilohost.lock"), 0600u);
  EXPECT_EQ(mode_of(var / "pilohost.db"), 0600u);
  EXPECT_EQ(mode_of(var / "PILO.LOG"), 0600u);
  EXPECT_EQ(mode_of(var / "GCVIRDAT"), 0700u);
  EXPECT_THAT(console.lines(), ElementsAre());  // nothing was looser
}

TEST(DataFolder, LooserFilesAreTightenedWithANoteAndLinksAndOtherFilesLeftAlone) {
  Folder tmp;
  Umask mask(022);
  const fs::path var = tmp.path() / "var";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directory(var);
  fs::permissions(var, fs::perms(0755));
  make_file(outside, 0644);
  struct Case {
    const char *name;  // in the data folder
    mode_t before;     // its mode at the start
    mode_t after;      // after the tightening
  };
  const Case cases[] = {
      {"pilohost.db", 0644, 0600},
      {"pilohost.db-journal", 0660, 0600},
      {"AUDIT.LOG", 0622, 0600},
      {"AUDIT.LOG.1", 0600, 0600},  // private already
      {"PILO.LOG.1", 0400, 0400},   // private already, and not loosened
      {"GREETER.MCV", 0644, 0644},  // a module's file, not a private one
  };
  for (const Case &k : cases) make_file(var / k.name, k.before);
  fs::create_symlink(outside, var / "PILO.LOG");  // a link to a file elsewhere

  Console console;
  std::string error;
  {
    auto folder = DataFolder::prepare(var, &error, console.file());
    ASSERT_TRUE(folder) << error;
  }
  const std::string v = var.string();
  EXPECT_THAT(console.lines(),
              ElementsAre("pilohost: " + v + " was readable by others (0755): now 0700",
                          "pilohost: " + v + "/pilohost.db was readable by others (0644): now 0600",
                          "pilohost: " + v +
                              "/pilohost.db-journal was readable and writable by others (0660): "
                              "now 0600",
                          "pilohost: " + v + "/AUDIT.LOG was writable by others (0622): now 0600"));
  EXPECT_EQ(mode_of(var), 0700u);
  for (const Case &k : cases) EXPECT_EQ(mode_of(var / k.name), k.after) << k.name;
  EXPECT_TRUE(fs::is_symlink(var / "PILO.LOG"));
  EXPECT_EQ(mode_of(outside), 0644u);  // the link's target is untouched

  // Once tight, a later start has nothing to say.
  Console again;
  auto folder = DataFolder::prepare(var, &error, again.file());
  ASSERT_TRUE(folder) << error;
  EXPECT_THAT(again.lines(), ElementsAre());
}

TEST(DataFolder, AFolderNamedByALinkKeepsItsModeAndOnlyTheNamedFilesAreTightened) {
  Folder tmp;
  Umask mask(022);
  const fs::path real = tmp.path() / "real";
  const fs::path link = tmp.path() / "var";
  fs::create_directory(real);
  fs::permissions(real, fs::perms(0755));
  fs::create_symlink(real, link);
  make_file(real / "ssh_host_key", 0644);
  make_file(real / "pilohost.db", 0644);
  fs::create_symlink("/dev/full", real / "AUDIT.LOG");
  const mode_t full_mode = mode_of("/dev/full");

  const std::string_view names[] = {"ssh_host_key", "AUDIT.LOG", "missing"};
  EXPECT_THAT(DataFolder::tighten(link, names),
              ElementsAre(link.string() +
                              " is a symbolic link: the folder it names stays readable by "
                              "others (0755)",
                          link.string() + "/ssh_host_key was readable by others (0644): now 0600"));
  EXPECT_EQ(mode_of(real), 0755u);
  EXPECT_EQ(mode_of(real / "ssh_host_key"), 0600u);
  EXPECT_EQ(mode_of(real / "pilohost.db"), 0644u);  // not named
  EXPECT_EQ(mode_of("/dev/full"), full_mode);
}

}  // namespace
