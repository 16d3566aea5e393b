// recording.cc -- the frames of a game waiting for the writer.
#include "platform/server/replay/recording.h"

namespace pilo::server::replay {

// Holds a game's frames between the call's loop, which appends, and the writer, which swaps them
// out together with the state under the same lock. Finishing and dropping cannot be undone, and
// either one closes the buffer to further frames.
Recording::Recording(RecordingInfo info, size_t max_pending)
    : id_(info.id), userid_(info.userid), max_pending_(max_pending), info_(std::move(info)) {}

void Recording::append(int64_t at_us, std::string_view data) {
  if (data.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (dropped_ || finished_) return;
  if (pending_.size() + kFrameHeader + data.size() > max_pending_) {
    dropped_ = true;
    // Swapping with a temporary frees the memory; clear() could keep it.
    std::string().swap(pending_);
    return;
  }
  append_frame(pending_, at_us, data);
}

void Recording::finish(int64_t end_us, uint32_t end_stamp, int32_t score, uint32_t score_stamp) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  finished_ = true;
  // A wall clock set back during the game must not put the end before the start: decode_header()
  // refuses that.
  info_.end_us = std::max(end_us, info_.start_us);
  info_.end_stamp = end_stamp;
  info_.score = score;
  info_.score_stamp = score_stamp;
}

void Recording::drop() {
  std::lock_guard<std::mutex> lock(mu_);
  dropped_ = true;
  std::string().swap(pending_);
}

Recording::Taken Recording::take() {
  Taken t;
  std::lock_guard<std::mutex> lock(mu_);
  t.frames.swap(pending_);
  t.finished = finished_;
  t.dropped = dropped_;
  t.info = info_;
  return t;
}

}  // namespace pilo::server::replay
