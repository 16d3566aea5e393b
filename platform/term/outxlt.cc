// outxlt.cc -- CP437 to UTF-8 and tunes into the caller's music form.
#include "platform/term/outxlt.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/host/cp437.h"

namespace pilo::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kTuneEnd = 0x0E;  // SO: ends a tune
constexpr unsigned char kShiftIn = 0x0F;  // SI: CTerm wants it after a tune
constexpr unsigned char kTuneStart = 'M';
constexpr unsigned char kCTermIntro = '|';

bool is_tune_byte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool is_param_byte(unsigned char c) { return c >= 0x20 && c <= 0x3F; }
bool is_final_byte(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The SGR parameters without their colours: 30-39 and 90-97 foreground,
// 40-49 and 100-107 background, 38 and 48 with their 5;n or 2;r;g;b.
// Empty fields count as 0, which stays.
std::string without_colour(std::string_view params) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    size_t semi = params.find(';', at);
    fields.push_back(params.substr(at, semi == std::string_view::npos ? semi : semi - at));
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  auto number = [](std::string_view f) {
    int n = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return -1;
      n = std::min(n * 10 + (c - '0'), 10000);
    }
    return n;
  };
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int n = number(fields[i]);
    if (n == 38 || n == 48) {
      const int kind = i + 1 < fields.size() ? number(fields[i + 1]) : -1;
      i += kind == 5 ? 2 : kind == 2 ? 4 : 0;
      continue;
    }
    if ((n >= 30 && n <= 39) || (n >= 40 && n <= 49) || (n >= 90 && n <= 97) ||
        (n >= 100 && n <= 107))
      continue;
    if (!out.empty()) out.push_back(';');
    out.append(fields[i]);
  }
  return out;
}

}  // namespace

OutputAdapter::OutputAdapter(Charset charset, Music music) : charset_(charset), music_(music) {}

void OutputAdapter::set(Charset charset, Music music) {
  charset_ = charset;
  music_ = music;
}

void OutputAdapter::set_screen(bool colour, bool home_after_clear) {
  colour_ = colour;
  home_after_clear_ = home_after_clear;
}

void OutputAdapter::end_sequence(unsigned char final_byte, std::string &out) {
  state_ = State::kText;
  if (final_byte == 'm' && !colour_) {
    std::string kept = without_colour(params_);
    // A sequence of colours alone says nothing to this caller; an empty
    // one (a reset) stays.
    if (kept.empty() && !params_.empty() && params_.find_first_not_of("0;") != std::string::npos)
      return;
    params_.swap(kept);
  }
  out += "\x1b[";
  out += params_;
  out.push_back(static_cast<char>(final_byte));
  if (final_byte == 'J' && params_ == "2" && home_after_clear_) out += "\x1b[H";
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
          break;
        }
        params_.clear();
        state_ = State::kCsi;
        [[fallthrough]];
      case State::kCsi:
        if (is_param_byte(c) && params_.size() < kMaxSequence) {
          params_.push_back(ch);
        } else if (is_final_byte(c)) {
          end_sequence(c, out);
        } else {
          // No sequence of ours: what was held goes as it came.
          out += "\x1b[";
          out += params_;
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
  if (state_ == State::kCsi) out += "\x1b[" + params_;
  if (state_ == State::kEsc || state_ == State::kBracket || state_ == State::kCsi)
    state_ = State::kText;
}

size_t OutputAdapter::held() const {
  if (state_ == State::kEsc) return 1;
  if (state_ == State::kBracket) return 2;
  if (state_ == State::kCsi) return 2 + params_.size();
  return 0;
}

}  // namespace pilo::term
