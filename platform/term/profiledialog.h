// profiledialog.h -- the short host dialogue in which a caller sees and
// changes their terminal profile, right after login.
//
// The session drives it a line at a time:
//
//   ProfileDialog d(account_profile, probed);
//   send(d.prompt());
//   on each typed line:  if (d.take_line(line) == ProfileDialog::Step::kDone)
//                          { store d.profile() if d.changed(); go on }
//                        else send(d.prompt());
//
// It starts at the summary (describe(), profile.h).  Enter there ends it;
// T opens the menu of the four settings (characters, music, keys, and
// whether others may watch the caller's games); a letter there opens that
// setting's choices; a choice (or Enter, which keeps it) goes back to the
// menu, and Enter in the menu goes back to the summary, which then shows
// the new settings.  Letters count in either case, blanks around them are
// ignored; anything else asks again, saying what to type.  A music form
// the probe did not find the terminal playing is taken only after the
// caller says yes to a warning: on a terminal that does not play it, the
// tunes would print over the board.
//
// Texts are CP437 with CR LF line ends; a prompt ends without one, where
// the caller types.  Owned by one session, used from its thread.
#ifndef PILO_PLATFORM_TERM_PROFILEDIALOG_H
#define PILO_PLATFORM_TERM_PROFILEDIALOG_H

#include <string>
#include <string_view>

#include "platform/term/profile.h"
#include "platform/term/settings.h"

namespace pilo::term {

class ProfileDialog {
 public:
  enum class Step {
    kAsk,   // show prompt() and read another line
    kDone,  // the caller went on; the dialogue is over
  };

  // profile: the account's; probed: what the probe found for this call.
  ProfileDialog(TermProfile profile, TermSettings probed);

  // What to show now.
  std::string prompt() const;
  // Takes one typed line (without its line end).  After kDone, further
  // lines change nothing and return kDone.
  Step take_line(std::string_view line);

  // Is the summary (the first prompt) what is asked now?
  bool at_summary() const { return state_ == State::kSummary; }
  // How many watch the caller now, for the summary.
  void set_watchers(size_t n) { watchers_ = n; }

  const TermProfile &profile() const { return profile_; }
  // Does profile() differ from the profile the dialogue started with?
  bool changed() const { return profile_ != original_; }
  // The settings the call now runs with.
  TermSettings effective() const { return profile_.effective(probed_); }

 private:
  enum class State { kSummary, kMenu, kCharset, kMusic, kMusicCheck, kKeys, kWatch, kDone };

  TermProfile original_;
  TermProfile profile_;
  TermSettings probed_;
  State state_ = State::kSummary;
  bool again_ = false;  // the last line was not understood
  MusicChoice asked_ = MusicChoice::kAuto;  // the form waiting for the caller's yes
  size_t watchers_ = 0;                     // watching the caller now
};

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_PROFILEDIALOG_H
