// play_screen.h -- reading the game's play screen off a caller's screen,
// for the end-to-end tests: where the frame, the board and the panel
// stand, and what they show.
#ifndef PILO_TESTS_E2E_PLAY_SCREEN_H
#define PILO_TESTS_E2E_PLAY_SCREEN_H

#include <set>
#include <string>
#include <utility>

#include "tests/e2e/telnet_client.h"

namespace pilo::e2e {

// The play screen's places (rows and columns count from 1).
inline constexpr int kFrameLeft = 42;    // column of the frame's left side
inline constexpr int kFrameRight = 63;   // column of the frame's right side
inline constexpr int kFrameTop = 1;      // row of the top bar
inline constexpr int kFrameBottom = 24;  // row of the bottom bar
inline constexpr int kBoardCol1 = 43, kBoardCol2 = 62;  // the board's columns
inline constexpr int kBoardRow1 = 2, kBoardRow2 = 23;   // the board's rows
inline constexpr int kScoreRow = 3, kLevelRow = 6, kPiecesRow = 9, kCellsRow = 12, kRowsRow = 15;
inline constexpr int kMaxPresses = 20;   // presses of one key before a test gives up

// The text without the blanks around it.
inline std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

// The game-over text stands: the ordinary one or a new high score's.  It
// comes at once; the key prompt follows a second later.
inline bool game_over(Caller &c) {
  return c.screen().contains("G A M E   O V E R") || c.screen().contains("GAME OVER  --");
}

// A panel value: the text inside its box.
inline std::string panel(Caller &c, int row) { return trim(c.screen().text(row, 67, 78)); }

// The board's block cells: (row, col) of every full block, top row first.
// A 7-bit caller's block is the look-alike "[]", both of its columns.
inline std::set<std::pair<int, int>> blocks(Caller &c) {
  std::set<std::pair<int, int>> out;
  for (int r = kBoardRow1; r <= kBoardRow2; ++r)
    for (int col = kBoardCol1; col <= kBoardCol2; ++col) {
      const auto ch = c.screen().cell(r, col).ch;
      if (ch == test::kFullBlock) out.insert({r, col});
      if (ch == '[' && col < kBoardCol2 && c.screen().cell(r, col + 1).ch == ']') {
        out.insert({r, col});
        out.insert({r, col + 1});
      }
    }
  return out;
}

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_PLAY_SCREEN_H
