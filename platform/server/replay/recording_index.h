// recording_index.h -- the whole recordings the host keeps, in memory: by
// id, by their end, and by player.
//
// The store (recording_store.h) rebuilds it from the files' headers at
// start and keeps it under its mutex; nothing here is locked.  Every
// look-up a page or a call makes, and each step of the retention, costs
// a few tree steps, not a pass over every recording: a host keeps tens of
// thousands of games.  Memory: about 300 bytes a recording (the info and
// its place in the three orders).
#ifndef PILO_PLATFORM_SERVER_REPLAY_RECORDING_INDEX_H
#define PILO_PLATFORM_SERVER_REPLAY_RECORDING_INDEX_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/server/replay/recording_file.h"
#include "platform/server/web/web_pages.h"

namespace pilo::server::replay {

class RecordingIndex {
 public:
  // A recording (one of the same id is replaced).
  void add(RecordingInfo info);
  void remove(std::string_view id);

  const RecordingInfo *find(std::string_view id) const;
  // The player's recordings (the user-id case-blind), newest first.
  std::vector<RecordingInfo> of_player(std::string_view userid) const;
  // The recording of the table's entry e.
  const RecordingInfo *game_of(const ScoreEntry &e) const;
  // Every recording, in no order.
  std::vector<RecordingInfo> all() const;

  size_t size() const { return by_id_.size(); }
  uint64_t bytes() const { return bytes_; }

  // The ids that must go for the rest to fit in limit bytes: the oldest
  // first (by their end), the games of the table last.
  std::vector<std::string> over(uint64_t limit, const std::vector<ScoreEntry> &table) const;

 private:
  // (end_us, the recording in by_id_, whose nodes stay where they are)
  using ByEnd = std::set<std::pair<int64_t, const RecordingInfo *>>;
  static std::string key_of(std::string_view userid);  // the user-id in lower case

  std::unordered_map<std::string, RecordingInfo> by_id_;
  ByEnd by_end_;
  std::map<std::string, ByEnd> by_player_;
  uint64_t bytes_ = 0;
};

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RECORDING_INDEX_H
