// probeparser.cc -- the terminal's answers among the caller's bytes.
#include "platform/term/probeparser.h"

#include <algorithm>
#include <optional>

namespace pilo::term {

namespace {

constexpr char kEsc = 0x1B;

// The three ranges do not overlap and together cover 0x20..0x7E, so a control byte, 0x7F or an
// 8-bit byte fits none of them and breaks a sequence.
bool is_param_byte(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The numbers of "p1;p2;...", each empty field 0, or nothing when the text
// holds anything but digits and ';' or too many fields.
std::optional<std::vector<int>> numbers(std::string_view text) {
  // Starts with one field, so "" gives {0} and "5;" gives {5, 0}.
  std::vector<int> out(1, 0);
  for (char c : text) {
    if (c == ';') {
      if (out.size() == ProbeParser::kMaxParams) return std::nullopt;
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      int &n = out.back();
      // The test comes before the multiplication, so a long run of digits cannot overflow: 9999
      // may still grow to 99999, while 10000 and another digit goes straight to the cap.
      n = n > ProbeParser::kMaxNumber / 10 ? ProbeParser::kMaxNumber : n * 10 + (c - '0');
      if (n > ProbeParser::kMaxNumber) n = ProbeParser::kMaxNumber;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

void ProbeParser::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kText:
        if (ch == kEsc) {
          seq_.assign(1, ch);
          state_ = State::kEsc;
        } else {
          keep_typed(std::string_view(&ch, 1));
        }
        break;
      case State::kEsc:
        if (ch == '[') {
          seq_.push_back(ch);
          state_ = State::kCsi;
        } else {  // not an answer: ESC and this byte are the caller's
          keep_typed(seq_);
          seq_.clear();
          // The state must be back at kText before the byte is fed again, or the call would
          // recurse without end. Fed again, a second ESC opens a sequence of its own instead of
          // being lost as typed input.
          state_ = State::kText;
          feed(std::string_view(&ch, 1));
        }
        break;
      case State::kCsi:
        if (is_param_byte(c) || is_intermediate(c)) {
          seq_.push_back(ch);
          if (seq_.size() > kMaxSequence) {
            keep_typed(seq_);
            seq_.clear();
            state_ = State::kText;
          }
        } else if (is_final(c)) {
          seq_.push_back(ch);
          end_sequence(ch);
        } else {  // broken by a control or 8-bit byte
          keep_typed(seq_);
          seq_.clear();
          state_ = State::kText;
          feed(std::string_view(&ch, 1));
        }
        break;
    }
  }
}

void ProbeParser::end_sequence(char final_byte) {
  // seq_ is ESC [ <body> <final>.
  std::string_view body(seq_);
  // Cuts ESC [ and the final byte: "ESC [ 12;40 R" leaves "12;40". The final byte is already in
  // seq_, so the length is at least 3.
  body = body.substr(2, body.size() - 3);
  bool taken = false;
  if (final_byte == 'R' && !body.empty() && body.front() != '=' && body.front() != '?') {
    auto n = numbers(body);
    if (n && n->size() <= 2) {
      // A report past kMaxAnswers is dropped but still counts as taken, so it does not turn up
      // among the typed keys. A zero or missing number becomes 1.
      if (reports_.size() < kMaxAnswers)
        reports_.push_back({(*n)[0] ? (*n)[0] : 1, n->size() > 1 && (*n)[1] ? (*n)[1] : 1});
      taken = true;
    }
  } else if (final_byte == 'c' && !body.empty() && (body.front() == '=' || body.front() == '?')) {
    auto n = numbers(body.substr(1));
    if (n) {
      if (attributes_.size() < kMaxAnswers) attributes_.push_back({body.front(), *n});
      taken = true;
    }
  }
  if (!taken) keep_typed(seq_);
  seq_.clear();
  state_ = State::kText;
}

void ProbeParser::finish() {
  keep_typed(seq_);
  seq_.clear();
  state_ = State::kText;
}

void ProbeParser::keep_typed(std::string_view bytes) {
  // Near the limit only the part that still fits is kept.
  if (typed_.size() < kMaxTyped)
    typed_.append(bytes.substr(0, std::min(bytes.size(), kMaxTyped - typed_.size())));
}

std::string ProbeParser::take_typed() {
  std::string out;
  out.swap(typed_);
  return out;
}

}  // namespace pilo::term
