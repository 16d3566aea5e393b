// profile.h -- a caller's terminal profile: what they chose, kept with
// their account.
//
// Each setting is "auto" -- whatever the probe at connect found -- or a
// fixed choice that overrides the probe.  effective() merges the two.
// The profile is kept as one short string in the accounts store, e.g.
//   charset=utf8;music=none;keys=on
// with the values
//   charset  auto | cp437 | utf8
//   music    auto | none | ansi | cterm      (ansi: ESC [ M as sent)
//   keys     auto | on | off                 (auto: on)
//   watch    on | off                        (others may watch the caller's
//                                             games; written only when off)
// parse() reads that back safely: names and values in any case, blanks
// around them ignored, fields in any order, a missing field auto; an
// unknown field is skipped and an unknown value leaves its field auto,
// each noted as a problem -- it never fails as a whole, so an account
// written by a later version still logs in.
//
// Plain values; any thread.
#ifndef PILO_PLATFORM_TERM_PROFILE_H
#define PILO_PLATFORM_TERM_PROFILE_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/term/settings.h"

namespace pilo::term {

enum class CharsetChoice { kAuto, kCp437, kUtf8 };
enum class MusicChoice { kAuto, kNone, kAsSent, kCTerm };
enum class KeysChoice { kAuto, kOn, kOff };

struct ProfileParse;

struct TermProfile {
  CharsetChoice charset = CharsetChoice::kAuto;  // overrides the probe's charset
  MusicChoice music = MusicChoice::kAuto;        // overrides the probe's music form
  KeysChoice keys = KeysChoice::kAuto;           // key adapter on or off
  bool watch = true;                             // others may watch (the sysop always may)

  bool operator==(const TermProfile &) const = default;

  // The stored form, every field written but watch, which is written
  // only when off: "charset=auto;music=none;keys=on;watch=off".
  std::string to_string() const;
  // Reads the stored form (see above); the empty string is all auto.
  static ProfileParse parse(std::string_view text);

  // The settings the channel runs with: each choice, or the probe's
  // finding where the choice is auto.  The size is always the probe's.
  TermSettings effective(const TermSettings &probed) const;
};

struct ProfileParse {
  TermProfile profile;                // what could be read; the rest auto
  std::vector<std::string> problems;  // one text per field skipped or value not known
};

// The line shown after login, CP437 text without a line end:
// "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to change", with
// ", watched by N" after the size while anyone watches.
// (CP437 has neither a times sign nor a dash, so the line says x and -.)
std::string describe(const TermSettings &s, size_t watchers = 0);

// The stored words of each choice ("auto", "utf8", ...).
std::string_view choice_word(CharsetChoice c);
std::string_view choice_word(MusicChoice m);
std::string_view choice_word(KeysChoice k);

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_PROFILE_H
