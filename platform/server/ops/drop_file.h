// drop_file.h -- the drop file a BBS writes for a door: DOOR32.SYS or
// DOOR.SYS, read into what the door needs of it.
//
// DOOR32.SYS has eleven lines: 1 the comm type (0 local, 1 serial,
// 2 telnet), 2 the comm or socket handle (a descriptor; -1 none), 3 the
// baud rate, 4 the BBS software, 5 the user's record number, 6 the real
// name, 7 the alias, 8 the security level, 9 the minutes left,
// 10 the emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics),
// 11 the node.  DOOR.SYS has 52 lines, among them 1 "COMn:" (COM0: local),
// 10 the full name, 18 the seconds left, 19 the minutes left,
// 20 the graphics (GR ANSI, NG none, 7E 7-bit), 21 the screen's rows,
// 36 the alias.  Which one a file is, its first line tells ("COMn:" or a
// number).
//
// The file is outside input: at most kMaxDropFile bytes, lines at most
// kMaxDropLine, numbers within their bounds; anything else is refused
// with the line named.
#ifndef PILO_PLATFORM_SERVER_DROP_FILE_H
#define PILO_PLATFORM_SERVER_DROP_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pilo::server {

inline constexpr size_t kMaxDropFile = 16 * 1024;    // bytes of a drop file
inline constexpr size_t kMaxDropLine = 128;          // bytes of one of its lines
inline constexpr int kMaxMinutesLeft = 24 * 60 * 7;  // a week: more is no time left given

struct DropFile {
  bool door32 = false;   // DOOR32.SYS (else DOOR.SYS)
  int comm_type = 0;     // 0 local, 1 serial, 2 telnet (DOOR32.SYS only)
  int handle = -1;       // the caller's descriptor the BBS passes; -1 none
  std::string alias;     // the user's alias (the real name when none)
  bool ansi = true;      // the terminal takes ANSI (else ASCII only)
  int seconds_left = 0;  // the time the user has left
  int rows = 0;          // the screen's rows; 0 = not told
};

// The outcome: the file, or why not.
struct DropParse {
  DropFile file;
  std::string problem;  // "" when read; else "line N: reason"
  bool ok() const { return problem.empty(); }
};

// Reads a drop file's text.
DropParse parse_drop_file(std::string_view text);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_DROP_FILE_H
