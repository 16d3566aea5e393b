// door_command.h -- pilohost door DROPFILE: the program a BBS runs as a
// door.  It reads the drop file (drop_file.h), talks to the caller on
// standard input and output -- or on the socket DOOR32.SYS names when its
// comm type is telnet -- and relays the caller to the running host over
// the door socket in the data folder (door_server.h): first the hello
// (door_transport.h), then the bytes both ways until either side closes.
//
// Exit codes: 0 when the call ended (the caller left, the host hung up,
// the time ran out); 1 for a bad drop file or no time left to give;
// 2 when the host is not running (the caller is told so).
#ifndef PILO_PLATFORM_SERVER_DOOR_COMMAND_H
#define PILO_PLATFORM_SERVER_DOOR_COMMAND_H

#include <filesystem>
#include <string>

namespace pilo::server {

inline constexpr const char *kNotRunning =
    "\r\nPilo is not running just now.  Please try again later.\r\n";

int run_door(const std::string &drop_file, const std::filesystem::path &data);

// pilohost watch USERID: the sysop watches a caller of the running host
// in this terminal, read-only, until Ctrl-C or the caller leaves.  The
// host takes it only from its own user (door_server.h) and audits it.
// A line says whom it watches and that Ctrl-C leaves before the caller's
// screen paints over it; a watch that ran leaves the terminal with its
// attributes reset, cleared and the cursor home.
// Exit codes: 0 when a watch ran (left with Ctrl-C, or ended by the
// caller's leaving or the host's stopping); 1 for a user-id that cannot
// be sent; 2 when no watch could run: the host is not running, or it
// answered instead (USERID is not on, or has as many watchers as a call
// may have), its answer left on the terminal.
int run_watch(const std::string &userid, const std::filesystem::path &data, bool utf8);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_DOOR_COMMAND_H
