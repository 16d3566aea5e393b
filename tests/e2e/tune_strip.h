// tune_strip.h -- the tunes taken out of the host's bytes before the test's
// terminal paints them, as the play page does before xterm.js
// (web/tune.js).
//
// A terminal that plays music (CTerm, the page) never shows a tune: ESC [ |
// text SO, ESC [ M text SO and ESC [ N text SO, with an SI directly after
// the SO.  libvterm reads ESC [ | as a sequence of its own and would paint
// the tune's text wherever the cursor stands.  A tune or an introducer
// split across pieces is held until its end comes, at most kMaxTune bytes;
// a tune broken off by a byte that is not printable ASCII is dropped and
// that byte goes on as text.  ESC [ with parameters passes unchanged.
#ifndef PILO_TESTS_E2E_TUNE_STRIP_H
#define PILO_TESTS_E2E_TUNE_STRIP_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pilo::e2e {

class TuneStrip {
 public:
  static constexpr size_t kMaxTune = 1024;  // as the page's filter

  // The next piece of the stream; returns the bytes for the terminal.
  std::string push(std::string_view bytes) {
    std::string out;
    for (char c : bytes) take(c, out);
    return out;
  }

 private:
  enum class State { kText, kEsc, kCsi, kTune, kAfterTune };
  static constexpr char kEscape = '\x1b', kSo = '\x0e', kSi = '\x0f';

  void take(char c, std::string &out) {
    switch (state_) {
      case State::kEsc:
        if (c == '[') {
          state_ = State::kCsi;
          return;
        }
        out += kEscape;
        break;
      case State::kCsi:
        if (c == '|' || c == 'M' || c == 'N') {
          state_ = State::kTune;
          length_ = 0;
          return;
        }
        out += "\x1b[";
        break;
      case State::kTune:
        if (c == kSo) {
          state_ = State::kAfterTune;
          return;
        }
        if (c >= 0x20 && c <= 0x7e) {
          if (++length_ > kMaxTune) state_ = State::kText;  // dropped: what follows is text
          return;
        }
        break;  // broken off: the byte goes on as text
      case State::kAfterTune:
        state_ = State::kText;
        if (c == kSi) return;
        break;
      case State::kText:
        break;
    }
    state_ = State::kText;
    if (c == kEscape) {
      state_ = State::kEsc;
      return;
    }
    if (c == kSo || c == kSi) return;  // it would switch the character set
    out += c;
  }

  State state_ = State::kText;
  size_t length_ = 0;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_TUNE_STRIP_H
