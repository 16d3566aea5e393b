// replay_command.h -- pilohost replay ID: the sysop plays a recorded game
// in this terminal.
//
// The recording is read from the data folder's recordings/ (no running
// host is needed), whoever played it and whatever they allowed: the sysop
// may see every game.  Its frames are written at their own pace, speed
// times as fast, in UTF-8 (CP437 with --cp437), the terminal in raw mode
// so a key typed does not echo over the game; Ctrl-C (or q) leaves, and
// the terminal is left as it was, attributes reset, the cursor shown.
//
// Exit codes: 0 the replay ended or was left; 1 an id that is no id or a
// speed out of range; 2 no such recording.
#ifndef PILO_PLATFORM_SERVER_REPLAY_COMMAND_H
#define PILO_PLATFORM_SERVER_REPLAY_COMMAND_H

#include <filesystem>
#include <string>

namespace pilo::server {

inline constexpr double kMaxReplaySpeed = 1000;

int run_replay(const std::string &id, const std::filesystem::path &data, double speed, bool utf8);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_REPLAY_COMMAND_H
