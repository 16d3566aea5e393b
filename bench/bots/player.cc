// player.cc -- the normal caller of the load benchmarks: its call, its
// answers to the prompts, its play and the timing of its keys.
#include "bench/bots/player.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pilo::bench {

// ---- LoginGate, KeyTrace -------------------------------------------------------

bool LoginGate::enter() {
  if (most_ <= 0) {
    in_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  int now = in_.load(std::memory_order_relaxed);
  while (now < most_)
    if (in_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
  return false;
}

void KeyTrace::note(const std::string &line) {
  if (left_.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
  std::fprintf(stderr, "%s\n", line.c_str());  // one write: lines of threads do not mix
}

// ---- Player ------------------------------------------------------------------

namespace {
constexpr char kKeys[] = {'4', '6', '9', '4', '6', '7', ' '};  // left, right, turn, drop
constexpr auto kKeyGiveUp = std::chrono::milliseconds(2000);  // a key the game dropped
constexpr auto kCallAgain = std::chrono::seconds(1);  // after a call turned away
constexpr double kSlowKeyMs = 500;                      // keys slower than this are traced
constexpr const char *kGameName = "Pilo";               // the game in the host's menu

// The host's prompts, as the bot waits for them.
constexpr const char *kUseridPrompt = "User-ID: ";
constexpr const char *kPasswordPrompt = "Password: ";
constexpr const char *kNewUseridPrompt = "Your new user-id: ";
constexpr const char *kNewPasswordPrompt = "Choose a password (6 to 64 characters): ";
constexpr const char *kAgainPrompt = "Type the password again: ";
constexpr const char *kColourPrompt = "Do you want colour? (Y/N): ";
constexpr const char *kTerminalPrompt = "T to change";
constexpr const char *kHostMenuPrompt = "Your choice: ";
constexpr const char *kEntryPrompt = "Press Enter for the Pilo title screen: ";
constexpr const char *kGameMenuPrompt = "Enter plays): ";
constexpr const char *kLevelPrompt = "(Enter: 0): ";
constexpr const char *kGameOver = "Press any key for the menu.";
// What the host says when it makes no account for this caller.
constexpr const char *kTaken = "that user-id is taken";
constexpr const char *kNoAccounts = "makes no accounts for callers";
constexpr const char *kNoMoreAccounts = "makes no more accounts from your address";

// The text with its escapes and other controls shown, at most max bytes of it.
std::string shown(std::string_view text, size_t max) {
  std::string out;
  for (unsigned char c : text.substr(0, max)) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "<%02x>", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The number the host's module menu gives the game ("  2  Pilo"); 1 when
// the menu does not name it.
std::string menu_choice(const std::string &menu) {
  const std::string name = std::string("  ") + kGameName + "\r\n";
  const size_t at = menu.find(name);
  if (at == std::string::npos || at == 0 || !std::isdigit(static_cast<unsigned char>(menu[at - 1])))
    return "1";
  return std::string(1, menu[at - 1]);
}
}  // namespace

Player::Player(int index, Options options)
    : opt_(std::move(options)),
      userid_(opt_.userid.empty() ? "bot" + std::to_string(index) : opt_.userid),
      register_(opt_.register_first) {}

void Player::call(Clock::time_point now) {
  if (now < opt_.call_at) return;
  if (opt_.gate != nullptr) {
    if (!opt_.gate->enter()) return;
    in_gate_ = true;
  }
  ++calls_;
  bool opened = false;
  if (opt_.ssh) {
    // The SSH login carries the password: the host's next word is the
    // terminal's.
    opened = line.open_ssh(opt_.from, opt_.to, opt_.port, userid_, opt_.password, now);
    stage_ = Stage::kTerminal;
  } else {
    opened = opt_.web ? line.open_websocket(opt_.from, opt_.to, opt_.port, now)
                      : line.open(opt_.from, opt_.to, opt_.port, true, now);
    stage_ = Stage::kUserid;
  }
  if (first_call_at_ == Clock::time_point{}) first_call_at_ = now;
  seen_in_ = line.bytes_in();
  if (!opened) call_ended(now);
}

void Player::call_ended(Clock::time_point now) {
  if (in_gate_) {
    opt_.gate->leave();
    in_gate_ = false;
  }
  key_at_ = {};
  if (!logged_on()) {
    why_ = line.last_words();
    if (why_.empty()) why_ = "the call ended before the host asked anything";
    if (calls_ < opt_.tries) {
      stage_ = Stage::kBefore;
      opt_.call_at = now + kCallAgain;
      return;
    }
  }
  stage_ = Stage::kDead;
}

void Player::logged_on_now() {
  logged_on_at_ = line.last_data();
  if (in_gate_) {
    opt_.gate->leave();
    in_gate_ = false;
  }
}

void Player::step(Clock::time_point now) {
  if (stage_ == Stage::kBefore) {
    call(now);
    return;
  }
  if (stage_ == Stage::kDead) return;
  if (line.ended()) {
    call_ended(now);
    return;
  }
  // The bytes are counted as they came over the wire (on an SSH line the
  // kernel's count, which may run ahead of the data read).
  const uint64_t wire = line.bytes_in() - seen_in_;
  seen_in_ = line.bytes_in();
  if (record) {
    recorded_bytes += wire;
    if (stage_ == Stage::kPlaying) game_bytes += wire;
  }
  if (stage_ == Stage::kPlaying) {
    if (line.fresh() > 0) watch(line.fresh_text());
    play_step(now);
    return;
  }
  // The key after a game over went unanswered (the host let it pass):
  // press it again.
  if (stage_ == Stage::kMenu && again_at_ != Clock::time_point{} &&
      now - std::max(again_at_, line.last_data()) > kKeyGiveUp) {
    line.send("\r");
    again_at_ = now;
  }
  prompt_step();
}

void Player::prompt_step() {
  switch (stage_) {
    case Stage::kUserid:
      if (line.take_through(kUseridPrompt)) {
        if (register_) {
          line.send("NEW\r\n");
          stage_ = Stage::kRegister;
        } else {
          line.send(userid_ + "\r\n");
          stage_ = Stage::kPassword;
        }
      }
      break;
    case Stage::kRegister:
      // Taken (by an earlier run's bot, which had this password) or not
      // made here: the bot logs on to it instead.
      if (line.take_through(kTaken)) register_ = false;
      if (line.take_through(kNoAccounts) || line.take_through(kNoMoreAccounts)) {
        register_ = false;
        stage_ = Stage::kUserid;  // the host asks for a user-id again
      } else if (line.take_through(kNewUseridPrompt)) {
        line.send(register_ ? userid_ + "\r\n" : "\r\n");  // an empty one goes back to User-ID
        if (!register_) stage_ = Stage::kUserid;
      } else if (line.take_through(kNewPasswordPrompt) || line.take_through(kAgainPrompt)) {
        line.send(opt_.password + "\r\n");
      } else if (line.take_through(kColourPrompt)) {
        line.send("Y\r\n");
        register_ = false;
        registered_ = true;
        stage_ = Stage::kTerminal;
      }
      break;
    case Stage::kPassword:
      if (line.take_through(kPasswordPrompt)) {
        line.send(opt_.password + "\r\n");
        stage_ = Stage::kTerminal;
      }
      break;
    case Stage::kTerminal:
      if (line.take_through(kTerminalPrompt)) {
        logged_on_now();
        if (opt_.stop_at_logon) {
          stage_ = Stage::kLoggedOn;
          break;
        }
        line.send("\r\n");  // the terminal as found
        stage_ = Stage::kMenu;
      } else if (line.take_through(kUseridPrompt)) {
        // Refused (on already, or the check failed): try again.
        line.send(userid_ + "\r\n");
        stage_ = Stage::kPassword;
      }
      break;
    case Stage::kMenu: menu_step(); break;
    default: break;
  }
}

void Player::menu_step() {
  if (line.has(kHostMenuPrompt)) {
    const std::string choice = menu_choice(line.text());
    line.take_through(kHostMenuPrompt);
    line.send(choice + "\r\n");
  } else if (line.take_through(kEntryPrompt)) {
    line.send("\r\n");
  } else if (line.take_through(kGameMenuPrompt)) {
    line.send("P 0\r\n");
    start_game();
  } else if (line.take_through(kLevelPrompt)) {
    line.send("0\r\n");
    start_game();
  }
}

void Player::start_game() {
  again_at_ = {};
  stage_ = Stage::kPlaying;
  key_at_ = {};
  shown_pieces_ = 0;
  view_.reset();
  falling_ = PieceWatch();
  counter_draws_ = 0;
}

void Player::watch(std::string_view text) {
  view_.take(text);
  const char key = key_at_ != Clock::time_point{} ? key_ : 0;
  falling_.seen(view_.piece_seen(), view_.cells_seen(), key);
  if (view_.counter_draws() != counter_draws_) {
    counter_draws_ = view_.counter_draws();
    // A new game draws 0; a landed piece, one more than before.
    const long v = view_.counter();
    if (v > shown_pieces_ && record) pieces += static_cast<uint64_t>(v - shown_pieces_);
    shown_pieces_ = v;
    // The next piece, and it may be in already.
    falling_.coming(view_.next_mask());
    falling_.seen(view_.piece(), view_.cells(), 0);
  }
  if (key != 0) answered();
}

// The first text after a key has come: the key's answer when the game
// carried the key out.
void Player::answered() {
  const double ms = ms_between(key_at_, line.last_data());
  if (record) {
    if (key_fate_ == Fate::kTaken) latencies.add(ms);
    if (key_fate_ == Fate::kRefused) unanswered.add(ms);
    if (key_fate_ == Fate::kUnknown) ++keys_unknown;
  }
  if (opt_.trace != nullptr && record && ms > kSlowKeyMs) {
    const char *fate = key_fate_ == Fate::kTaken     ? "carried out"
                       : key_fate_ == Fate::kRefused ? "not carried out: it did not fit"
                                                     : "the piece not known";
    char head[200];
    std::snprintf(head, sizeof head, "slow key: %s '%c' after %.0f ms (%s), quiet %.0f ms before it",
                  userid_.c_str(), key_, ms, fate, ms_between(key_quiet_from_, key_at_));
    opt_.trace->note(std::string(head) + "\n  before it: " + key_before_ + "\n  what came: " +
                     shown(line.fresh_text(), 200));
  }
  key_at_ = {};
}

void Player::press(char key) {
  key_ = key;
  key_fate_ = !falling_.known()                    ? Fate::kUnknown
              : !falling_.takes(key, view_.cells()) ? Fate::kRefused
              : falling_.shows(key, view_.cells())  ? Fate::kTaken
                                                    : Fate::kUnseen;
  if (opt_.trace != nullptr) key_before_ = falling_.what() + "; the board's top rows " + view_.top_rows(4);
  key_quiet_from_ = line.last_data();
  line.send(std::string(1, key));
  if (record) ++keys;
  if (key_fate_ == Fate::kUnseen) {
    // No answer comes: the next key after the quiet spell from this one.
    falling_.carried_out(key, view_.cells());
    if (record) ++keys_unseen;
    next_key_at_ = Clock::now() + opt_.interval;
    return;
  }
  key_at_ = Clock::now();
}

void Player::play_step(Clock::time_point now) {
  if (line.arrived(kGameOver)) {
    if (record) ++games_;
    line.clear_text();
    line.send("\r");
    again_at_ = now;
    stage_ = Stage::kMenu;
    key_at_ = {};
    return;
  }
  if (key_at_ == Clock::time_point{}) {
    if (line.last_data() != Clock::time_point{} && now - line.last_data() >= opt_.interval &&
        now >= next_key_at_)
      press(kKeys[next_key_++ % sizeof kKeys]);
  } else if (now - key_at_ > kKeyGiveUp) {
    // No answer is coming: for a key the game was to carry out, the host
    // lost it (or the answer to it).
    if (record && key_fate_ == Fate::kTaken) ++keys_lost;
    key_at_ = {};
  }
}

}  // namespace pilo::bench
