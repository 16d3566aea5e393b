// retention.h -- which recorded games the host keeps, and which go.
//
// Kept: a game while it holds a place in the high-score table (in_table:
// the entry of the same user-id, case-blind, with the score and the date
// and time the recording noted when the game ended); each player's last
// per_player games; every versus game for versus_keep after its end.
// The rest goes.  What is kept must also fit in total_bytes: past it the
// oldest go first (by their end), the games in the table last.
#ifndef PILO_PLATFORM_SERVER_REPLAY_RETENTION_H
#define PILO_PLATFORM_SERVER_REPLAY_RETENTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/server/replay/recording_file.h"
#include "platform/server/web/web_pages.h"

namespace pilo::server::replay {

struct RetentionLimits {
  uint64_t total_bytes = uint64_t{1} << 30;           // on disk, all recordings together
  int per_player = 10;                                // each player's last games
  int64_t versus_keep_us = int64_t{86400} * 1000000;  // a versus game, after its end
};

// Whether the recording is the game of the table's entry e.
bool same_game(const RecordingInfo &r, const ScoreEntry &e);
// Whether the recording's game holds a place in the table.
bool in_table(const RecordingInfo &r, const std::vector<ScoreEntry> &table);

// The ids of the recordings (all whole ones, any order) that go, with
// the table as it is and the time now_us.
std::vector<std::string> choose_removals(const std::vector<RecordingInfo> &all,
                                         const std::vector<ScoreEntry> &table,
                                         const RetentionLimits &limits, int64_t now_us);

// User-ids as the host compares them: case-blind.
bool same_userid(std::string_view a, std::string_view b);

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RETENTION_H
