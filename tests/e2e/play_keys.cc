// play_keys.cc -- a game key pressed once, and again only once dropped.
#include "tests/e2e/play_keys.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "tests/e2e/play_screen.h"

namespace pilo::e2e {

namespace {

using Board = std::set<std::pair<int, int>>;

// Did the board go from was to now by the piece's falling a row, or by a
// piece's coming in, with the piece free to fall on?  Every block now
// that was not there before stands right below one that was, or in the
// board's top row, and on nothing: neither the floor nor a block is right
// below it.  A drop the game took never counts: it jumps more rows than
// one or, from a row above where it lands, comes to rest.  Nor does a
// move or a turn, which gains blocks elsewhere too.
bool fell(const Board &was, const Board &now) {
  bool gained = false;
  for (const auto &[r, col] : now) {
    if (was.count({r, col})) continue;
    gained = true;
    if (r != kBoardRow1 && !was.count({r - 1, col})) return false;
    if (r == kBoardRow2 || now.count({r + 1, col})) return false;
  }
  return gained;
}

// press(), where a caller that cannot sync takes its first key as dropped
// after falls_first falls of the piece, and a key sent again (just after
// a fall, so a whole fall's time before the next) after one.
bool press_counting(Caller &c, const std::function<void()> &send,
                    const std::function<bool()> &acted, std::chrono::milliseconds timeout,
                    int falls_first) {
  for (int n = 0; n < kMaxPresses; ++n) {
    c.sync();
    Board board = blocks(c);
    send();
    const bool synced = c.sync();
    if (synced) board = blocks(c);
    const int went_on = synced || n > 0 ? 1 : falls_first;  // falls that show the key dropped
    int falls = 0;
    c.wait_for(
        [&] {
          if (acted()) return true;
          Board now = blocks(c);
          // Blocks only taken away are half a redraw (the rest is on its
          // way): the next look compares with the board before it.
          if (std::includes(board.begin(), board.end(), now.begin(), now.end())) return false;
          if (fell(board, now)) ++falls;
          board = std::move(now);
          return falls >= went_on;
        },
        timeout);
    if (acted()) return true;
    if (falls < went_on) return false;  // no answer at all
  }
  return false;
}

}  // namespace

bool press(Caller &c, const std::function<void()> &send, const std::function<bool()> &acted,
           std::chrono::milliseconds timeout) {
  return press_counting(c, send, acted, timeout, 2);
}

bool press(Caller &c, std::string_view key, const std::function<bool()> &acted,
           std::chrono::milliseconds timeout) {
  return press(c, [&] { c.type(key); }, acted, timeout);
}

bool drop(Caller &c, bool fresh) {
  const std::string pieces = panel(c, kPiecesRow);
  return press_counting(
             c, [&] { c.type(" "); },
             [&] { return panel(c, kPiecesRow) != pieces || game_over(c); },
             std::chrono::seconds(10), fresh ? 1 : 2) &&
         next_piece(c);
}

bool next_piece(Caller &c, std::chrono::milliseconds timeout) {
  const Board was = blocks(c);
  return c.wait_for(
      [&] {
        const Board now = blocks(c);
        return game_over(c) || now != was ||
               std::any_of(now.begin(), now.end(), [](const auto &b) { return b.first == kBoardRow1; });
      },
      timeout);
}

}  // namespace pilo::e2e
