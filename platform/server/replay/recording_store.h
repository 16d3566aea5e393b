// recording_store.h -- the host's recorded games: the folder, the index,
// the writer, and what is kept.
//
// The store keeps every whole recording of its folder (recordings/ in the
// data folder; recording_file.h) in an index in memory, rebuilt from the
// files' headers at every start (open()): the files are the truth, so
// there is no index file to lose or to damage.  A .part left by a host
// that stopped in a game (a kill -9, a crash, a power cut) and a file
// that is no whole recording are removed then.
//
// The writer is a thread of its own.  Every kPass it takes what each game
// being recorded has waiting in memory (recording.h) and appends it to
// that game's ID.part; when the game is over it writes the header, syncs
// the file, renames it ID.rec and puts it in the index (the folder is
// synced once a pass), then applies the retention (retention.h) with the
// table as the last game over left it: to the players whose games ended,
// and to the total; to every recording at start and every kFullPass
// (versus games that have had their day, games the table let go).  A write
// that fails (a full disk, a file-size limit, a recording larger than the
// total allowed or than kMaxGameBytes) drops that recording: its file is removed, and the
// console says so (RECORDING DROPPED, at most one entry a minute).  The
// player never waits for any of it, nor does the score: the table is the
// game module's, written by the module whatever becomes of a recording.
//
// Threads: begin(), note_table() from any loop; the lookups
// (all, find, games_of, game_of, totals) from any thread; listen(), open()
// and stop() on the main thread.  The index and the games being written are behind
// mu_; the files are the writer's alone.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_REPLAY_RECORDING_STORE_H
#define PILO_PLATFORM_SERVER_REPLAY_RECORDING_STORE_H

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/server/replay/recording.h"
#include "platform/server/replay/recording_index.h"
#include "platform/server/replay/retention.h"

namespace pilo::server::replay {

class RecordingStore {
 public:
  static constexpr std::chrono::milliseconds kPass{250};
  static constexpr std::chrono::seconds kFullPass{60};
  static constexpr size_t kMaxPending = 256 * 1024;  // one game's bytes waiting in memory
  // One game's file at most (a day of the fastest play): a longer game
  // gives way, and no page ever reads more for one answer.
  static constexpr uint64_t kMaxGameBytes = uint64_t{64} << 20;

  using Audit = std::function<void(const std::string &title, const std::string &detail)>;

  // folder: the recordings' folder (made by open()).
  RecordingStore(std::filesystem::path folder, RetentionLimits limits, Audit audit);
  ~RecordingStore();
  RecordingStore(const RecordingStore &) = delete;
  RecordingStore &operator=(const RecordingStore &) = delete;

  // Makes the folder (0700), rebuilds the index and starts the writer.
  // False, with *error, when the folder cannot be made or read.
  bool open(std::string *error);
  // Writes what waits, ends the writer; a game still being recorded then
  // is dropped.  Once every call has ended.
  void stop();

  // A new game to record, with its info (id, player, size, start); null
  // when the store is not open.
  std::shared_ptr<Recording> begin(RecordingInfo info);
  // The high-score table as a game over left it: the retention keeps
  // the games it holds.
  void note_table(std::vector<ScoreEntry> table);

  // Told of the index's changes, for the shared store's list of every
  // host's recordings: each recording made whole, and the ids of those
  // removed.  Called on the writer's thread, never under mu_.  Set before
  // open().
  struct Listener {
    std::function<void(const RecordingInfo &)> added;
    std::function<void(const std::vector<std::string> &)> removed;
  };
  void listen(Listener listener) { listener_ = std::move(listener); }

  // Every whole recording in the index, in no order.
  std::vector<RecordingInfo> all() const;
  // The whole recording of id, if the index has it.
  std::optional<RecordingInfo> find(std::string_view id) const;
  // The player's recordings in the index, newest first.
  std::vector<RecordingInfo> games_of(std::string_view userid) const;
  // The recording of the table's entry e, if one is kept.
  std::optional<RecordingInfo> game_of(const ScoreEntry &e) const;
  struct Totals {
    size_t games = 0;    // whole recordings
    uint64_t bytes = 0;  // their files together
    size_t dropped = 0;  // recordings given up since the start
  };
  Totals totals() const;
  const std::filesystem::path &folder() const { return folder_; }

 private:
  void rebuild();
  void run();
  // One pass over the games being written; true when one was finished.
  // One pass over the games being written; the players of those it
  // finished.
  std::vector<std::string> write_pass(bool stopping);
  // Appends what r has waiting; finishes or drops it when it says so.
  // True when it is over (finished, dropped or failed); *done when it is
  // whole in the index.
  bool write_some(Recording &r, bool stopping, bool *done);
  void give_up(Recording &r, const std::string &why);
  // The retention for the players' recordings (all of them when every
  // is set) and the total.
  void apply_retention(const std::vector<std::string> &players, bool every);

  const std::filesystem::path folder_;
  const RetentionLimits limits_;
  const Audit audit_;
  Listener listener_;  // set before the writer starts
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;                                              // guarded by mu_
  bool open_ = false;                                                  // guarded by mu_
  std::vector<std::shared_ptr<Recording>> writing_;                    // guarded by mu_
  RecordingIndex index_;                                               // guarded by mu_
  std::vector<ScoreEntry> table_;                                      // guarded by mu_
  size_t dropped_ = 0;                                                 // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> dropped_said_;  // the writer's
  size_t dropped_unsaid_ = 0;                                          // the writer's
  std::thread writer_;
};

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RECORDING_STORE_H
