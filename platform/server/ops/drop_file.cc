// drop_file.cc -- DOOR32.SYS and DOOR.SYS.
#include "platform/server/ops/drop_file.h"

#include <charconv>
#include <vector>

namespace pilo::server {
namespace {

constexpr size_t kDoor32Lines = 10;   // the lines DOOR32.SYS must have (the node may be missing)
constexpr size_t kDoorSysLines = 20;  // ... DOOR.SYS must have, up to the graphics
constexpr size_t kDoorSysRows = 21,
                 kDoorSysAlias = 36;  // later lines, used when there

// A string of nothing but blanks comes back empty, so the emptiness tests on the alias and rows
// lines also catch lines padded with spaces or tabs.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Splits into lines (LF or CR LF); the problem when a line is too long.
std::string split_lines(std::string_view text, std::vector<std::string> *lines) {
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? nl : nl - from);
    // The CR goes before the length check and the blanks after it, so a CR LF ending never counts
    // towards kMaxDropLine but padding does.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxDropLine)
      return "line " + std::to_string(lines->size() + 1) + ": longer than " +
             std::to_string(kMaxDropLine) + " bytes";
    lines->push_back(trim(line));
    // A last line without a newline is still kept. After a final newline, from equals text.size()
    // and the loop ends, so "a\n" gives one line, not two.
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return "";
}

// The number on line n (from 1), within lo..hi.
bool number_at(const std::vector<std::string> &lines, size_t n, int lo, int hi, int *out,
               std::string *problem) {
  // There is no bounds check here: the caller must know that line n exists, which both parsers
  // ensure by testing lines.size() first.
  const std::string &s = lines[n - 1];
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that doesn't fit, so end must reach the end of the
  // string: "12x" is refused although 12 was read. An overflowing number shows up in ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
    *problem = "line " + std::to_string(n) + ": not a number from " + std::to_string(lo) + " to " +
               std::to_string(hi);
    return false;
  }
  *out = v;
  return true;
}

// Bytes from 0x80 up pass, so accented names get through. The unsigned char matters: where char is
// signed they would be negative and fall below 0x20.
bool plain_text(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

DropParse door32(const std::vector<std::string> &lines) {
  DropParse r;
  DropFile &f = r.file;
  f.door32 = true;
  if (lines.size() < kDoor32Lines)
    return {f, "DOOR32.SYS has 11 lines, this one " + std::to_string(lines.size())};
  int minutes = 0, emulation = 0;
  // The || chain stops at the first failure, so the problem names the earliest bad line of those
  // checked.
  if (!number_at(lines, 1, 0, 2, &f.comm_type, &r.problem) ||
      !number_at(lines, 2, -1, 1 << 20, &f.handle, &r.problem) ||
      !number_at(lines, 9, 0, kMaxMinutesLeft, &minutes, &r.problem) ||
      !number_at(lines, 10, 0, 4, &emulation, &r.problem))
    return r;
  f.seconds_left = minutes * 60;
  f.ansi = emulation != 0;
  f.alias = lines[6].empty() ? lines[5] : lines[6];
  return r;
}

DropParse door_sys(const std::vector<std::string> &lines) {
  DropParse r;
  DropFile &f = r.file;
  if (lines.size() < kDoorSysLines)
    return {f, "DOOR.SYS has 52 lines, this one " + std::to_string(lines.size())};
  int seconds = 0, minutes = 0;
  if (!number_at(lines, 18, 0, kMaxMinutesLeft * 60, &seconds, &r.problem) ||
      !number_at(lines, 19, 0, kMaxMinutesLeft, &minutes, &r.problem))
    return r;
  // The seconds win when positive; with 0 seconds and 30 minutes the caller gets 1800.
  f.seconds_left = seconds > 0 ? seconds : minutes * 60;
  const std::string &gr = lines[19];
  if (gr == "GR")
    f.ansi = true;
  else if (gr == "NG" || gr == "7E")
    f.ansi = false;
  else
    return {f, "line 20: the graphics are GR, NG or 7E"};
  // A missing or blank line leaves rows at 0, but a written "0" is refused, as the range starts at
  // 1.
  if (lines.size() >= kDoorSysRows && !lines[kDoorSysRows - 1].empty() &&
      !number_at(lines, kDoorSysRows, 1, 999, &f.rows, &r.problem))
    return r;
  f.alias = lines.size() >= kDoorSysAlias && !lines[kDoorSysAlias - 1].empty()
                ? lines[kDoorSysAlias - 1]
                : lines[9];
  return r;
}

}  // namespace

DropParse parse_drop_file(std::string_view text) {
  if (text.size() > kMaxDropFile)
    return {{}, "longer than " + std::to_string(kMaxDropFile) + " bytes"};
  std::vector<std::string> lines;
  if (std::string why = split_lines(text, &lines); !why.empty()) return {{}, why};
  if (lines.empty()) return {{}, "empty"};
  const std::string &first = lines[0];
  // Five characters is the length of "COM1:", so a bare "COM:" goes to door32, which cannot accept
  // it as a number.
  bool com = first.size() >= 5 && first.compare(0, 3, "COM") == 0 && first.back() == ':';
  DropParse r = com ? door_sys(lines) : door32(lines);
  if (!r.ok()) return r;
  if (r.file.alias.empty()) return {r.file, "no alias and no name"};
  if (!plain_text(r.file.alias)) return {r.file, "the alias holds control characters"};
  return r;
}

}  // namespace pilo::server
