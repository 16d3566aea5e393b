// outxlt.cc -- CP437 to UTF-8 and tunes into the caller's music form.
#include "platform/term/outxlt.h"

#include "platform/host/cp437.h"

namespace pilo::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kTuneEnd = 0x0E;  // SO: ends a tune
constexpr unsigned char kShiftIn = 0x0F;  // SI: CTerm wants it after a tune
constexpr unsigned char kTuneStart = 'M';
constexpr unsigned char kCTermIntro = '|';

bool is_tune_byte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

OutputAdapter::OutputAdapter(Charset charset, Music music) : charset_(charset), music_(music) {}

void OutputAdapter::set(Charset charset, Music music) {
  charset_ = charset;
  music_ = music;
}

void OutputAdapter::text_byte(unsigned char c, std::string &out) {
  if (charset_ == Charset::kUtf8) {
    if (c == kTuneEnd || c == kShiftIn) return;
    if (c >= 0x80) {
      pilo::append_utf8(out, pilo::cp437_to_unicode(c));
      return;
    }
  }
  out.push_back(static_cast<char>(c));
}

void OutputAdapter::plain(unsigned char c, std::string &out) {
  state_ = c == kEsc ? State::kEsc : State::kText;
  if (c != kEsc) text_byte(c, out);
}

void OutputAdapter::end_tune(std::string &out) {
  if (tune_form_ != Music::kNone) out.push_back(static_cast<char>(kTuneEnd));
  if (tune_form_ == Music::kCTerm) out.push_back(static_cast<char>(kShiftIn));
  state_ = State::kText;
}

void OutputAdapter::write(std::string_view bytes, std::string &out) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kText:
        plain(c, out);
        break;
      case State::kEsc:
        if (c == '[') {
          state_ = State::kBracket;
        } else {
          out.push_back(static_cast<char>(kEsc));
          plain(c, out);
        }
        break;
      case State::kBracket:
        if (c == kTuneStart) {
          ++tunes_;
          tune_form_ = music_;
          tune_len_ = 1;
          state_ = State::kTune;
          if (tune_form_ == Music::kAsSent) out += "\x1b[M";
          if (tune_form_ == Music::kCTerm) out += "\x1b[|M";
        } else {
          out += "\x1b[";
          plain(c, out);
        }
        break;
      case State::kTune:
        if (c == kTuneEnd) {
          end_tune(out);
        } else if (!is_tune_byte(c) || tune_len_ >= kMaxTune) {
          end_tune(out);
          plain(c, out);
        } else {
          ++tune_len_;
          if (tune_form_ != Music::kNone) out.push_back(ch);
        }
        break;
    }
  }
}

std::string OutputAdapter::adapt(std::string_view bytes) {
  std::string out;
  write(bytes, out);
  return out;
}

void OutputAdapter::flush(std::string &out) {
  if (state_ == State::kEsc) out.push_back(static_cast<char>(kEsc));
  if (state_ == State::kBracket) out += "\x1b[";
  if (state_ == State::kEsc || state_ == State::kBracket) state_ = State::kText;
}

size_t OutputAdapter::held() const {
  if (state_ == State::kEsc) return 1;
  if (state_ == State::kBracket) return 2;
  return 0;
}

}  // namespace pilo::term
