// probeparser.h -- picks the terminal's answers out of what the caller sends
// during the probe.
//
// The session feeds every byte the caller sends during the probe window
// (after telnet decoding) to a ProbeParser.  It keeps the answers:
//   cursor-position reports   ESC [ row ; col R   (one number: col 1)
//   device attributes         ESC [ = ... c  and  ESC [ ? ... c
// and hands back, in order, every byte that is not one of them: keys the
// caller typed ahead, other escape sequences (an arrow key, say) whole and
// unchanged, and anything malformed.  Those belong to the line editor,
// whose key adapter (keymap.h) drops the sequences among them.
//
// Answers may arrive in any number of pieces, mixed with typed keys and
// garbage; a sequence longer than kMaxSequence bytes, or one broken by a
// control byte, is no answer and is handed back as it came.  A number
// beyond 99999 is kept as 99999 (decide() then finds the size absurd).
// Bounds: at most kMaxTyped bytes of typed-ahead input are kept (the
// rest is dropped) and at most kMaxAnswers answers of each kind.
// After the window the session calls finish(): a sequence still open is
// handed back.  Answers that come later still reach the line editor as
// escape sequences, which its key adapter drops.
//
// Owned by one session, used from its thread; no locking.
#ifndef PILO_PLATFORM_TERM_PROBEPARSER_H
#define PILO_PLATFORM_TERM_PROBEPARSER_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/term/probe.h"

namespace pilo::term {

class ProbeParser {
 public:
  static constexpr size_t kMaxSequence = 64;  // longest answer taken
  static constexpr int kMaxNumber = 99999;    // numbers are capped here
  static constexpr size_t kMaxParams = 16;    // more fields: no answer
  static constexpr size_t kMaxTyped = 16384;  // typed-ahead bytes kept
  static constexpr size_t kMaxAnswers = 8;    // answers of each kind kept

  // Takes the next bytes the caller sent.
  void feed(std::string_view bytes);
  // The probe window is over: an unfinished sequence goes to typed().
  void finish();

  // The answers so far, in the order they arrived.
  const std::vector<CursorReport> &cursor_reports() const { return reports_; }
  const std::vector<DeviceAttributes> &attributes() const { return attributes_; }
  // Returns and forgets the bytes that were not answers, in order.
  std::string take_typed();

 private:
  enum class State { kText, kEsc, kCsi };
  void end_sequence(char final_byte);
  void keep_typed(std::string_view bytes);

  State state_ = State::kText;
  std::string seq_;  // the open sequence, ESC included
  std::string typed_;
  std::vector<CursorReport> reports_;
  std::vector<DeviceAttributes> attributes_;
};

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_PROBEPARSER_H
