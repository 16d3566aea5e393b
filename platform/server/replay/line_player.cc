// line_player.cc -- a recorded game to a caller, at the pace of their line.
#include "platform/server/replay/line_player.h"

#include <string>

namespace pilo::server::replay {

using Clock = std::chrono::steady_clock;

LinePlayer::LinePlayer(boost::asio::io_context &io, RecordingRead game, Line line, double speed)
    : timer_(io), game_(std::move(game)), line_(std::move(line)), speed_(speed > 0 ? speed : 1) {
  frames_ = frames_of(game_.frames);
}

void LinePlayer::start() {
  start_ = Clock::now();
  next_ = 0;
  step();
}

void LinePlayer::stop() {
  stopped_ = true;
  timer_.cancel();
}

void LinePlayer::arm(Clock::duration after) {
  timer_.expires_after(after);
  timer_.async_wait([w = weak_from_this()](const boost::system::error_code &ec) {
    if (auto self = w.lock(); self && !ec && !self->stopped_) self->step();
  });
}

void LinePlayer::step() {
  if (stopped_) return;
  if (next_ >= frames_.size()) {
    stopped_ = true;
    if (line_.done) line_.done();
    return;
  }
  if (line_.busy()) {
    arm(kTick);
    return;
  }
  // Where the game would be now at the pace asked; a line that held it up
  // moves the game's clock on, so the frames after wait their own gaps.
  const int64_t first = frames_.front().at_us;
  auto due = [&](size_t i) {
    return start_ + std::chrono::microseconds(static_cast<int64_t>(
                        static_cast<double>(frames_[i].at_us - first) / speed_));
  };
  const auto now = Clock::now();
  if (due(next_) > now) {
    arm(due(next_) - now);
    return;
  }
  start_ += now - due(next_);  // the line's delay is not made up by a rush
  std::string out;
  while (next_ < frames_.size() && due(next_) <= now) out.append(frames_[next_++].data);
  line_.send(out);
  arm(next_ < frames_.size() ? std::max<Clock::duration>(Clock::duration::zero(), due(next_) - now)
                             : Clock::duration::zero());
}

}  // namespace pilo::server::replay
