// keymap.h -- the caller's cursor and keypad keys, as the game and the line
// editor want them.
//
// Terminals send cursor, editing and keypad keys as escape sequences, and
// each family of terminals its own.  A KeyAdapter sits on one channel's
// way in (after telnet decoding and after the probe) and turns each whole
// sequence into what the channel's current reader wants:
//
//   Mode::kGame  while the game's key interceptor is installed: a known key
//                becomes the one character of the game's key table it
//                stands for (the table below); an unknown sequence is
//                swallowed whole.  So one key is one character, and uses
//                the caller's one action per drain once.
//   Mode::kLine  for the host's line editor: a cursor or editing key is
//                dropped (an arrow never puts garbage into a typed line);
//                a keypad character (application keypad: digits, '.',
//                '+', Enter ...) gives that character; an unknown
//                sequence is swallowed whole.
//
// Every byte that starts no sequence passes unchanged in both modes.
//
// The key table.  The game's keys: 4 left, 6 right, 5 down, 7 turn
// anticlockwise, 8 flip, 9 turn clockwise, space drop.  The arrow keys
// go where arrow-key players expect them (Up turns clockwise); every other
// key of the keypad gives the digit printed on it, so the keypad plays the
// same whether NumLock is on or off.
//
//   key                   sequences                          game  line
//   Up (keypad 8, off)    ESC [ A   ESC O A                  9     -
//   Down (keypad 2, off)  ESC [ B   ESC O B                  5     -
//   Right (keypad 6, off) ESC [ C   ESC O C                  6     -
//   Left (keypad 4, off)  ESC [ D   ESC O D                  4     -
//   keypad 5, NumLock off ESC [ E   ESC [ G   ESC O E        5     -
//   Home (keypad 7, off)  ESC [ H   ESC O H   ESC [ 1 ~  ESC [ 7 ~   7  -
//   End (keypad 1, off)   ESC [ F   ESC O F   ESC [ 4 ~  ESC [ 8 ~
//                         ESC [ K (SyncTERM)                 1     -
//   Page Up (keypad 9)    ESC [ 5 ~   ESC [ V (SyncTERM)     9     -
//   Page Down (keypad 3)  ESC [ 6 ~   ESC [ U (SyncTERM)     3     -
//   Insert (keypad 0)     ESC [ 2 ~   ESC [ @ (SyncTERM)     0     -
//   Delete (keypad .)     ESC [ 3 ~                          .     -
//   application keypad    ESC O p ... ESC O y                0..9  0..9
//                         ESC O n  ESC O j  ESC O k  ESC O l  .  *  +  ,
//                         ESC O m  ESC O o  ESC O X          -  /  =
//                         ESC O M (Enter)                    CR    CR
//
// xterm sends ESC [ A..D (or ESC O A..D in application cursor mode),
// ESC [ H / ESC [ F (or ESC O H / ESC O F) and ESC [ 2 ~ ... ESC [ 6 ~;
// PuTTY ESC [ 1 ~ Home and ESC [ 4 ~ End, and ESC [ G for keypad 5;
// SyncTERM ESC [ H Home, ESC [ K End, ESC [ V / ESC [ U Page Up / Down
// and ESC [ @ Insert.  Modifier parameters (ESC [ 1 ; 5 A for Ctrl-Up) do
// not change the key.
//
// Timing.  A lone ESC -- one that no sequence follows within wait() --
// passes as ESC (kGame) or is dropped (kLine, where it has no use).  ESC
// followed at once by a byte that starts no sequence (Alt-x) is that ESC
// and then the byte.  A sequence begun but left unfinished for wait() is
// swallowed.  The adapter never reads a clock: feed() and flush_timeout()
// take the time, and deadline() says when the session's timer must call
// flush_timeout().
//
// Owned by one session, used from its thread; no locking.
#ifndef PILO_PLATFORM_TERM_KEYMAP_H
#define PILO_PLATFORM_TERM_KEYMAP_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::term {

class KeyAdapter {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  enum class Mode { kGame, kLine };

  // How long an ESC waits for the rest of its sequence.  Long enough for
  // a sequence split across two TCP segments on a slow link; the game
  // has no use for a lone ESC, so it may wait.
  static constexpr std::chrono::milliseconds kDefaultWait{250};
  // Longest sequence kept; a longer one is swallowed to its end.
  static constexpr size_t kMaxSequence = 32;

  explicit KeyAdapter(Mode mode = Mode::kGame, std::chrono::milliseconds wait = kDefaultWait);

  // Switches the reader; a sequence in progress is finished in the new mode.
  void set_mode(Mode mode) { mode_ = mode; }
  Mode mode() const { return mode_; }
  std::chrono::milliseconds wait() const { return wait_; }

  // Takes bytes that arrived at now; returns the characters for the
  // reader, in order.  A sequence that timed out before now is settled
  // first, as flush_timeout(now) would.
  std::string feed(std::string_view bytes, TimePoint now);
  // Settles a sequence whose time is up at now: returns ESC for a lone ESC
  // in kGame, else nothing.  Before the deadline it returns nothing and
  // keeps waiting.
  std::string flush_timeout(TimePoint now);
  // When flush_timeout() must be called, while something is pending.
  std::optional<TimePoint> deadline() const;
  bool pending() const { return state_ != State::kIdle; }

 private:
  enum class State {
    kIdle,     // no sequence open
    kEsc,      // after ESC
    kCsi,      // after ESC [
    kSs3,      // after ESC O
    kFKey,     // after ESC [ [ (the Linux console's F1..F5): one more byte
  };
  void byte(unsigned char c, TimePoint now, std::string &out);
  void finish_sequence(unsigned char final_byte, std::string &out);
  void drop_sequence() { state_ = State::kIdle; params_.clear(); overflow_ = false; }

  Mode mode_;
  std::chrono::milliseconds wait_;
  State state_ = State::kIdle;
  std::string params_;   // parameter and intermediate bytes of the open sequence
  bool overflow_ = false;  // the open sequence grew past kMaxSequence
  TimePoint last_{};     // arrival of the open sequence's last byte
};

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_KEYMAP_H
