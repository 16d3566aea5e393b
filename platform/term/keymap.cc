// keymap.cc -- escape sequences of cursor and keypad keys, decoded.
#include "platform/term/keymap.h"

namespace pilo::term {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr char kTilde = '~';  // final byte of the numbered editing keys
constexpr char kNone = 0;     // no character: the key is dropped

enum class Intro { kCsi, kSs3 };  // ESC [ or ESC O

// A row of the key table (see keymap.h).
struct KeyRow {
  Intro intro;      // how the sequence starts
  char final_byte;  // the byte that ends it
  int number;       // for '~': the first parameter; else 0
  char game;        // the character for the game's key table
  char line;        // the character for the line editor, kNone: dropped
};

const KeyRow kKeys[] = {
    {Intro::kCsi, 'A', 0, '9', kNone},     // Up: turn clockwise
    {Intro::kCsi, 'B', 0, '5', kNone},     // Down
    {Intro::kCsi, 'C', 0, '6', kNone},     // Right
    {Intro::kCsi, 'D', 0, '4', kNone},     // Left
    {Intro::kCsi, 'E', 0, '5', kNone},     // keypad 5, NumLock off (xterm)
    {Intro::kCsi, 'G', 0, '5', kNone},     // keypad 5, NumLock off (PuTTY)
    {Intro::kCsi, 'H', 0, '7', kNone},     // Home
    {Intro::kCsi, 'F', 0, '1', kNone},     // End
    {Intro::kCsi, 'K', 0, '1', kNone},     // End (SyncTERM)
    {Intro::kCsi, 'V', 0, '9', kNone},     // Page Up (SyncTERM)
    {Intro::kCsi, 'U', 0, '3', kNone},     // Page Down (SyncTERM)
    {Intro::kCsi, '@', 0, '0', kNone},     // Insert (SyncTERM)
    {Intro::kCsi, kTilde, 1, '7', kNone},  // Home (PuTTY)
    {Intro::kCsi, kTilde, 2, '0', kNone},  // Insert
    {Intro::kCsi, kTilde, 3, '.', kNone},  // Delete
    {Intro::kCsi, kTilde, 4, '1', kNone},  // End (PuTTY)
    {Intro::kCsi, kTilde, 5, '9', kNone},  // Page Up
    {Intro::kCsi, kTilde, 6, '3', kNone},  // Page Down
    {Intro::kCsi, kTilde, 7, '7', kNone},  // Home (rxvt)
    {Intro::kCsi, kTilde, 8, '1', kNone},  // End (rxvt)
    {Intro::kSs3, 'A', 0, '9', kNone},     // Up, application cursor mode
    {Intro::kSs3, 'B', 0, '5', kNone},     // Down, application cursor mode
    {Intro::kSs3, 'C', 0, '6', kNone},     // Right, application cursor mode
    {Intro::kSs3, 'D', 0, '4', kNone},     // Left, application cursor mode
    {Intro::kSs3, 'E', 0, '5', kNone},     // keypad 5, application cursor mode
    {Intro::kSs3, 'H', 0, '7', kNone},     // Home, application cursor mode
    {Intro::kSs3, 'F', 0, '1', kNone},     // End, application cursor mode
    {Intro::kSs3, 'p', 0, '0', '0'},       // application keypad 0
    {Intro::kSs3, 'q', 0, '1', '1'},       // application keypad 1
    {Intro::kSs3, 'r', 0, '2', '2'},       // application keypad 2
    {Intro::kSs3, 's', 0, '3', '3'},       // application keypad 3
    {Intro::kSs3, 't', 0, '4', '4'},       // application keypad 4
    {Intro::kSs3, 'u', 0, '5', '5'},       // application keypad 5
    {Intro::kSs3, 'v', 0, '6', '6'},       // application keypad 6
    {Intro::kSs3, 'w', 0, '7', '7'},       // application keypad 7
    {Intro::kSs3, 'x', 0, '8', '8'},       // application keypad 8
    {Intro::kSs3, 'y', 0, '9', '9'},       // application keypad 9
    {Intro::kSs3, 'n', 0, '.', '.'},       // application keypad .
    {Intro::kSs3, 'j', 0, '*', '*'},       // application keypad *
    {Intro::kSs3, 'k', 0, '+', '+'},       // application keypad +
    {Intro::kSs3, 'l', 0, ',', ','},       // application keypad ,
    {Intro::kSs3, 'm', 0, '-', '-'},       // application keypad -
    {Intro::kSs3, 'o', 0, '/', '/'},       // application keypad /
    {Intro::kSs3, 'X', 0, '=', '='},       // application keypad =
    {Intro::kSs3, 'M', 0, '\r', '\r'},     // application keypad Enter
};

bool is_param_byte(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The first parameter of "p1;p2..." when the parameters are plain numbers
// (modifiers may follow); -1 when they hold anything else.  Empty is 0.
int first_number(const std::string &params) {
  int n = 0;
  bool in_first = true;
  for (char c : params) {
    if (c == ';') {
      in_first = false;
    } else if (c >= '0' && c <= '9') {
      if (in_first && n < 1000) n = n * 10 + (c - '0');
    } else {
      return -1;
    }
  }
  return n;
}

}  // namespace

KeyAdapter::KeyAdapter(Mode mode, std::chrono::milliseconds wait) : mode_(mode), wait_(wait) {}

std::optional<KeyAdapter::TimePoint> KeyAdapter::deadline() const {
  if (state_ == State::kIdle) return std::nullopt;
  return last_ + wait_;
}

std::string KeyAdapter::flush_timeout(TimePoint now) {
  std::string out;
  if (state_ == State::kIdle || now < last_ + wait_) return out;
  if (state_ == State::kEsc && mode_ == Mode::kGame) out.push_back(static_cast<char>(kEsc));
  drop_sequence();
  return out;
}

std::string KeyAdapter::feed(std::string_view bytes, TimePoint now) {
  std::string out = flush_timeout(now);
  for (char ch : bytes) byte(static_cast<unsigned char>(ch), now, out);
  return out;
}

void KeyAdapter::finish_sequence(unsigned char final_byte, std::string &out) {
  const Intro intro = state_ == State::kCsi ? Intro::kCsi : Intro::kSs3;
  const int number = overflow_ ? -1 : first_number(params_);
  if (number >= 0) {
    for (const KeyRow &k : kKeys) {
      if (k.intro != intro || k.final_byte != static_cast<char>(final_byte)) continue;
      if (k.final_byte == kTilde && k.number != number) continue;
      const char c = mode_ == Mode::kGame ? k.game : k.line;
      if (c != kNone) out.push_back(c);
      break;
    }
  }
  drop_sequence();
}

void KeyAdapter::byte(unsigned char c, TimePoint now, std::string &out) {
  switch (state_) {
    case State::kIdle:
      if (c == kEsc) {
        state_ = State::kEsc;
        last_ = now;
      } else {
        out.push_back(static_cast<char>(c));
      }
      return;
    case State::kEsc:
      if (c == '[' || c == 'O') {
        state_ = c == '[' ? State::kCsi : State::kSs3;
        last_ = now;
        return;
      }
      // A lone ESC after all, followed at once by another key.
      if (mode_ == Mode::kGame) out.push_back(static_cast<char>(kEsc));
      drop_sequence();
      byte(c, now, out);
      return;
    case State::kFKey:
      drop_sequence();  // ESC [ [ and one byte: swallowed whole
      if (!is_final(c)) byte(c, now, out);
      return;
    case State::kCsi:
    case State::kSs3:
      if (state_ == State::kCsi && c == '[' && params_.empty()) {
        state_ = State::kFKey;
        last_ = now;
      } else if (is_param_byte(c) || is_intermediate(c)) {
        if (params_.size() < kMaxSequence)
          params_.push_back(static_cast<char>(c));
        else
          overflow_ = true;
        last_ = now;
      } else if (is_final(c)) {
        finish_sequence(c, out);
      } else {  // broken by a control or 8-bit byte: swallowed, the byte counts
        drop_sequence();
        byte(c, now, out);
      }
      return;
  }
}

}  // namespace pilo::term
