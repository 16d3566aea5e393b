// call_input.cc -- the caller's bytes to the probe, the line editor or the module.
#include "platform/server/call/call_input.h"

#include "platform/accounts/password_hash.h"

namespace pilo::server {

namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;

bool holds(CallInput::Route r) { return r == CallInput::Route::kHold; }
bool ends(CallInput::Route r) { return r == CallInput::Route::kDrop; }

}  // namespace

CallInput::~CallInput() { accounts::wipe(line_); }

void CallInput::begin_probe() { probing_ = true; }

void CallInput::end_probe(TimePoint now) {
  if (!probing_) return;
  probing_ = false;
  probe_.finish();
  // It all came within the probe's window: a sequence it leaves open is
  // settled now, not joined with what the caller types next.
  const std::string typed = probe_.take_typed();
  keys_.set_mode(term::KeyAdapter::Mode::kLine);
  cooked_ += keys_.feed(typed, now);
  if (keys_.pending()) cooked_ += keys_.flush_timeout(now + keys_.wait());
  process(now);
}

void CallInput::feed(std::string_view bytes, TimePoint now) {
  if (probing_) {
    probe_.feed(bytes);  // bounded by the parser
    return;
  }
  if (ends(sink_.route())) return;
  compact();
  const size_t room = kInputLimit - std::min(kInputLimit, waiting());
  raw_.append(bytes.substr(0, std::min(room, bytes.size())));
  process(now);
}

void CallInput::resume(TimePoint now) {
  if (!probing_) process(now);
}

void CallInput::drop_waiting() {
  raw_.clear();
  raw_pos_ = 0;
  cooked_.clear();
  cooked_pos_ = 0;
}

void CallInput::prompt(bool echo, size_t maxlen) {
  echo_ = echo;
  maxlen_ = maxlen;
  over_ = false;
  accounts::wipe(line_);
}

void CallInput::key_timeout(TimePoint now) {
  if (probing_) return;
  Route r = sink_.route();
  if (!holds(r) && !ends(r))
    keys_.set_mode(r == Route::kModuleGame ? term::KeyAdapter::Mode::kGame
                                           : term::KeyAdapter::Mode::kLine);
  cooked_ += keys_.flush_timeout(now);
  process(now);
}

void CallInput::process(TimePoint now) {
  while (true) {
    Route r = sink_.route();
    if (ends(r)) {
      drop_waiting();
      return;
    }
    if (holds(r)) break;
    if (cooked_pos_ < cooked_.size()) {
      give(static_cast<unsigned char>(cooked_[cooked_pos_++]), r);
      continue;
    }
    if (raw_pos_ >= raw_.size()) break;
    cooked_ += adapt(static_cast<unsigned char>(raw_[raw_pos_++]), r, now);
  }
  compact();
}

std::string CallInput::adapt(unsigned char c, Route r, TimePoint now) {
  if (r == Route::kModuleRaw) {
    // The caller wants their keys as sent: a sequence begun for the line
    // editor is settled first.
    std::string out = keys_.pending() ? keys_.flush_timeout(now + keys_.wait()) : "";
    out.push_back(static_cast<char>(c));
    return out;
  }
  keys_.set_mode(r == Route::kModuleGame ? term::KeyAdapter::Mode::kGame
                                         : term::KeyAdapter::Mode::kLine);
  const char ch = static_cast<char>(c);
  return keys_.feed(std::string_view(&ch, 1), now);
}

void CallInput::give(unsigned char c, Route r) {
  if (r == Route::kPrompt)
    edit(c);
  else
    sink_.key(c);
}

void CallInput::edit(unsigned char c) {
  if (c == kCr) {
    sink_.echo("\r\n");
    limit_hit_ = over_;
    over_ = false;
    std::string text;
    text.swap(line_);
    sink_.line(std::move(text));
  } else if (c == kBackspace || c == kDelete) {
    if (!line_.empty()) {
      line_.pop_back();
      if (echo_) sink_.echo("\b \b");
    }
  } else if (c >= 0x20 && c < 0x7F) {
    if (line_.size() < maxlen_) {
      line_.push_back(static_cast<char>(c));
      if (echo_) sink_.echo(std::string_view(reinterpret_cast<const char *>(&c), 1));
    } else {
      over_ = true;
    }
  }
  // Other bytes (controls, CP437 characters) have no place in a user-id
  // or a password and are dropped.
}

void CallInput::compact() {
  // What was taken is let go of at once when nothing waits, and otherwise
  // once it is the larger part, so no byte is moved more than a few times.
  if (raw_pos_ == raw_.size()) {
    raw_.clear();
    raw_pos_ = 0;
  } else if (raw_pos_ > raw_.size() / 2) {
    raw_.erase(0, raw_pos_);
    raw_pos_ = 0;
  }
  if (cooked_pos_ == cooked_.size()) {
    cooked_.clear();
    cooked_pos_ = 0;
  } else if (cooked_pos_ > cooked_.size() / 2) {
    cooked_.erase(0, cooked_pos_);
    cooked_pos_ = 0;
  }
}

}  // namespace pilo::server
