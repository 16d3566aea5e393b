// hostile_callers.cc -- the hostile clients and their tallies.
#include "bench/load/hostile_callers.h"

#include <algorithm>

#include "bench/bots/address.h"

namespace pilo::bench {

namespace {

// What the host says when it ends a call, as a hostile client reads it.
constexpr const char *kAddressFull = "Too many calls from your address";
constexpr const char *kPreloginFull = "Too many callers are logging in";
constexpr const char *kBusy = "All lines are busy";
constexpr const char *kTimeUp = "Time is up for logging in";
constexpr const char *kUseridPrompt = "User-ID: ";
constexpr const char *kWrong = "Wrong user-id or password";
constexpr const char *kNotWatchable[] = {" is not on just now.", " does not let others watch.",
                                         " has as many watchers as a call may have."};

constexpr const char *kSshBanner = "SSH-2.0-Crowd_1.0\r\n";  // a client's, and no more
constexpr auto kSlowByte = std::chrono::seconds(1);          // slow-http's pace

// The first words of a call are a refusal at the door: the host wrote
// its notice on the socket before anything else.
bool refusal(std::string_view words) {
  while (words.starts_with("\r") || words.starts_with("\n")) words.remove_prefix(1);
  for (const char *notice : {kAddressFull, kPreloginFull, kBusy})
    if (words.starts_with(notice)) return true;
  return false;
}

}  // namespace

bool kind_by_name(std::string_view name, Kind *kind) {
  for (const KindRow &row : kKinds)
    if (name == row.name) {
      *kind = row.kind;
      return true;
    }
  return false;
}

void Tally::add(const Tally &o) {
  clients += o.clients;
  calls += o.calls;
  no_line += o.no_line;
  shut += o.shut;
  refused_address += o.refused_address;
  refused_prelogin += o.refused_prelogin;
  refused_busy += o.refused_busy;
  displaced += o.displaced;
  timed_out += o.timed_out;
  sent_away += o.sent_away;
  not_on += o.not_on;
  http_answer += o.http_answer;
  cut += o.cut;
  left += o.left;
  reached += o.reached;
  guesses += o.guesses;
  answer_ms.merge(o.answer_ms);
  accounts += o.accounts;
  refused_accounts += o.refused_accounts;
  bytes_out += o.bytes_out;
  held_s += o.held_s;
}

Hostile::Hostile(int index, Setup setup, Tally &tally)
    : s_(std::move(setup)), t_(tally), rng_(static_cast<unsigned>(index) * 7919u + 17u),
      next_call_(s_.first_call) {}

void Hostile::step(Clock::time_point now) {
  if (!in_call_) {
    if (now >= next_call_) call(now);
    return;
  }
  if (!counted_ && line.connected()) {
    counted_ = true;
    connected_at_ = now;
    if (s_.held != nullptr) s_.held->fetch_add(1, std::memory_order_relaxed);
  }
  if (!spoke_ && line.fresh() > 0) {
    spoke_ = true;
    door_ = refusal(line.fresh_text());
  }
  const bool in = s_.kind == Kind::kWatch ? line.upgraded()
                                           : way_of(s_.kind) != Way::kWeb && spoke_ && !door_;
  if (!taken_ && counted_ && in) {
    taken_ = true;
    if (s_.taken != nullptr) s_.taken->fetch_add(1, std::memory_order_relaxed);
  }
  // (Before the end: a watcher's upgrade, the host's refusal and its
  // close may all come in one read.)
  if (!reached_ && reached_now()) {
    reached_ = true;
    ++t_.reached;
  }
  if (line.ended()) {
    classify();
    after_call(now);
    return;
  }
  switch (s_.kind) {
    case Kind::kBurst: burst_step(now); break;
    case Kind::kSlowHttp: slow_step(now); break;
    case Kind::kGuess: guess_step(now); break;
    case Kind::kRegister: register_step(now); break;
    case Kind::kIdle:
    case Kind::kMute:
    case Kind::kSshBanner:
    case Kind::kWatch: break;
  }
}

bool Hostile::reached_now() const {
  switch (way_of(s_.kind)) {
    case Way::kTelnet: return line.fresh() > 0 && line.arrived(kUseridPrompt);
    case Way::kSsh: return line.fresh() > 0 && line.arrived("SSH-2.0-");
    case Way::kWeb: return s_.kind == Kind::kWatch && line.upgraded();
  }
  return false;
}

void Hostile::call(Clock::time_point now) {
  ++t_.calls;
  in_call_ = true;
  spoke_ = door_ = reached_ = false;
  phase_ = 0;
  in_at_call_ = line.bytes_in();
  bool opened = false;
  switch (s_.kind) {
    case Kind::kBurst:
    case Kind::kIdle:
    case Kind::kSshBanner:
    case Kind::kSlowHttp:
      opened = line.open(s_.from, kLocalHost, s_.port, false, now);
      break;
    case Kind::kMute:
    case Kind::kGuess:
    case Kind::kRegister:
      opened = line.open(s_.from, kLocalHost, s_.port, true, now);
      break;
    case Kind::kWatch: {
      const std::string who = s_.watch_ids != nullptr && !s_.watch_ids->empty()
                                  ? (*s_.watch_ids)[rng_() % s_.watch_ids->size()]
                                  : "nobody";
      opened = line.open_websocket(s_.from, kLocalHost, s_.port, now, "/watch/" + who);
      break;
    }
  }
  if (!opened) {
    ++t_.no_line;
    after_call(now);
    return;
  }
  switch (s_.kind) {
    case Kind::kBurst:
      if (t_.calls % 2 == 0) line.open_subnegotiation();
      line.flood(s_.burst_bytes);
      break;
    case Kind::kSshBanner: line.send(kSshBanner); break;
    case Kind::kSlowHttp:
      // The head of a request that never ends: the fixed lines, then a
      // header whose value grows a byte a second.
      request_ = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s_.port) +
                 "\r\nUser-Agent: crowd\r\nX-Wait: ";
      sent_bytes_ = 0;
      next_byte_at_ = now;
      slow_step(now);
      break;
    default: break;
  }
}

// The call is over (the host's doing, or ours): the next one follows.
void Hostile::after_call(Clock::time_point now) {
  t_.bytes_out += line.bytes_out() - counted_out_;
  counted_out_ = line.bytes_out();
  if (counted_) {
    t_.held_s += std::chrono::duration<double>(now - connected_at_).count();
    if (s_.held != nullptr) s_.held->fetch_sub(1, std::memory_order_relaxed);
    counted_ = false;
  }
  if (taken_) {
    if (s_.taken != nullptr) s_.taken->fetch_sub(1, std::memory_order_relaxed);
    taken_ = false;
  }
  in_call_ = false;
  const long r = s_.reconnect.count();
  std::uniform_int_distribution<long> jitter(r / 2, r * 3 / 2);
  next_call_ = now + std::chrono::milliseconds(jitter(rng_));
}

void Hostile::hang_up(Clock::time_point now) {
  line.close();
  ++t_.left;
  after_call(now);
}

// How the host ended the call, from what it said.
void Hostile::classify() {
  if (!counted_) {
    ++t_.no_line;
  } else if (line.bytes_in() == in_at_call_) {
    ++t_.shut;
  } else if (line.has(kAddressFull)) {
    ++t_.refused_address;
  } else if (line.has(kBusy)) {
    ++t_.refused_busy;
  } else if (line.has(kPreloginFull)) {
    ++(door_ ? t_.refused_prelogin : t_.displaced);
  } else if (line.has(kTimeUp)) {
    ++t_.timed_out;
  } else if (line.has("too many times") || line.has("Too many tries")) {
    ++t_.sent_away;
  } else if (s_.kind == Kind::kWatch &&
             std::any_of(std::begin(kNotWatchable), std::end(kNotWatchable),
                         [this](const char *why) { return line.has(why); })) {
    ++t_.not_on;
  } else if (way_of(s_.kind) == Way::kWeb && line.text().starts_with("HTTP/")) {
    ++t_.http_answer;
  } else {
    ++t_.cut;
  }
}

void Hostile::burst_step(Clock::time_point now) {
  if (phase_ == 0 && reached_) {
    line.flood(s_.burst_bytes);
    phase_ = 1;
  } else if (phase_ == 1 && !line.output_waiting()) {
    hang_up(now);
  }
}

void Hostile::slow_step(Clock::time_point now) {
  if (now < next_byte_at_) return;
  const char c = sent_bytes_ < request_.size() ? request_[sent_bytes_] : 'w';
  line.send(std::string_view(&c, 1));
  ++sent_bytes_;
  next_byte_at_ = now + kSlowByte;
}

void Hostile::guess_step(Clock::time_point now) {
  if (line.fresh() == 0) return;  // it answers the host, and only then
  if (phase_ == 2 && line.has(kWrong)) {
    t_.answer_ms.add(ms_between(asked_at_, line.last_data()));
    phase_ = 0;
  }
  if (phase_ == 0 && line.ends_with(kUseridPrompt)) {
    const bool real = t_.guesses % 2 == 0 && s_.guess_ids != nullptr && !s_.guess_ids->empty();
    const std::string id = real ? (*s_.guess_ids)[rng_() % s_.guess_ids->size()]
                                : "nobody" + std::to_string(rng_() % 100000);
    line.clear_text();
    line.send(id + "\r\n");
    phase_ = 1;
  } else if (phase_ == 1 && line.ends_with("Password: ")) {
    line.clear_text();
    line.send("guess-" + std::to_string(rng_() % 1000000) + "\r\n");
    ++t_.guesses;
    asked_at_ = now;
    phase_ = 2;
  }
}

void Hostile::register_step(Clock::time_point now) {
  static constexpr const char *kPassword = "joiner-pw";
  if (line.fresh() == 0) return;
  if (phase_ == 0) {
    if (line.ends_with(kUseridPrompt)) {
      line.clear_text();
      line.send("NEW\r\n");
      phase_ = 1;
    }
    return;
  }
  if (line.has("no more accounts from your address")) {
    ++t_.refused_accounts;
    hang_up(now);
  } else if (line.has("T to change")) {  // logged on with the new account
    ++t_.accounts;
    hang_up(now);
  } else if (line.ends_with("Your new user-id: ")) {
    line.clear_text();
    line.send(s_.name_prefix + std::to_string(names_++) + "\r\n");
  } else if (line.ends_with("(6 to 64 characters): ") ||
             line.ends_with("Type the password again: ")) {
    line.clear_text();
    line.send(std::string(kPassword) + "\r\n");
  } else if (line.ends_with("(Y/N): ")) {
    line.clear_text();
    line.send("N\r\n");
  } else if (line.ends_with(kUseridPrompt)) {
    line.clear_text();
    line.send("NEW\r\n");
  }
}

}  // namespace pilo::bench
