// profile.cc -- the terminal profile's stored form and its merge with the
// probe.
#include "platform/term/profile.h"

#include <cctype>
#include <optional>

namespace pilo::term {

namespace {

// The words of each field, in the order of its enum.
const char *const kCharsetWords[] = {"auto", "cp437", "utf8"};
// The position is cast straight to the enum, so a word must stand where its enumerator does:
// "ansi" at 2 is MusicChoice::kAsSent.
const char *const kMusicWords[] = {"auto", "none", "ansi", "cterm"};
const char *const kKeysWords[] = {"auto", "on", "off"};
// No enum stands behind this one; parse() takes position 0 as true.
const char *const kWatchWords[] = {"on", "off"};

// N comes from the array itself, so an index returned here is always a valid position in that
// table.
template <size_t N>
std::optional<int> word_index(const char *const (&words)[N], std::string_view w) {
  for (size_t i = 0; i < N; ++i)
    if (w == words[i]) return static_cast<int>(i);
  return std::nullopt;
}

std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Problems quote at most this much of what was stored.
constexpr size_t kQuoteMax = 24;
std::string quote(std::string_view s) { return "\"" + std::string(s.substr(0, kQuoteMax)) + "\""; }

}  // namespace

// The enum value is used as an index unchecked, so only the declared enumerators may be passed.
std::string_view choice_word(CharsetChoice c) { return kCharsetWords[static_cast<int>(c)]; }
std::string_view choice_word(MusicChoice m) { return kMusicWords[static_cast<int>(m)]; }
std::string_view choice_word(KeysChoice k) { return kKeysWords[static_cast<int>(k)]; }

std::string TermProfile::to_string() const {
  // Leaving out watch when it is on loses nothing, because parse() starts from a profile whose
  // watch is true.
  return "charset=" + std::string(choice_word(charset)) + ";music=" + std::string(choice_word(music)) +
         ";keys=" + std::string(choice_word(keys)) + (watch ? "" : ";watch=off");
}

ProfileParse TermProfile::parse(std::string_view text) {
  ProfileParse r;
  while (!text.empty()) {
    const size_t semi = text.find(';');
    // Without a ';' semi is npos, and substr then takes all that is left.
    std::string_view field = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    // Blank fields, as in "keys=on;;" or after a closing ';', are skipped without a problem noted.
    if (trimmed_lower(field).empty()) continue;
    // Only the first '=' splits, so "charset=utf8=x" has the value "utf8=x", which is unknown.
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      r.problems.push_back("field without '=': " + quote(field));
      continue;
    }
    const std::string name = trimmed_lower(field.substr(0, eq));
    const std::string value = trimmed_lower(field.substr(eq + 1));
    // Stays empty when the value is not in the table, which the check at the end of the loop
    // reports. The field then keeps what it had: after "keys=on;keys=maybe" keys is still on,
    // while of two known values the later wins.
    std::optional<int> i;
    if (name == "charset") {
      if ((i = word_index(kCharsetWords, value))) r.profile.charset = static_cast<CharsetChoice>(*i);
    } else if (name == "music") {
      if ((i = word_index(kMusicWords, value))) r.profile.music = static_cast<MusicChoice>(*i);
    } else if (name == "keys") {
      if ((i = word_index(kKeysWords, value))) r.profile.keys = static_cast<KeysChoice>(*i);
    } else if (name == "watch") {
      if ((i = word_index(kWatchWords, value))) r.profile.watch = *i == 0;
    } else {
      r.problems.push_back("unknown field " + quote(name));
      // Skips the value check below, which would note the same field a second time.
      continue;
    }
    if (!i) r.problems.push_back("unknown value " + quote(value) + " for " + name);
  }
  return r;
}

TermSettings TermProfile::effective(const TermSettings &probed) const {
  // Starting from a copy lets each kAuto case do nothing, and carries over what no choice covers,
  // such as the size and ansi_bbs. A forced charset therefore leaves ansi_bbs as the probe set it.
  TermSettings s = probed;
  switch (charset) {
    case CharsetChoice::kCp437: s.charset = Charset::kCp437; break;
    case CharsetChoice::kUtf8: s.charset = Charset::kUtf8; break;
    case CharsetChoice::kAuto: break;
  }
  switch (music) {
    case MusicChoice::kNone: s.music = Music::kNone; break;
    case MusicChoice::kAsSent: s.music = Music::kAsSent; break;
    case MusicChoice::kCTerm: s.music = Music::kCTerm; break;
    case MusicChoice::kAuto: break;
  }
  switch (keys) {
    case KeysChoice::kOn: s.keymap = true; break;
    case KeysChoice::kOff: s.keymap = false; break;
    case KeysChoice::kAuto: break;
  }
  return s;
}

std::string describe(const TermSettings &s, size_t watchers) {
  std::string out = "Terminal: ";
  out += charset_name(s.charset);
  out += ", ";
  out += music_name(s.music);
  // The key adapter is named only when it is off, so the usual line stays as short as the example
  // in the header.
  if (!s.keymap) out += ", keys as sent";
  out += ", " + std::to_string(s.cols) + "x" + std::to_string(s.rows);
  if (watchers > 0) out += ", watched by " + std::to_string(watchers);
  out += " - Enter to go on, T to change";
  return out;
}

}  // namespace pilo::term
