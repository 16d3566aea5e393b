// line_player.h -- a recorded game played to a caller, paced to their line.
//
// A caller at the host's terminal prompt may replay one of the top ten's
// games (session's terminal.cc offers them).  The player writes the game's
// frames at their recorded pace, speed times as fast, and a frame only
// once the caller's line has taken everything before it (the transport
// has nothing outstanding): a slow line sees the game slower, never a
// backlog that grows.  Frames due together go in one write.  The bytes
// go the caller's own way (their charset, through their adapter) but not
// through the channel: the module, the drains, the watchers and the
// recorder never see them.
//
// Memory: the recording read whole (a few KiB a minute of play) while it
// plays.
//
// Threads: the call's loop alone.
#ifndef PILO_PLATFORM_SERVER_REPLAY_LINE_PLAYER_H
#define PILO_PLATFORM_SERVER_REPLAY_LINE_PLAYER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/server/replay/replay_formats.h"

namespace pilo::server::replay {

class LinePlayer : public std::enable_shared_from_this<LinePlayer> {
 public:
  static constexpr std::chrono::milliseconds kTick{15};  // a look at the line, while it is busy

  struct Line {
    std::function<void(std::string_view cp437)> send;  // bytes to the caller
    std::function<bool()> busy;                        // the line still carries what was sent
    std::function<void()> done;                        // the game has been played to its end
  };

  LinePlayer(boost::asio::io_context &io, RecordingRead game, Line line, double speed = 1);

  // Plays from the start; done() follows the last frame.
  void start();
  // Stops at once; done() never follows.
  void stop();
  // The last frame has been sent.
  bool ended() const { return next_ >= frames_.size(); }

 private:
  void step();
  void arm(std::chrono::steady_clock::duration after);

  boost::asio::steady_timer timer_;
  RecordingRead game_;
  std::vector<Frame> frames_;  // into game_.frames
  Line line_;
  double speed_;
  size_t next_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool stopped_ = false;
};

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_LINE_PLAYER_H
