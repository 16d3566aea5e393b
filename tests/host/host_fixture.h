// host_fixture.h -- the whole module in the test host: the shipped files
// (TRENKO.MCV, .MDF, .INS and the virgin GCVIRDAT/TRENKO.VIR made by the
// build) copied into the host's data folder, the module loaded through
// _init__trenko under TRENKO.DLL, its first real-time kick run, and
// callers of every kind ready to connect.  The timer thread is held, so a
// test runs the passes by hand with pilrti().
#ifndef PILO_TESTS_HOST_HOST_FIXTURE_H
#define PILO_TESTS_HOST_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "platform/data/datafile.h"
#include "platform/host/msgfile.h"
#include "platform/testhost/testhost.h"
#include "module/realtime/pilrtm.h"
#include "module/scores/pilscs.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

namespace pilo::test {

namespace fs = std::filesystem;

// The module's files as the build made them.
inline const fs::path kFiles = PILO_TRENKO_FILES;

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of message n as the shipped file holds it.
inline std::string msg(int n) {
  static auto file = MessageFile::load((kFiles / "TRENKO.MCV").string());
  const std::string *m = file.file ? file.file->message(n) : nullptr;
  return m ? *m : std::string();
}
// A message's text with its last character cut, as a prompt shows it.
inline std::string prompt(int n) {
  std::string m = msg(n);
  return m.substr(0, m.size() - 1);
}

// Callers.
inline const char *const kPlayer = "PLAYER";  // ordinary, wants colour
inline const char *const kSysop = "SYSOP";    // master flag
inline const char *const kKeyed = "KEYED";    // holds the key HSADMIN
inline const char *const kMono = "MONO";      // wants no colour
inline const char *const kOther = "OTHER";    // a second ordinary caller

// Forgets what an earlier test left in module-wide variables that
// start-up does not assign (each test has a fresh host).
inline void host_forget() {
  piltab = nullptr;
  pilthh = nullptr;
  pilthi = 0;
  pilmhd = nullptr;
  pilmno = 0;
  pileng = nullptr;
  pilusr = nullptr;
  pilech = -1;
  hsfile = nullptr;
  hsrec = nullptr;
  pilmsf = nullptr;
}

class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(TestHostOptions opts = {}) : host((host_forget(), opts)) {}

  void SetUp() override {
    for (const char *f : {"TRENKO.MCV", "TRENKO.MDF", "TRENKO.INS"})
      host.write_file(f, slurp(kFiles / f));
    host.write_file("GCVIRDAT/TRENKO.VIR", slurp(kFiles / "GCVIRDAT" / "TRENKO.VIR"));
    host.add_account({.userid = kPlayer});
    host.add_account({.userid = kSysop, .master = true});
    host.add_account({.userid = kKeyed, .keys = {"HSADMIN"}});
    host.add_account({.userid = kMono, .color = false});
    host.add_account({.userid = kOther});
    prepare();
    if (load_at_start) {
      load();
      if (kick_at_start) host.kick();
      ASSERT_FALSE(host.fatal()) << *host.fatal();
    }
  }
  void TearDown() override { pilstp(); }

  // Runs after the files are in place and before the module is loaded.
  virtual void prepare() {}

  void load() { modno = host.load(_init__trenko, MODLIB); }

  // Rewrites option n of the data folder's TRENKO.MCV (before load).
  void set_option(int n, const std::string &value) {
    std::string mcv = host.read_file("TRENKO.MCV");
    std::regex re("OPTION " + std::to_string(n) + " ([A-Z_]+) =[^\n]*");
    mcv = std::regex_replace(mcv, re, "OPTION " + std::to_string(n) + " $1 = " + value);
    host.write_file("TRENKO.MCV", mcv);
  }

  // A caller logs on to chan and enters the module.
  void enter(int chan, const char *userid) {
    host.connect(chan, userid);
    host.enter(chan, modno);
  }
  // Enters and chooses PLAY, then the level: the intro has started.
  void start_game(int chan, const char *userid, int level) {
    enter(chan, userid);
    host.line(chan, "P " + std::to_string(level));
  }
  // Runs the intro to its end: each step once the output before has drained.
  void run_intro(int chan) {
    for (int i = 0; i < 8 && (rec(chan)->gflags & GF_INTRO); ++i) host.drain(chan);
  }
  // Plays on by dropping every piece as soon as keys are taken, until the
  // game is over (GF_OVER) or max_passes timer passes have run.
  void drop_until_over(int chan, int max_passes = 20000) {
    for (int i = 0; i < max_passes && !(rec(chan)->gflags & GF_OVER); ++i) {
      host.settle();
      pilrti();
      host.settle();
      const uint32_t f = rec(chan)->gflags;
      if ((f & GF_LIVE) && !(f & (GF_BUSY | GF_OVER))) host.type(chan, " ");
    }
  }
  // After game over: timer passes by hand until the text asks for a key,
  // a second after it has gone (the keys are taken until then).
  void wait_for_key_prompt(int chan) {
    host.settle();
    for (int i = 0; i <= RT_OVRPASSES && (rec(chan)->gflags & GF_BUSY); ++i) {
      pilrti();
      host.settle();
    }
  }
  // After game over: the wait, then a key back to the menu.
  void leave_game_over(int chan) {
    wait_for_key_prompt(chan);
    host.type(chan, "k");
    host.settle();
  }
  // Runs the module's hang-up routine for chan the way the host calls it,
  // while the caller is still on the line (the host itself resets the
  // channel after it, which would hide what the routine did).
  void call_hangup(int chan) {
    usrnum = chan;
    usrptr = host.chan(chan);
    usaptr = host.account(chan);
    vdaptr = host.area(chan);
    module[modno]->hangup();
  }
  // The table as TRENKO.DAT holds it, read through a connection of its own.
  std::string stored_table() {
    auto opened = DataFile::open(host.folder() / "TRENKO.DAT", HSRECSZ);
    if (!opened.file) return "no file: " + opened.error.reason;
    std::string bytes(HSRECSZ, 0);
    if (opened.file->find(HSKEY, bytes.data()) != DataStatus::kDone) return "no record";
    return bytes;
  }
  std::string table() { return std::string(reinterpret_cast<const char *>(hsrec), HSRECSZ); }

  pilrec *rec(int chan) { return static_cast<pilrec *>(host.area(chan)); }
  int sub(int chan) { return host.chan(chan)->substt; }
  std::string out(int chan) { return host.take_output(chan); }
  Screen &screen(int chan) { return host.screen(chan); }

  // Audit entries whose title line is exactly title.
  std::vector<AuditEntry> audits_titled(const std::string &title) {
    std::vector<AuditEntry> v;
    for (const AuditEntry &a : host.audits())
      if (a.title == title) v.push_back(a);
    return v;
  }

  TestHost host;
  int modno = 0;
  bool load_at_start = true;
  bool kick_at_start = true;
};

}  // namespace pilo::test

#endif  // PILO_TESTS_HOST_HOST_FIXTURE_H
