// probe.cc -- the connect-time probe's questions and its decision table.
#include "platform/term/probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace pilo::term {

namespace {

// "CTerm" in decimal character codes: how CTerm's identification starts.
constexpr std::array<int, 5> kCTermId = {67, 84, 101, 114, 109};

// The UTF-8 test's columns: a decoded U+FEFF leaves the cursor in column
// 1 (zero width) or 2 (a terminal that gives it a cell); three 8-bit
// characters leave it in column 4.
constexpr int kUtf8ColZero = 1;
constexpr int kUtf8ColOne = 2;
constexpr int kEightBitCol = 4;

// A row of a terminal-type table.  A pattern ending in '*' matches every
// name that starts with the rest; any other pattern matches itself.
struct TypeRow {
  const char *pattern;  // lower case
  Charset charset;      // what a terminal of this type takes
};

const TypeRow kTypeCharsets[] = {
    {"xterm*", Charset::kUtf8},      // xterm and everything that names itself after it
    {"putty*", Charset::kUtf8},      // PuTTY with its own type names
    {"rxvt*", Charset::kUtf8},       // rxvt, urxvt
    {"screen*", Charset::kUtf8},     // a screen multiplexer in between
    {"tmux*", Charset::kUtf8},       // a tmux in between
    {"linux", Charset::kUtf8},       // the Linux console
    {"konsole*", Charset::kUtf8},    // KDE's terminal
    {"gnome*", Charset::kUtf8},      // GNOME's terminal
    {"alacritty*", Charset::kUtf8},  // Alacritty
    {"foot*", Charset::kUtf8},       // foot
    {"st", Charset::kUtf8},          // st
    {"st-*", Charset::kUtf8},        // st with a colour suffix
    {"ansi", Charset::kCp437},       // the classic BBS type
    {"ansi-*", Charset::kCp437},     // ansi-bbs and friends
    {"pcansi*", Charset::kCp437},    // PC ANSI
    {"scoansi*", Charset::kCp437},   // SCO console ANSI
    {"syncterm*", Charset::kCp437},  // the CTerm engine by name
    {"cterm*", Charset::kCp437},     // the CTerm engine by name
};

// Terminal types of clients known to play the module's tunes as sent.
const char *const kPlaysAnsiMusic[] = {
    "syncterm*",  // the CTerm engine by name, its identification not seen
    "cterm*",     // the CTerm engine by name, its identification not seen
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Does the (lower-case) name match the pattern of a type table?
bool matches(std::string_view name, std::string_view pattern) {
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

std::string size_text(int cols, int rows) { return std::to_string(cols) + "x" + std::to_string(rows); }

}  // namespace

std::string probe_bytes(bool ask_size) {
  std::string out = "\x1b[0c";                   // identification
  out += "\r\xEF\xBB\xBF\x1b[6n";                // the UTF-8 test
  out += "\r\x1b[K";                             // wipe what it printed
  if (ask_size) out += "\x1b" "7" "\x1b[999;999H\x1b[6n\x1b" "8\r";  // the corner, and back
  return out;
}

void assign_cursor_reports(std::span<const CursorReport> reports, bool asked_size, ProbeAnswers &answers) {
  size_t i = 0;
  if (i < reports.size() && (!asked_size || reports[i].col <= kEightBitCol)) {
    answers.utf8_col = reports[i].col;
    ++i;
  }
  if (asked_size && i < reports.size()) answers.corner = reports[i];
}

bool is_cterm(const DeviceAttributes &da, std::string *version) {
  if (da.kind != '=' || da.params.size() < kCTermId.size()) return false;
  if (!std::equal(kCTermId.begin(), kCTermId.end(), da.params.begin())) return false;
  if (version) {
    version->clear();
    for (size_t i = kCTermId.size(); i < da.params.size(); ++i) {
      if (!version->empty()) *version += '.';
      *version += std::to_string(da.params[i]);
    }
  }
  return true;
}

ProbeResult decide(const ProbeAnswers &answers) {
  ProbeResult r;
  for (const DeviceAttributes &da : answers.identification)
    if (is_cterm(da, &r.cterm_version)) {
      r.cterm = true;
      break;
    }
  std::vector<std::string> types;
  for (const std::string &t : answers.ttypes) types.push_back(lower(t));

  // The first terminal type that the table lists, and its row.
  const TypeRow *listed = nullptr;
  std::string listed_type;
  for (const std::string &t : types) {
    for (const TypeRow &row : kTypeCharsets)
      if (matches(t, row.pattern)) {
        listed = &row;
        listed_type = t;
        break;
      }
    if (listed != nullptr) break;
  }

  // Charset.
  std::string charset_why = "default";
  r.settings.charset = Charset::kUtf8;
  const int col = answers.utf8_col.value_or(0);
  if (r.cterm) {
    r.settings.charset = Charset::kCp437;
    charset_why = "CTerm";
  } else if (col == kUtf8ColZero || col == kUtf8ColOne) {
    r.settings.charset = Charset::kUtf8;
    charset_why = "cursor test";
  } else if (col == kEightBitCol) {
    r.settings.charset = Charset::kCp437;
    charset_why = "cursor test";
  } else if (listed != nullptr) {
    r.settings.charset = listed->charset;
    charset_why = "type " + listed_type;
  }
  r.settings.ansi_bbs = r.cterm || (listed != nullptr && listed->charset == Charset::kCp437);

  // Music.
  std::string music_why = "default";
  r.settings.music = Music::kNone;
  if (r.cterm) {
    r.settings.music = Music::kCTerm;
    music_why = "CTerm";
  } else {
    for (const std::string &t : types)
      if (std::any_of(std::begin(kPlaysAnsiMusic), std::end(kPlaysAnsiMusic),
                      [&](const char *p) { return matches(t, p); })) {
        r.settings.music = Music::kAsSent;
        music_why = "type " + t;
        break;
      }
  }

  // Screen size.
  std::string size_why = "default";
  if (answers.naws && size_is_sane(answers.naws->cols, answers.naws->rows)) {
    r.settings.cols = answers.naws->cols;
    r.settings.rows = answers.naws->rows;
    size_why = "window size";
  } else if (answers.corner && size_is_sane(answers.corner->col, answers.corner->row)) {
    r.settings.cols = answers.corner->col;
    r.settings.rows = answers.corner->row;
    size_why = "cursor report";
  }
  r.settings.keymap = true;

  r.why = std::string(charset_name(r.settings.charset)) + " (" + charset_why + "), " +
          std::string(music_name(r.settings.music)) + " (" + music_why + "), " +
          size_text(r.settings.cols, r.settings.rows) + " (" + size_why + ")";
  if (r.cterm) r.why += ", CTerm " + r.cterm_version;
  return r;
}

}  // namespace pilo::term
