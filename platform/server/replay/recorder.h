// recorder.h -- what records a caller's games, one call's share.
//
// Each logged-on call has a Recorder (when recording is on).  The call's
// output path hands it every piece of the stream the caller's screen is
// drawn from, as the watchers get it (after the look-alikes and the line
// ends, the tunes taken out; spectators.h), with whether the channel is
// in a full-screen game then (CHF_INGAME).  A game's recording starts with
// the first piece shown in a game -- from the play screen's first byte,
// the game's reset and clear-screen, when that piece also holds the last
// words before it -- and ends with the last piece shown before the game
// bit went (game over, and the key that leaves it) or with the call.
// The pieces go to a Recording in memory (recording.h); the store's
// writer puts them on disk.  Nothing here waits, and nothing here changes
// a byte the caller gets, nor when.
//
// At its end the game is matched with the high-score table: the table is
// read (on a later turn of the loop, never inside the output path) and
// the player's entry, when it is not the one the table held as the game
// began and its date and time lie within the game, is the entry the game
// made: its score and time go into the recording, and a table entry finds
// its game by user-id, score and that time (retention.h's same_game).
//
// Memory per call: this object (about 200 bytes) and, in a game, its
// Recording (recording.h).
//
// Threads: the call's loop alone.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_REPLAY_RECORDER_H
#define PILO_PLATFORM_SERVER_REPLAY_RECORDER_H

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/replay/recording_store.h"

namespace pilo::server::replay {

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  using Table = std::function<std::vector<ScoreEntry>()>;

  // store: where games go; loop: the call's; table: the high-score table
  // now (takes the entry lock); the player, and whether they allow no
  // watchers.
  Recorder(RecordingStore &store, boost::asio::any_io_executor loop, Table table,
           std::string userid, bool hidden);

  // The caller was shown what (the screen is cols x rows), in a game or not.
  void take(bool in_game, std::string_view shown, int cols, int rows);
  // The player now allows watchers, or not: for the games from now on.
  void set_hidden(bool hidden) { hidden_ = hidden; }
  // The games from now on are versus games (kept a day).
  void set_versus(bool versus) { versus_ = versus; }
  // The call is over: a game under way ends here.
  void end();

 private:
  void begin_game(std::string_view shown, int cols, int rows);
  void end_game();

  RecordingStore &store_;
  boost::asio::any_io_executor loop_;
  Table table_;
  std::string userid_;
  bool hidden_ = false;
  bool versus_ = false;
  std::shared_ptr<Recording> game_;         // the game being recorded, if any
  std::optional<ScoreEntry> entry_before_;  // the player's table entry as it began
  uint32_t start_stamp_ = 0;
};

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RECORDER_H
