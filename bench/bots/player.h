// player.h -- the bots' play: the normal caller of the load benchmarks
// (Player), which calls, answers every prompt a caller meets, logs on and
// plays, timing its keys; and what the bots of several threads share (the
// bound on logins at once, the trace of slow keys).
//
// Threads: a Player belongs to the thread whose run_callers() drives it;
// a LoginGate and a KeyTrace may be shared by every thread.
#ifndef PILO_BENCH_BOTS_PLAYER_H
#define PILO_BENCH_BOTS_PLAYER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bench/bots/clock.h"
#include "bench/bots/host.h"
#include "bench/bots/line.h"
#include "bench/bots/measure.h"
#include "bench/bots/screen.h"

namespace pilo::bench {

// Bounds the bots that are logging on at once, on any thread: a bot calls
// only when it gets in, and leaves once it is logged on or its call has
// ended.  0 lets everyone in.
class LoginGate {
 public:
  explicit LoginGate(int most) : most_(most) {}
  // True when the caller may call now (it must leave() later).
  bool enter();
  void leave() { in_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  const int most_;
  std::atomic<int> in_{0};
};

// Where the bots tell of their slow keys (loadbots --trace), from any
// thread, one line each on standard error, at most limit lines in all.
class KeyTrace {
 public:
  explicit KeyTrace(int limit) : left_(limit) {}
  void note(const std::string &line);

 private:
  std::atomic<int> left_;
};

// A normal caller: calls at a set time from its own address over telnet
// (answering the probe as a terminal), over a WebSocket or over SSH (its
// password in the SSH login, not at the host's prompt), and answers every
// prompt a caller meets as a caller would: it logs on with its user-id and
// password, or first makes its account at NEW (registration: the password
// twice, colour yes; an account already taken from an earlier run is
// logged on to instead, and so is any account when the host makes none);
// takes the terminal settings as found (Enter at the terminal prompt,
// after the small-screen warning if there is one), chooses the game at
// the host's menu when there is one, goes past the game's title to its
// menu, starts a game at level 0 and presses keys (left, right, turn,
// drop) one at a time, and after a game over goes to the menu (pressing
// Enter again when two seconds pass with no answer) and plays again.  A
// call that ends before the bot is logged on (the host turned it away)
// is made again a second later, up to Options::tries calls.
//
// A key is pressed only after the answer to the last one and a quiet
// spell of interval, so that the game takes it (it takes one key per
// drain of its output); the time from the key leaving to the first byte
// of the answer is its key-to-screen latency.  Not every key has an
// answer: the game sends nothing for a move or a turn that does not fit,
// and the next thing on the screen is gravity's next step, up to a
// second later at level 0.  The bot follows the piece (PieceWatch) and
// knows, as it presses a key, whether the game will carry it out: the
// keys it will are timed (latencies), the keys it will not are timed
// apart (unanswered: their wait for whatever comes next), and keys
// pressed while the bot does not know the piece (none in play, a game's
// first piece, or one lost from sight) are only counted (keys_unknown),
// as are keys carried out on a piece still wholly above the board, which
// draw nothing (keys_unseen): the bot moves its piece as the key did and
// presses the next key a quiet spell later.
// A key to be carried out whose answer does not come within two seconds
// is given up and counted (keys_lost).
//
// It counts the pieces landed as the game's panel shows them: the PIECES
// counter is redrawn whenever a piece lands; the growth of that number
// over the recorded time is the pieces landed then.
class Player : public Caller {
 public:
  enum class Stage {
    kBefore, kUserid, kPassword, kRegister, kTerminal, kMenu, kPlaying, kLoggedOn, kDead
  };

  struct Options {
    uint32_t from = 0;                        // its address (0: the kernel's choice)
    uint32_t to = kLocalHost;                 // the host's
    int port = 0;                             // the host's
    Clock::time_point call_at{};              // when it calls
    std::chrono::milliseconds interval{100};  // quiet spell before a key
    bool stop_at_logon = false;               // logs on and does no more (kLoggedOn)
    bool web = false;                         // calls over a WebSocket at port
    bool ssh = false;                         // calls over SSH at port
    std::string userid;                       // empty: bot<index>
    std::string password = kBotPassword;
    bool register_first = false;              // makes its account at NEW first
    int tries = 1;                            // calls until one logs on
    LoginGate *gate = nullptr;                // shared: the bots logging on at once
    KeyTrace *trace = nullptr;                // shared: where slow keys are told
  };

  Player(int index, Options options);
  void step(Clock::time_point now) override;

  Stage stage() const { return stage_; }
  bool playing() const { return stage_ == Stage::kPlaying; }
  bool logged_on() const { return logged_on_at_ != Clock::time_point{}; }
  Clock::time_point called_at() const { return first_call_at_; }
  Clock::time_point logged_on_at() const { return logged_on_at_; }
  int games() const { return games_; }  // games ended while recording
  int calls() const { return calls_; }
  bool registered() const { return registered_; }  // its account was made by this run
  // What the host said last before a call ended that did not log on (its
  // refusal); empty when none did.
  const std::string &why() const { return why_; }

  // Figures are kept while record is set.
  bool record = true;
  Samples latencies;            // key-to-screen of the keys the game carried out, ms
  Samples unanswered;           // keys it did not: their wait for the next output, ms
  uint64_t keys = 0;            // keys pressed
  uint64_t keys_unknown = 0;    // ... of them while the bot did not know the piece
  uint64_t keys_unseen = 0;     // ... carried out out of sight (the piece above the board)
  uint64_t keys_lost = 0;       // ... to be carried out, with no answer in two seconds
  uint64_t recorded_bytes = 0;  // bytes received
  uint64_t game_bytes = 0;      // ... of them while in a game
  uint64_t pieces = 0;          // pieces landed

 private:
  void call(Clock::time_point now);
  void call_ended(Clock::time_point now);
  void logged_on_now();
  void prompt_step();
  void menu_step();
  void play_step(Clock::time_point now);
  void watch(std::string_view text);
  void press(char key);
  void answered();
  void start_game();

  Options opt_;
  std::string userid_;
  Stage stage_ = Stage::kBefore;
  bool in_gate_ = false;        // holds a place in opt_.gate
  bool register_ = false;       // still to make its account
  bool registered_ = false;
  int calls_ = 0;
  std::string why_;
  Clock::time_point first_call_at_{};
  Clock::time_point logged_on_at_{};
  Clock::time_point key_at_{};    // when the last key left; zero when answered
  Clock::time_point again_at_{};  // when the key after a game over left; zero in a game
  size_t next_key_ = 0;
  int games_ = 0;
  uint64_t seen_in_ = 0;        // line.bytes_in() as last counted
  // The game on the screen, and what the last key was to do.
  BoardView view_;
  PieceWatch falling_;
  long counter_draws_ = 0;      // view_.counter_draws() as last looked at
  long shown_pieces_ = 0;       // the counter as last drawn in this game
  char key_ = 0;
  enum class Fate { kTaken, kRefused, kUnseen, kUnknown } key_fate_ = Fate::kUnknown;
  Clock::time_point key_quiet_from_{};  // the last byte before the key
  Clock::time_point next_key_at_{};     // after a key with no answer: its quiet spell
  std::string key_before_;      // the board and the piece then, for a trace
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_PLAYER_H
