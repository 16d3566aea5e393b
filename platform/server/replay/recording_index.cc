// recording_index.cc -- the recordings in memory (see the header).
#include "platform/server/replay/recording_index.h"

#include <algorithm>

#include "platform/server/replay/retention.h"

namespace pilo::server::replay {

// Only the ASCII capitals change, so "Ann" and "ANN" share the key "ann", while CP437 bytes above
// 127 stay as stored whatever the locale. Adding, removing and looking up must all use this key,
// or entries are missed.
std::string RecordingIndex::key_of(std::string_view userid) {
  std::string k(userid);
  for (char &c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

void RecordingIndex::add(RecordingInfo info) {
  // An older recording of this id must leave both orders and bytes_ first: emplace would keep the
  // old entry, and its size would be counted twice.
  remove(info.id);
  // The key is copied out beforehand because info is moved from in the same call.
  std::string id = info.id;
  const RecordingInfo *r = &by_id_.emplace(std::move(id), std::move(info)).first->second;
  by_end_.emplace(r->end_us, r);
  by_player_[key_of(r->userid)].emplace(r->end_us, r);
  bytes_ += r->size;
}

void RecordingIndex::remove(std::string_view id) {
  auto it = by_id_.find(std::string(id));
  if (it == by_id_.end()) return;
  const RecordingInfo &r = it->second;
  // The pair must match exactly, so end_us of a stored recording must not change while it is
  // indexed.
  by_end_.erase({r.end_us, &r});
  auto p = by_player_.find(key_of(r.userid));
  if (p != by_player_.end()) {
    p->second.erase({r.end_us, &r});
    if (p->second.empty()) by_player_.erase(p);
  }
  bytes_ -= r.size;
  // This comes last, since r and the pointers in both orders refer to this node.
  by_id_.erase(it);
}

const RecordingInfo *RecordingIndex::find(std::string_view id) const {
  auto it = by_id_.find(std::string(id));
  return it == by_id_.end() ? nullptr : &it->second;
}

std::vector<RecordingInfo> RecordingIndex::of_player(std::string_view userid) const {
  std::vector<RecordingInfo> out;
  auto p = by_player_.find(key_of(userid));
  if (p == by_player_.end()) return out;
  for (auto it = p->second.rbegin(); it != p->second.rend(); ++it) out.push_back(*it->second);
  return out;
}

const RecordingInfo *RecordingIndex::game_of(const ScoreEntry &e) const {
  auto p = by_player_.find(key_of(e.userid));
  if (p == by_player_.end()) return nullptr;
  for (const auto &[end, r] : p->second)
    if (same_game(*r, e)) return r;
  return nullptr;
}

std::vector<RecordingInfo> RecordingIndex::all() const {
  std::vector<RecordingInfo> out;
  out.reserve(by_id_.size());
  for (const auto &[id, info] : by_id_) out.push_back(info);
  return out;
}

std::vector<std::string> RecordingIndex::over(uint64_t limit,
                                              const std::vector<ScoreEntry> &table) const {
  std::vector<std::string> gone;
  if (bytes_ <= limit) return gone;
  std::set<std::string> in_table;
  for (const ScoreEntry &e : table)
    if (const RecordingInfo *r = game_of(e)) in_table.insert(r->id);
  uint64_t left = bytes_;
  // The first round takes games outside the table, the second those in it. With limit 100 and,
  // oldest first, 60 (in the table), 50 and 40, the first round skips the 60, drops the 50 and
  // stops at 100.
  for (const bool table_games : {false, true})
    for (const auto &[end, r] : by_end_) {
      if (left <= limit) return gone;
      if (in_table.contains(r->id) != table_games) continue;
      left -= r->size;
      gone.push_back(r->id);
    }
  return gone;
}

}  // namespace pilo::server::replay
