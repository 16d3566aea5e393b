// retention.cc -- the recordings kept and those that go (see the header).
#include "platform/server/replay/retention.h"

#include <algorithm>
#include <map>

namespace pilo::server::replay {

// Picks the recordings to delete without deleting any: choose_removals only returns ids. A first
// pass from newest to oldest keeps what at least one rule holds, matching table entries through
// in_table and same_game; a second drops kept ones until their sizes fit.
bool same_userid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool same_game(const RecordingInfo &r, const ScoreEntry &e) {
  // A game without a score never matches. The stamp packs the date above the low 16 bits, so date
  // 2 and time 5 give 0x20005.
  return r.score > 0 && r.score == e.score &&
         r.score_stamp == (static_cast<uint32_t>(e.date) << 16 | e.time) &&
         same_userid(r.userid, e.userid);
}

bool in_table(const RecordingInfo &r, const std::vector<ScoreEntry> &table) {
  return std::any_of(table.begin(), table.end(),
                     [&r](const ScoreEntry &e) { return same_game(r, e); });
}

std::vector<std::string> choose_removals(const std::vector<RecordingInfo> &all,
                                         const std::vector<ScoreEntry> &table,
                                         const RetentionLimits &limits, int64_t now_us) {
  // Newest first, so each player's first per_player are their last games.
  std::vector<const RecordingInfo *> order;
  for (const RecordingInfo &r : all) order.push_back(&r);
  auto newer = [](const RecordingInfo *a, const RecordingInfo *b) {
    // The id breaks ties, so the result doesn't depend on the input's order.
    return a->end_us != b->end_us ? a->end_us > b->end_us : a->id > b->id;
  };
  std::sort(order.begin(), order.end(), newer);
  std::map<std::string, int> seen;  // by the user-id in lower case
  struct Kept {
    const RecordingInfo *r;
    bool table;
  };
  std::vector<Kept> kept;
  std::vector<std::string> gone;
  for (const RecordingInfo *r : order) {
    std::string key = r->userid;
    for (char &c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // Counts every recording, so a table or versus game uses up one of the places too; with
    // per_player 10 the eleventh newest isn't recent.
    const bool recent = ++seen[key] <= limits.per_player;
    const bool table_game = in_table(*r, table);
    const bool versus = r->versus && now_us - r->end_us < limits.versus_keep_us;
    if (recent || table_game || versus)
      kept.push_back({r, table_game});
    else
      gone.push_back(r->id);
  }
  uint64_t total = 0;
  for (const Kept &k : kept) total += k.r->size;
  if (total <= limits.total_bytes) return gone;
  // Oldest first, the table's games after every other.
  std::sort(kept.begin(), kept.end(), [&newer](const Kept &a, const Kept &b) {
    if (a.table != b.table) return !a.table;
    // Swapped arguments turn newer into oldest first.
    return newer(b.r, a.r);
  });
  for (const Kept &k : kept) {
    // Tested before each removal: with a limit of 100 and sizes 60, 50, 30, dropping 60 leaves 80
    // and ends it.
    if (total <= limits.total_bytes) break;
    total -= k.r->size;
    gone.push_back(k.r->id);
  }
  return gone;
}

}  // namespace pilo::server::replay
