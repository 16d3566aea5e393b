// play_keys.h -- pressing the game's keys as a caller, for the end-to-end
// tests: each key once, and again only once the game has shown that it
// dropped it.
//
// The game takes a key while its keys are free and drops, unread, a key
// that comes while they are held: from a key's action, a landing or a
// piece coming in until that output has drained, as the host learns of it
// -- a moment after the caller has the bytes over TCP, once the door has
// read them over a door's socket.  A caller cannot see that moment, so a
// key it presses at once may be dropped; but a dropped key leaves the game
// going on without it, and that shows: the piece falls on.  press() waits
// for what the key does, or for that.
#ifndef PILO_TESTS_E2E_PLAY_KEYS_H
#define PILO_TESTS_E2E_PLAY_KEYS_H

#include <chrono>
#include <functional>
#include <string_view>

#include "tests/e2e/caller.h"

namespace pilo::e2e {

// Sends a key (send() types it, in one write or in parts) and waits for
// what it does: true once acted() holds, false when neither acted() nor
// the game's going on without it shows within timeout, or after
// kMaxPresses presses.  The key is sent again only once the game has gone
// on without it -- the piece fallen a row and free to fall on (or a piece
// come in) with acted() still false:
//  - a caller that can sync (caller.h) knows that the host has dealt with
//    the key and that all it sent at once is painted; a fall after that
//    shows the key dropped, for a drop or quit the game took holds the
//    piece, and a move or turn it took shows with acted() already true;
//  - a caller that cannot takes the key as dropped after two falls: one
//    may come before the host reads the key, and a second only a whole
//    fall's time later, over a second at level 0.
// Before each key the caller syncs too, so the host is through with what
// came before.  acted() should say what this one key does ("the piece is
// one cell further left"), not a goal of several keys.
bool press(Caller &c, const std::function<void()> &send, const std::function<bool()> &acted,
           std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same, for a key whose bytes go in one write.
bool press(Caller &c, std::string_view key, const std::function<bool()> &acted,
           std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Drops the falling piece with space: true once the pieces counter has
// moved on (or the game is over) and the next piece has come in, so the
// next key finds a piece to move.  The piece must be in play (on the
// board) when it is called.  fresh says it has only just come in (a drop
// or the game's start has just returned): its first fall is then a whole
// fall's time away, and a caller that cannot sync takes the key as
// dropped once the piece has fallen once.
bool drop(Caller &c, bool fresh = false);

// Waits, just after a landing, for the next piece to come in (or the game
// to end): for a block in the board's top row, where every piece comes in
// and where no landed one stays but at game over -- or for the board to
// change, should the piece have fallen from there already.
bool next_piece(Caller &c, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_PLAY_KEYS_H
