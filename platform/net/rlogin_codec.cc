// rlogin_codec.cc -- the RLogin handshake's fields and the window-change
// control.
#include "platform/net/rlogin_codec.h"

#include <cctype>
#include <charconv>

namespace pilo::net {
namespace {

constexpr std::string_view kMagic{"\xFF\xFFss", 4};  // a window-change control begins so
constexpr size_t kControlSize = 12;                  // the magic and four 16-bit numbers
constexpr size_t kMaxSpeedDigits = 9;

int be16(std::string_view s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

}  // namespace

NulFields::NulFields(size_t count, size_t max_field) : count_(count), max_(max_field) {
  if (count_ == 0) state_ = State::kDone;
}

size_t NulFields::feed(std::string_view bytes) {
  size_t used = 0;
  while (state_ == State::kMore && used < bytes.size()) {
    char c = bytes[used++];
    if (c != '\0') {
      if (current_.size() == max_) {
        state_ = State::kTooLong;
        break;
      }
      current_ += c;
      continue;
    }
    fields_.push_back(std::move(current_));
    current_.clear();
    if (fields_.size() == count_) state_ = State::kDone;
  }
  return used;
}

RloginTerminal parse_terminal_field(std::string_view field) {
  RloginTerminal t;
  size_t slash = field.find('/');
  std::string_view type = field.substr(0, slash);
  bool plain = !type.empty();
  for (char c : type)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' &&
        c != '+')
      plain = false;
  if (plain) t.type = std::string(type);
  if (slash != std::string_view::npos) {
    std::string_view speed = field.substr(slash + 1);
    int n = 0;
    auto [end, ec] = std::from_chars(speed.data(), speed.data() + speed.size(), n);
    if (!speed.empty() && speed.size() <= kMaxSpeedDigits && ec == std::errc() &&
        end == speed.data() + speed.size() && n > 0)
      t.speed = n;
  }
  return t;
}

WindowFilter::Out WindowFilter::feed(std::string_view bytes) {
  Out out;
  std::string in = std::move(held_);
  held_.clear();
  in.append(bytes);
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != kMagic[0]) {
      out.data += in[i++];
      continue;
    }
    // As much of the control as has come: whole, a start, or no control.
    size_t have = in.size() - i;
    size_t match = 0;
    while (match < kMagic.size() && match < have && in[i + match] == kMagic[match]) ++match;
    if (match < kMagic.size() && match < have) {
      out.data += in[i++];  // not a control: the byte is the caller's
      continue;
    }
    if (have < kControlSize) {
      held_ = in.substr(i);  // a start: the rest comes with a later read
      break;
    }
    int rows = be16(in, i + 4), cols = be16(in, i + 6);
    out.window = RloginWindow{cols, rows};
    i += kControlSize;
  }
  return out;
}

}  // namespace pilo::net
