// call_input.h -- the way in of one call: the caller's bytes, as the
// transport has decoded them, to the probe, the host's line editor or the
// module.
//
// CallInput takes every byte the caller sends, after the transport's own
// protocol (telnet's negotiations and line ends) is taken out, and sends
// it where the call's stage says (its Sink's route()):
//
//   while the terminal is probed, to the probe's parser (probeparser.h),
//   which keeps the answers; what is no answer is typed-ahead input and
//   waits for the User-ID prompt;
//   while the call waits (a password check, a pause), it waits too;
//   at a host prompt, through the key adapter in line mode (keymap.h) to
//   the line editor: echo, backspace, at most the prompt's length; a
//   finished line goes to the Sink;
//   inside the module, through the key adapter (game or line mode, or as
//   sent when the caller turned the key map off) to the Sink's key();
//   once the call is ending, nowhere.
//
// One byte at a time: a byte may change the route (a line ends, the
// module installs its interceptor), and the next byte goes where that
// says.
//
// Bounds: every byte the caller sends is handled once, in time linear in
// its number, and at most kInputLimit bytes wait at any moment (typed
// ahead during the probe or while the call waits): the excess is dropped,
// as a caller who types that far ahead of a busy host expects.  A line
// at a host prompt holds at most the prompt's maxlen characters, and
// limit_hit() says whether a line was typed past it.
//
// Threads: the thread of the loop the call runs on only.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_CALL_INPUT_H
#define PILO_PLATFORM_SERVER_CALL_INPUT_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/term/keymap.h"
#include "platform/term/probeparser.h"

namespace pilo::server {

class CallInput {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Most bytes that wait to be taken, typed ahead of the probe's end or
  // of a password check.
  static constexpr size_t kInputLimit = 16384;

  // Where the caller's bytes go now.
  enum class Route {
    kHold,        // nowhere yet: they wait (bounded)
    kDrop,        // the call is ending: they are dropped
    kPrompt,      // the host's line editor
    kModuleLine,  // the module, line keys (arrows dropped)
    kModuleGame,  // the module, game keys (arrows become digits)
    kModuleRaw,   // the module, as sent (the caller's key map is off)
  };

  // What the input serves: the call.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual Route route() = 0;
    // Echo of the line editor, for the caller's screen.
    virtual void echo(std::string_view bytes) = 0;
    // A line finished at a host prompt (its text, without the CR).
    virtual void line(std::string text) = 0;
    // A byte for the module.
    virtual void key(unsigned char c) = 0;
  };

  explicit CallInput(Sink &sink) : sink_(sink) {}
  ~CallInput();
  CallInput(const CallInput &) = delete;
  CallInput &operator=(const CallInput &) = delete;

  // The bytes go to the probe's parser until end_probe().
  void begin_probe();
  // The probe is over: whatever it left open is settled, and what the
  // caller typed meanwhile is taken as typed at now.
  void end_probe(TimePoint now);
  bool probing() const { return probing_; }
  const term::ProbeParser &probe() const { return probe_; }

  // Takes the caller's bytes that arrived at now, and hands on what the
  // route allows.
  void feed(std::string_view bytes, TimePoint now);
  // Hands on what waited, after the route may have changed.
  void resume(TimePoint now);
  // Drops everything that waits (a pause, a hang-up).
  void drop_waiting();

  // A host prompt: a new empty line of at most maxlen characters, echoed
  // or not.
  void prompt(bool echo, size_t maxlen);

  // A lone ESC's deadline, while the key adapter waits for the rest of a
  // sequence; at that time the call's timer calls key_timeout().
  std::optional<TimePoint> key_deadline() const { return keys_.deadline(); }
  void key_timeout(TimePoint now);

  // Bytes waiting to be taken (raw and adapted).
  size_t waiting() const { return (raw_.size() - raw_pos_) + (cooked_.size() - cooked_pos_); }
  // Was the line just finished typed past its maxlen?
  bool limit_hit() const { return limit_hit_; }

 private:
  void process(TimePoint now);
  std::string adapt(unsigned char c, Route r, TimePoint now);
  void edit(unsigned char c);
  void give(unsigned char c, Route r);
  void compact();

  Sink &sink_;
  term::ProbeParser probe_;
  term::KeyAdapter keys_{term::KeyAdapter::Mode::kLine};
  bool probing_ = false;
  std::string raw_;           // the caller's bytes not yet adapted
  size_t raw_pos_ = 0;        // the first of them not yet taken
  std::string cooked_;        // adapted characters not yet taken
  size_t cooked_pos_ = 0;
  std::string line_;          // the line being typed at a host prompt
  bool echo_ = true;          // the prompt echoes
  size_t maxlen_ = 0;         // longest line at the prompt
  bool over_ = false;         // the line being typed went past maxlen
  bool limit_hit_ = false;    // the last finished line did
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_CALL_INPUT_H
