// recorder.cc -- a call's games into recordings (see the header).
#include "platform/server/replay/recorder.h"

#include <boost/asio/post.hpp>
#include <chrono>

#include "platform/host/core.h"

namespace pilo::server::replay {
namespace {

// The game's first bytes: attributes off, the screen cleared.
constexpr std::string_view kPlayScreen = "\x1b[0m\x1b[2J";

int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<ScoreEntry> entry_of(const std::vector<ScoreEntry> &table, std::string_view userid) {
  for (const ScoreEntry &e : table)
    if (same_userid(e.userid, userid)) return e;
  return std::nullopt;
}

uint32_t stamp_of(const ScoreEntry &e) { return static_cast<uint32_t>(e.date) << 16 | e.time; }

}  // namespace

Recorder::Recorder(RecordingStore &store, boost::asio::any_io_executor loop, Table table,
                   std::string userid, bool hidden)
    : store_(store),
      loop_(std::move(loop)),
      table_(std::move(table)),
      userid_(std::move(userid)),
      hidden_(hidden) {}

void Recorder::take(bool in_game, std::string_view shown, int cols, int rows) {
  if (!in_game) {
    if (game_) end_game();
    return;
  }
  if (!game_) {
    begin_game(shown, cols, rows);
    return;
  }
  game_->append(wall_us(), shown);
}

void Recorder::begin_game(std::string_view shown, int cols, int rows) {
  RecordingInfo info;
  info.id = new_id();
  info.userid = userid_;
  info.cols = cols;
  info.rows = rows;
  info.start_us = wall_us();
  info.start_stamp = start_stamp_ = table_stamp(pilo::clock_seconds());
  info.versus = versus_;
  info.hidden = hidden_;
  game_ = store_.begin(std::move(info));
  if (!game_) return;
  // The words before the play screen in the same piece are the menu's.
  if (size_t at = shown.find(kPlayScreen); at != std::string_view::npos) shown.remove_prefix(at);
  game_->append(wall_us(), shown);
  entry_before_.reset();
  // The player's entry before this game, read on a later turn: never
  // inside the output path, which a module's own routine may be in.
  boost::asio::post(loop_, [self = weak_from_this(), game = game_] {
    auto me = self.lock();
    if (!me || me->game_ != game) return;
    me->entry_before_ = entry_of(me->table_(), me->userid_);
  });
}

void Recorder::end_game() {
  std::shared_ptr<Recording> game = std::move(game_);
  game_.reset();
  const int64_t end_us = wall_us();
  const uint32_t end_stamp = table_stamp(pilo::clock_seconds());
  boost::asio::post(loop_, [self = shared_from_this(), game, end_us, end_stamp,
                            before = entry_before_, start = start_stamp_] {
    std::vector<ScoreEntry> table = self->table_();
    int32_t score = 0;
    uint32_t score_stamp = 0;
    // The entry the game made: the player's, not the one they had before,
    // made while the game ran.
    if (std::optional<ScoreEntry> e = entry_of(table, self->userid_);
        e && !(before && before->score == e->score && stamp_of(*before) == stamp_of(*e)) &&
        stamp_of(*e) >= start && stamp_of(*e) <= end_stamp) {
      score = e->score;
      score_stamp = stamp_of(*e);
    }
    game->finish(end_us, end_stamp, score, score_stamp);
    self->store_.note_table(std::move(table));
  });
}

void Recorder::end() {
  if (game_) end_game();
}

}  // namespace pilo::server::replay
