// profiledialog.cc -- the terminal profile dialogue's states.
#include "platform/term/profiledialog.h"

#include <cctype>

namespace pilo::term {

namespace {

// Runs a caller through their terminal profile as a small state machine, one typed line at a time.
// take_line() turns the line into a letter, edits the working profile and picks the next state,
// while prompt() only reads that state and builds the matching text. The two share the state, the
// music form awaiting a yes, and the flag that the last line was not understood. Edits go into a
// copy beside the original, which lets the session ask at the end whether anything changed.
constexpr char kCrLf[] = "\r\n";

// A line's one letter, upper case; 0 for an empty line, -1 for anything
// that is not a single letter.
int letter_of(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  // Blanks are gone by now, so a line of spaces counts as Enter and " t " gives 'T'. The casts to
  // unsigned char matter because the ctype calls are undefined for negative values, which bytes
  // above 0x7F can be where char is signed.
  if (line.empty()) return 0;
  if (line.size() != 1 || !std::isalpha(static_cast<unsigned char>(line[0]))) return -1;
  return std::toupper(static_cast<unsigned char>(line[0]));
}

// "auto (UTF-8)" or the fixed choice's name.
std::string shown(bool is_auto, std::string_view fixed, std::string_view found) {
  if (is_auto) return "auto (" + std::string(found) + ")";
  return std::string(fixed);
}

std::string_view keys_name(bool on) { return on ? "adapted" : "as sent"; }

}  // namespace

// Edits touch only profile_; original_ stays as given so that changed() has something to compare
// with.
ProfileDialog::ProfileDialog(TermProfile profile, TermSettings probed)
    : original_(profile), profile_(profile), probed_(probed) {}

std::string ProfileDialog::prompt() const {
  std::string out;
  if (again_) out += "Please type one of the letters shown, or just Enter.\r\n";
  // Worked out anew on each call, so the summary and the menu show a choice just made.
  const TermSettings now = effective();
  switch (state_) {
    case State::kSummary:
    case State::kDone:
      out += describe(now, watchers_) + " ";
      break;
    case State::kMenu:
      out += "Terminal settings (auto: as found when you called)";
      out += kCrLf;
      out += "  C  characters  " +
             shown(profile_.charset == CharsetChoice::kAuto, charset_name(now.charset),
                   charset_name(probed_.charset)) + kCrLf;
      out += "  M  music       " +
             shown(profile_.music == MusicChoice::kAuto, music_name(now.music), music_name(probed_.music)) +
             kCrLf;
      out += "  K  keys        " +
             shown(profile_.keys == KeysChoice::kAuto, keys_name(now.keymap), keys_name(probed_.keymap)) +
             kCrLf;
      out += "  W  watching    " +
             std::string(profile_.watch ? "others may watch" : "only the sysop may watch") + kCrLf;
      out += "Change C, M, K or W, or Enter when done: ";
      break;
    case State::kCharset:
      out += "Characters:  A  auto (" + std::string(charset_name(probed_.charset)) +
             ")  P  CP437  U  UTF-8" + kCrLf + "Your choice (Enter keeps it): ";
      break;
    case State::kMusic:
      out += "Music:  A  auto (" + std::string(music_name(probed_.music)) +
             ")  N  no music  S  ANSI music  C  CTerm music" + kCrLf + "Your choice (Enter keeps it): ";
      break;
    case State::kMusicCheck:
      // asked_ is one of the two playable forms here, since take_line() sets it before entering
      // this state, so a two-way pick is enough.
      out += "Your terminal did not show that it plays " +
             std::string(music_name(asked_ == MusicChoice::kCTerm ? Music::kCTerm : Music::kAsSent)) +
             ".  Where it does not,";
      out += kCrLf;
      out += "the tunes print letters over the game.  Take it anyway? (Y/N, Enter: no): ";
      break;
    case State::kWatch:
      out += "Watching your games:  Y  others may watch  N  only the sysop" + std::string(kCrLf) +
             "Your choice (Enter keeps it): ";
      break;
    case State::kKeys:
      out += "Cursor and keypad keys:  A  auto (" + std::string(keys_name(probed_.keymap)) +
             ")  Y  adapted  N  as sent" + kCrLf + "Your choice (Enter keeps it): ";
      break;
  }
  return out;
}

ProfileDialog::Step ProfileDialog::take_line(std::string_view line) {
  if (state_ == State::kDone) return Step::kDone;
  const int l = letter_of(line);
  bool ok = true;
  switch (state_) {
    case State::kSummary:
      if (l == 0)
        state_ = State::kDone;
      else if (l == 'T')
        state_ = State::kMenu;
      else
        ok = false;
      break;
    case State::kMenu:
      if (l == 0) state_ = State::kSummary;
      else if (l == 'C') state_ = State::kCharset;
      else if (l == 'M') state_ = State::kMusic;
      else if (l == 'K') state_ = State::kKeys;
      else if (l == 'W') state_ = State::kWatch;
      else ok = false;
      break;
    case State::kCharset:
      // A, P or U sets the choice, and an empty line (0) passes without touching it. Anything
      // else, such as 'X' or -1, clears ok and keeps the state, so the question is asked again.
      // Keys and watching work the same way.
      if (l == 'A') profile_.charset = CharsetChoice::kAuto;
      else if (l == 'P') profile_.charset = CharsetChoice::kCp437;
      else if (l == 'U') profile_.charset = CharsetChoice::kUtf8;
      else ok = l == 0;
      if (ok) state_ = State::kMenu;
      break;
    case State::kMusic:
      // S and C are only noted in asked_ here; profile_.music waits until the form is known to
      // play or the caller accepts the warning.
      if (l == 'A') profile_.music = MusicChoice::kAuto;
      else if (l == 'N') profile_.music = MusicChoice::kNone;
      else if (l == 'S' || l == 'C') asked_ = l == 'S' ? MusicChoice::kAsSent : MusicChoice::kCTerm;
      else ok = l == 0;
      if (!ok) break;
      state_ = State::kMenu;
      if (l == 'S' || l == 'C') {
        // A form the probe found the terminal playing is taken at once.
        const Music form = l == 'S' ? Music::kAsSent : Music::kCTerm;
        // If the probe found kAsSent, S is stored straight away, while C goes to the warning with
        // profile_.music unchanged.
        if (probed_.music == form)
          profile_.music = asked_;
        else
          state_ = State::kMusicCheck;
      }
      break;
    case State::kMusicCheck:
      if (l == 'Y') profile_.music = asked_;
      else ok = l == 'N' || l == 0;  // Enter keeps the music as it was
      if (ok) state_ = State::kMenu;
      break;
    case State::kKeys:
      if (l == 'A') profile_.keys = KeysChoice::kAuto;
      else if (l == 'Y') profile_.keys = KeysChoice::kOn;
      else if (l == 'N') profile_.keys = KeysChoice::kOff;
      else ok = l == 0;
      if (ok) state_ = State::kMenu;
      break;
    case State::kWatch:
      if (l == 'Y') profile_.watch = true;
      else if (l == 'N') profile_.watch = false;
      else ok = l == 0;
      if (ok) state_ = State::kMenu;
      break;
    case State::kDone:
      break;
  }
  // Set anew from each line, so the hint in prompt() goes away once a line is understood.
  again_ = !ok;
  return state_ == State::kDone ? Step::kDone : Step::kAsk;
}

}  // namespace pilo::term
