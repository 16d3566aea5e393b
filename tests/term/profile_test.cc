// profile_test.cc -- the terminal profile: its stored form both ways, its
// merge with the probe, the summary line and the dialogue that changes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/term/profile.h"
#include "platform/term/profiledialog.h"

namespace pilo::term {
namespace {

// Builds each of the 36 combinations of the three choices (3 x 4 x 3), writes it with to_string()
// and reads it back with parse(). The three-value initializer leaves watch at its default, so the
// watch field's own round trip is checked with the dialogue below.
TEST(TermProfile, StoredFormRoundTrips) {
  for (auto cs : {CharsetChoice::kAuto, CharsetChoice::kCp437, CharsetChoice::kUtf8})
    for (auto m : {MusicChoice::kAuto, MusicChoice::kNone, MusicChoice::kAsSent, MusicChoice::kCTerm})
      for (auto k : {KeysChoice::kAuto, KeysChoice::kOn, KeysChoice::kOff}) {
        const TermProfile p{cs, m, k};
        const ProfileParse back = TermProfile::parse(p.to_string());
        EXPECT_EQ(back.profile, p) << p.to_string();
        EXPECT_TRUE(back.problems.empty()) << p.to_string();
      }
  // Pins the exact text as well: a round trip alone would still pass if writer and reader changed
  // together, yet strings already kept with accounts would no longer read the same.
  EXPECT_EQ((TermProfile{CharsetChoice::kUtf8, MusicChoice::kNone, KeysChoice::kOn}).to_string(),
            "charset=utf8;music=none;keys=on");
  EXPECT_EQ(TermProfile{}.to_string(), "charset=auto;music=auto;keys=auto");
}

// Parsing goes field by field: a bad field adds one problem and leaves its setting at auto, while
// the good fields around it still count. In "charset=ebcdic;music=ansi" the charset stays auto
// with one problem, and the music is still taken.
TEST(TermProfile, ParseIsSafeOnAnything) {
  struct Case {
    std::string text;
    TermProfile profile;
    size_t problems;
  };
  // Empty fields are no problem, case and blanks around names and values are ignored, and a
  // repeated name takes its last value without complaint. The row with a NUL passes its length,
  // 22, because a plain C string would end at the NUL and lose ";keys=off"; the NUL spoils the
  // value "utf8", so charset stays auto.
  const Case cases[] = {
      {"", {}, 0},
      {";;;", {}, 0},
      {" Charset = UTF8 ; MUSIC=CTerm ", {CharsetChoice::kUtf8, MusicChoice::kCTerm, KeysChoice::kAuto}, 0},
      {"keys=off;charset=cp437", {CharsetChoice::kCp437, MusicChoice::kAuto, KeysChoice::kOff}, 0},
      {"charset=ebcdic;music=ansi", {CharsetChoice::kAuto, MusicChoice::kAsSent, KeysChoice::kAuto}, 1},
      {"colour=yes;keys=on", {CharsetChoice::kAuto, MusicChoice::kAuto, KeysChoice::kOn}, 1},
      {"garbage", {}, 1},
      {"music=none;music=cterm", {CharsetChoice::kAuto, MusicChoice::kCTerm, KeysChoice::kAuto}, 0},
      {"charset=", {}, 1},
      {std::string("charset=utf8\0;keys=off", 22), {CharsetChoice::kAuto, MusicChoice::kAuto, KeysChoice::kOff}, 1},
      {"\xff\xfe=\x01;=;=x", {}, 3},
  };
  for (const Case &c : cases) {
    const ProfileParse r = TermProfile::parse(c.text);
    EXPECT_EQ(r.profile, c.profile) << c.text;
    EXPECT_EQ(r.problems.size(), c.problems) << c.text;
  }
}

TEST(TermProfile, ChoicesOverrideTheProbeAndAutoKeepsIt) {
  // A size other than the default 80x24 shows that the merge carries the probe's columns and rows
  // through; the profile has no choice that could replace them.
  const TermSettings probed{Charset::kUtf8, Music::kNone, true, 132, 43};
  EXPECT_EQ(TermProfile().effective(probed), probed);
  const TermSettings mine =
      TermProfile{CharsetChoice::kCp437, MusicChoice::kCTerm, KeysChoice::kOff}.effective(probed);
  EXPECT_EQ(mine, (TermSettings{Charset::kCp437, Music::kCTerm, false, 132, 43}));
  // Keys "on" agrees with what was probed, so the music is the one value that may differ in the
  // result.
  const TermProfile music_only{CharsetChoice::kAuto, MusicChoice::kAsSent, KeysChoice::kOn};
  EXPECT_EQ(music_only.effective(probed), (TermSettings{Charset::kUtf8, Music::kAsSent, true, 132, 43}));
}

// Keys are mentioned only when they are not adapted: the third case has keymap false and gains
// "keys as sent", the first two say nothing of them.
TEST(TermProfile, SummaryLine) {
  EXPECT_EQ(describe({Charset::kUtf8, Music::kNone, true, 80, 24}),
            "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change");
  EXPECT_EQ(describe({Charset::kCp437, Music::kCTerm, true, 80, 25}),
            "Terminal: CP437, CTerm music, 80x25 - Enter to go on, T to change");
  EXPECT_EQ(describe({Charset::kCp437, Music::kAsSent, false, 80, 24}),
            "Terminal: CP437, ANSI music, keys as sent, 80x24 - Enter to go on, T to change");
  // ASCII bytes read the same in CP437 and UTF-8, so the line stays legible even when the charset
  // it reports is the wrong one.
  for (unsigned char c : describe({Charset::kUtf8, Music::kNone, true, 80, 24})) EXPECT_LT(c, 0x80);
}

// 80x24 itself is enough. One row less warns, and so does 40x50, where the rows suffice but the
// columns do not: either dimension alone triggers the warning.
TEST(TermProfile, SmallScreenWarning) {
  EXPECT_EQ(small_screen_warning({Charset::kUtf8, Music::kNone, true, 80, 24}), "");
  EXPECT_EQ(small_screen_warning({Charset::kUtf8, Music::kNone, true, 132, 50}), "");
  EXPECT_EQ(small_screen_warning({Charset::kUtf8, Music::kNone, true, 80, 23}),
            "Warning: your screen is 80x23; the game needs 80x24 and will not show in full.\r\n");
  EXPECT_NE(small_screen_warning({Charset::kUtf8, Music::kNone, true, 40, 50}), "");
}

// No music here matters to the dialogue tests: choosing any music form against these settings
// brings up the yes/no question.
const TermSettings kProbed{Charset::kUtf8, Music::kNone, true, 80, 24};

// Plays lines into a dialogue; returns the prompts shown after each.
std::vector<std::string> play(ProfileDialog &d, const std::vector<std::string> &lines) {
  // The opening prompt goes in first, so shown[i] is what the caller sees after lines[i - 1], and
  // n lines played in full give n + 1 entries.
  std::vector<std::string> shown{d.prompt()};
  for (const std::string &l : lines) {
    // Lines left over once the dialogue is done are not played, so a dialogue that ends early
    // gives a shorter vector; the size checks in the tests catch that before they index it.
    if (d.take_line(l) == ProfileDialog::Step::kDone) {
      shown.push_back("<done>");
      break;
    }
    shown.push_back(d.prompt());
  }
  return shown;
}

TEST(ProfileDialog, EnterGoesOnUnchanged) {
  ProfileDialog d(TermProfile{}, kProbed);
  EXPECT_EQ(d.prompt(), "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change ");
  EXPECT_EQ(d.take_line(""), ProfileDialog::Step::kDone);
  EXPECT_FALSE(d.changed());
  EXPECT_EQ(d.take_line("T"), ProfileDialog::Step::kDone);  // over is over
}

TEST(ProfileDialog, TChangesASettingAndReturnsToTheSummary) {
  ProfileDialog d(TermProfile{}, kProbed);
  // Blanks and case do not matter in an answer. The first empty line leaves the menu for the
  // summary, the second accepts the summary and ends the dialogue.
  const auto shown = play(d, {" t ", "m", "C", "y", "", ""});
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[1],
            "Terminal settings (auto: as found when you called)\r\n"
            "  C  characters  auto (UTF-8)\r\n"
            "  M  music       auto (no music)\r\n"
            "  K  keys        auto (adapted)\r\n"
            "  W  watching    others may watch\r\n"
            "Change C, M, K or W, or Enter when done: ");
  EXPECT_EQ(shown[2],
            "Music:  A  auto (no music)  N  no music  S  ANSI music  C  CTerm music\r\n"
            "Your choice (Enter keeps it): ");
  // The probe found no music: the caller is warned before it is taken.
  EXPECT_EQ(shown[3],
            "Your terminal did not show that it plays CTerm music.  Where it does not,\r\n"
            "the tunes print letters over the game.  Take it anyway? (Y/N, Enter: no): ");
  EXPECT_NE(shown[4].find("  M  music       CTerm music\r\n"), std::string::npos) << shown[4];
  EXPECT_EQ(shown[5], "Terminal: UTF-8, CTerm music, 80x24 - Enter to go on, T to change ");
  EXPECT_EQ(shown[6], "<done>");
  EXPECT_TRUE(d.changed());
  EXPECT_EQ(d.profile().to_string(), "charset=auto;music=cterm;keys=auto");
  EXPECT_EQ(d.effective().music, Music::kCTerm);
}

TEST(ProfileDialog, WatchingIsTheCallersChoiceAndTheSummaryCountsWatchers) {
  ProfileDialog d(TermProfile{}, kProbed);
  d.set_watchers(2);
  const auto shown = play(d, {"t", "w", "n", "", ""});
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0], "Terminal: UTF-8, no music, 80x24, watched by 2 - Enter to go on, T to change ");
  EXPECT_EQ(shown[2],
            "Watching your games:  Y  others may watch  N  only the sysop\r\n"
            "Your choice (Enter keeps it): ");
  EXPECT_NE(shown[3].find("  W  watching    only the sysop may watch\r\n"), std::string::npos);
  EXPECT_FALSE(d.profile().watch);
  // Kept with the account, and read back; an account that never chose may be watched.
  EXPECT_EQ(d.profile().to_string(), "charset=auto;music=auto;keys=auto;watch=off");
  // The watch field is written when watching is off and left out at its default, so a string
  // without it must read as "may be watched". An unknown value also falls back to that, with one
  // problem reported.
  EXPECT_FALSE(TermProfile::parse(d.profile().to_string()).profile.watch);
  EXPECT_TRUE(TermProfile::parse("charset=auto;music=auto;keys=auto").profile.watch);
  const ProfileParse odd = TermProfile::parse("watch=maybe");
  EXPECT_TRUE(odd.profile.watch);
  EXPECT_EQ(odd.problems.size(), 1u);
}

TEST(ProfileDialog, MusicTheProbeDidNotFindIsTakenOnlyOnAYes) {
  // Declined (N, or Enter): the music stays as it was.
  for (const char *no : {"N", ""}) {
    ProfileDialog d(TermProfile{}, kProbed);
    // After the refusal the menu returns, so the two empty lines that follow close the menu and
    // then the summary.
    const auto shown = play(d, {"T", "M", "S", no, "", ""});
    EXPECT_EQ(shown[3].rfind("Your terminal did not show that it plays ANSI music.", 0), 0u)
        << shown[3];
    EXPECT_FALSE(d.changed());
    EXPECT_EQ(d.effective().music, Music::kNone);
  }
  // A form the probe found is taken at once, without a word.
  TermSettings cterm = kProbed;
  cterm.music = Music::kCTerm;
  ProfileDialog d(TermProfile{}, cterm);
  // One line fewer than above: with no question asked, the menu is already back at shown[3].
  const auto shown = play(d, {"T", "M", "C", "", ""});
  EXPECT_EQ(shown[3].rfind("Terminal settings", 0), 0u) << shown[3];
  EXPECT_EQ(d.profile().music, MusicChoice::kCTerm);
}

TEST(ProfileDialog, EverySettingAndBackToAuto) {
  ProfileDialog d(TermProfile{CharsetChoice::kCp437, MusicChoice::kNone, KeysChoice::kOn}, kProbed);
  // C U sets UTF-8, K N turns key adaption off, M A and C A put music and charset back to auto.
  // Auto music raises no question, since it takes what the probe found. The charset ends as the
  // probed UTF-8, not the CP437 the profile started with.
  play(d, {"T", "C", "U", "K", "N", "M", "A", "C", "A", "", ""});
  EXPECT_EQ(d.profile(), (TermProfile{CharsetChoice::kAuto, MusicChoice::kAuto, KeysChoice::kOff}));
  EXPECT_EQ(d.effective(), (TermSettings{Charset::kUtf8, Music::kNone, false, 80, 24}));
}

TEST(ProfileDialog, NonsenseAsksAgainAndChangesNothing) {
  ProfileDialog d(TermProfile{}, kProbed);
  // "yes" is refused at the summary, Z in the menu and 42 among the characters; each time the same
  // prompt returns behind the reminder. The three empty lines then keep the charset, leave the
  // menu and accept the summary.
  const auto shown = play(d, {"yes", "T", "Z", "C", "42", "", "", ""});
  const std::string again = "Please type one of the letters shown, or just Enter.\r\n";
  EXPECT_EQ(shown[1], again + "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change ");
  EXPECT_EQ(shown[3].rfind(again, 0), 0u);                 // Z in the menu
  EXPECT_EQ(shown[5].rfind(again + "Characters:", 0), 0u);  // 42 as a charset
  EXPECT_EQ(shown[6].find(again), std::string::npos);      // Enter keeps it
  EXPECT_EQ(shown.back(), "<done>");
  EXPECT_FALSE(d.changed());
}

}  // namespace
}  // namespace pilo::term
