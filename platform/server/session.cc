// session.cc -- a caller's login, registration, module entry and hang-up.
#include "platform/server/session.h"

#include <strings.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "host/hostif.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/hostsys.h"
#include "platform/term/profile.h"

namespace pilo::server {

namespace asio = boost::asio;
using accounts::StoredAccount;

namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr size_t kInputLimit = 16384;   // typed-ahead bytes kept while the host is busy

constexpr const char *kUseridPrompt = "User-ID: ";
constexpr const char *kPasswordPrompt = "Password: ";
constexpr size_t kTerminalMaxlen = 8;   // longest answer at the terminal prompt

using SteadyClock = std::chrono::steady_clock;

// Only spaces are stripped, not tabs, and a line of spaces gives "". For "  ab " the first other
// byte is at 2 and the last at 3, so 3 - 2 + 1 = 2 bytes are kept.
std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

Session::Session(SessionHost &host, asio::io_context &io, std::shared_ptr<net::TcpConnection> conn,
                 int chan)
    : host_(host),
      io_(io),
      conn_(std::move(conn)),
      chan_(chan),
      pause_(io),
      probe_timer_(io),
      nego_timer_(io),
      key_timer_(io) {}

// Either string can still hold a password if the call drops in the middle of a prompt or a
// registration.
Session::~Session() { accounts::wipe(secret_); accounts::wipe(line_); }

// The session must already be owned by a shared_ptr, or weak_from_this() gives an empty pointer.
// The connection and the timers hold only weak pointers, so none of them keeps an ended session
// alive. Two timers bound the probe: nego_timer_ limits the wait for telnet answers before the
// questions are sent, and probe_timer_ ends the whole stage even if the terminal says nothing.
void Session::begin() {
  HostSystem::get().channel(chan_)->reset();
  stage_ = Stage::kProbe;
  connected_at_ = SteadyClock::now();
  telnet_.start();
  pump();
  conn_->start(weak_from_this());
  probe_timer_.expires_after(kProbeWindow);
  probe_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ == Stage::kProbe) s->probe_done();
  });
  nego_timer_.expires_after(kNegotiationWait);
  nego_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ == Stage::kProbe && !s->probe_asked_) s->ask_probe();
  });
}

void Session::ask_probe() {
  probe_asked_ = true;
  nego_timer_.cancel();
  // The size is asked only when telnet gave no sane one. on_read() uses the flag again to know
  // whether to expect two cursor reports or one.
  asked_size_ = !term::size_is_sane(telnet_.cols(), telnet_.rows());
  // The questions go out as they are: their EF BB BF is the test itself
  // and must reach the terminal untranslated.
  telnet_.send(term::probe_bytes(asked_size_));
  pump();
}

// Runs once the expected cursor reports are in, or when probe_timer_ fires. The order matters: the
// terminal settings are applied before greet(), so the greeting is already encoded for them, and
// greet() moves the stage off kProbe, without which process_input() would take nothing.
void Session::probe_done() {
  probe_timer_.cancel();
  nego_timer_.cancel();
  probe_.finish();
  term::ProbeAnswers answers;
  answers.ttypes = telnet_.terminal_types();
  // Without a size from telnet, naws stays unset, so decide() can tell "not told" from a real
  // size.
  if (telnet_.cols() > 0 && telnet_.rows() > 0)
    answers.naws = term::WindowSize{telnet_.cols(), telnet_.rows()};
  answers.identification = probe_.attributes();
  term::assign_cursor_reports(probe_.cursor_reports(), asked_size_, answers);
  probed_ = term::decide(answers);
  probe_ms_ = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    SteadyClock::now() - connected_at_)
                                    .count());
  apply_terminal(probed_.settings);
  greet();
  // What the caller typed during the probe is theirs for the login prompt.
  // It all came within the window: a sequence it leaves open is settled
  // now, not joined with what the caller types next.
  const std::string typed = probe_.take_typed();
  keys_.set_mode(term::KeyAdapter::Mode::kLine);
  const auto now = SteadyClock::now();
  cooked_ += keys_.feed(typed, now);
  // Passing a time one full wait ahead makes the open sequence count as expired at once.
  if (keys_.pending()) cooked_ += keys_.flush_timeout(now + keys_.wait());
  process_input();
  pump();
}

void Session::greet() {
  say("\r\nPilo -- a falling-block game for many callers at once.\r\n");
  if (host_.settings().allow_register) say("New here?  Type NEW as your user-id.\r\n");
  ask(Stage::kUserid, std::string("\r\n") + kUseridPrompt, true, accounts::kMaxUserid);
}

// The host's own words take the same road as a module's output, through the channel and then
// pump(), so the two keep their order.
void Session::say(std::string_view text) {
  if (stage_ == Stage::kGone) return;
  HostSystem::get().channel(chan_)->send(text);
  pump();
}

// Takes what the channel has not yet sent through translation, line ends, the terminal's encoder
// and telnet, in that order, and hands the result to the connection. Returns true only if
// something was written, which on_flushed() reads as "another report will follow".
bool Session::pump() {
  if (stage_ == Stage::kGone) return false;
  Channel *ch = HostSystem::get().channel(chan_);
  uint64_t mark = 0;
  std::string bytes = ch->take_unsent(&mark);
  const uint64_t taken_before = written_mark_;
  if (!bytes.empty()) {
    usrchn *u = HostSystem::get().record(chan_);
    // Before logon no account has set the record's translation mode, so a fixed one is used.
    int xltmod = logged_on_ ? u->xltmod : XLT_TERM;
    std::string translated;
    if (xltmod == XLT_ASCII) {
      net::translate_output(bytes, xltmod, translated);
      bytes.swap(translated);
    }
    if (xltmod != XLT_SCREEN) {  // a lone CR is a new line (platform/chan/lineends.h)
      std::string lines;
      lineends_.expand(bytes, lines);
      bytes.swap(lines);
    }
    std::string adapted;
    adapted.reserve(bytes.size() + bytes.size() / 2);
    // The encoder may keep back the end of the bytes. With a mark of 500 and 3 held, 497 count as
    // written; the min() below keeps the unsigned subtraction from wrapping when more is held than
    // the mark counts.
    out_.write(bytes, adapted);
    telnet_.send(adapted);
    // What the adapter holds back has not left; it goes with what follows.
    written_mark_ = mark - std::min<uint64_t>(mark, out_.held());
  }
  bool wrote = false;
  // The wire can have bytes even when the channel had none: telnet's own answers to the caller's
  // negotiation wait there too.
  if (!telnet_.wire_empty()) {
    conn_->write(telnet_.take_wire());
    wrote = true;
  }
  // Bytes adapted away are gone as surely as bytes sent; with no
  // on_flushed to come, nothing else would report them.
  if (!wrote && written_mark_ != taken_before && logged_on_ && !conn_->flush_due()) drain_soon();
  return wrote;
}

// The report is posted, not called, so that on_flushed() does not run inside whatever called
// pump(). drain_posted_ folds several requests into one and is cleared before the call, so that
// the call may ask for another. If a write has become due meanwhile, its own on_flushed does the
// job.
void Session::drain_soon() {
  if (drain_posted_) return;
  drain_posted_ = true;
  asio::post(io_, [self = weak_from_this()] {
    auto s = self.lock();
    if (!s) return;
    s->drain_posted_ = false;
    if (s->stage_ != Stage::kGone && !s->conn_->flush_due()) s->on_flushed();
  });
}

// For the last output of a call: what the encoder held back in the hope of more bytes is forced
// out, since nothing will follow to complete it.
void Session::finish_output() {
  pump();
  std::string rest;
  out_.flush(rest);
  if (!rest.empty()) telnet_.send(rest);
  if (!telnet_.wire_empty()) conn_->write(telnet_.take_wire());
}

// Stage, echo and limit are set before the prompt goes out, and line_ is wiped because the
// previous prompt may have been for a password. edit() applies echo and maxlen.
void Session::ask(Stage stage, std::string_view prompt, bool echo, size_t maxlen) {
  stage_ = stage;
  echo_ = echo;
  maxlen_ = maxlen;
  accounts::wipe(line_);
  say(prompt);
}

void Session::on_read(std::string_view bytes) {
  if (stage_ == Stage::kGone || stage_ == Stage::kLeaving) return;
  net::TelnetInput in = telnet_.feed(bytes);
  if (stage_ == Stage::kProbe) {
    probe_.feed(in.data);
    if (!probe_asked_) {
      // Asking waits until telnet has settled both the terminal types and the window, because the
      // window decides which questions are needed; nego_timer_ asks anyway if that takes too long.
      if (telnet_.terminal_types_done() && telnet_.window_settled()) ask_probe();
    } else if (probe_.cursor_reports().size() >= (asked_size_ ? 2u : 1u)) {
      // The terminal answers in the order asked: its identification, if
      // any, came before these.
      probe_done();
      return;
    }
    pump();
    return;
  }
  if (in.window_changed) window_changed();
  // With 16000 bytes waiting and 1000 arriving, 16384 - 16000 = 384 of the new ones are kept.
  if (input_.size() + in.data.size() > kInputLimit) {
    // A caller who types this far ahead of a busy host loses the excess.
    in.data.resize(kInputLimit - std::min(kInputLimit, input_.size()));
  }
  input_ += in.data;
  process_input();
  pump();
}

// Two buffers feed this loop: input_ holds raw bytes, cooked_ the bytes adapt_key() made of them.
// cooked_ is emptied before the next raw byte is adapted, which keeps the typing in order. In
// kProbe and kWaiting the loop stops and both buffers keep their contents for a later call.
void Session::process_input() {
  // One byte at a time: a byte may change the stage (a line ends, the
  // module lets the caller go, the game installs its interceptor), and
  // the next byte is adapted for, and goes to, where that says.
  size_t used = 0;
  while (true) {
    if (stage_ == Stage::kProbe || stage_ == Stage::kWaiting || stage_ == Stage::kLeaving ||
        stage_ == Stage::kGone)
      break;
    if (!cooked_.empty()) {
      unsigned char c = static_cast<unsigned char>(cooked_.front());
      // The byte is removed before it is delivered, so if deliver() changes the stage and the loop
      // stops, it is not delivered again later.
      cooked_.erase(0, 1);
      deliver(c);
      continue;
    }
    if (used >= input_.size()) break;
    cooked_ += adapt_key(static_cast<unsigned char>(input_[used++]));
  }
  // Once the call is ending nobody will take the rest; otherwise only the raw bytes already
  // adapted are dropped.
  if (stage_ == Stage::kLeaving || stage_ == Stage::kGone) {
    input_.clear();
    cooked_.clear();
  } else {
    input_.erase(0, used);
  }
  if (logged_on_) host_.statuses_may_be_due(chan_);
  arm_key_timer();
}

// One raw byte may yield no bytes, while a key sequence is still incomplete, or several. An
// interceptor on the channel is what marks the game as taking keys; without one, a caller in a
// module still gets line mode.
std::string Session::adapt_key(unsigned char c) {
  const bool game =
      stage_ == Stage::kInModule && HostSystem::get().channel(chan_)->interceptor != nullptr;
  const auto now = SteadyClock::now();
  if (game && !term_.keymap) {
    // The caller wants their keys as sent: a sequence begun for the line
    // editor is settled first.
    std::string out = keys_.pending() ? keys_.flush_timeout(now + keys_.wait()) : "";
    out.push_back(static_cast<char>(c));
    return out;
  }
  keys_.set_mode(game ? term::KeyAdapter::Mode::kGame : term::KeyAdapter::Mode::kLine);
  const char ch = static_cast<char>(c);
  return keys_.feed(std::string_view(&ch, 1), now);
}

void Session::deliver(unsigned char c) {
  if (stage_ == Stage::kInModule)
    HostSystem::get().typed(chan_, c);
  else
    edit(c);
}

void Session::arm_key_timer() {
  std::optional<term::KeyAdapter::TimePoint> due = keys_.deadline();
  if (!due || stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  // Setting a new expiry cancels the wait already pending on this timer; its handler then gets an
  // error and does nothing, so only the latest deadline counts.
  key_timer_.expires_at(*due);
  key_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    if (auto s = self.lock(); !ec && s) s->key_timeout();
  });
}

// A sequence whose next byte did not come in time is settled as it stands. The mode is first
// brought in line with the current stage; in kProbe and kWaiting it is left alone, and the settled
// bytes rest in cooked_ until the stage takes input.
void Session::key_timeout() {
  if (stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  if (stage_ != Stage::kProbe && stage_ != Stage::kWaiting) {
    const bool game =
        stage_ == Stage::kInModule && HostSystem::get().channel(chan_)->interceptor != nullptr;
    keys_.set_mode(game ? term::KeyAdapter::Mode::kGame : term::KeyAdapter::Mode::kLine);
  }
  cooked_ += keys_.flush_timeout(SteadyClock::now());
  process_input();
  pump();
}

void Session::edit(unsigned char c) {
  if (c == kCr) {
    say("\r\n");
    std::string line;
    // The line is moved out first, because the handler's next ask() wipes line_.
    line.swap(line_);
    take_line(std::move(line));
  } else if (c == kBackspace || c == kDelete) {
    if (!line_.empty()) {
      line_.pop_back();
      if (echo_) say("\b \b");
    }
  } else if (c >= 0x20 && c < 0x7F) {
    // At the limit a further character is dropped without echo, so the screen keeps matching line_
    // and backspace rubs out the right one.
    if (line_.size() < maxlen_) {
      line_.push_back(static_cast<char>(c));
      if (echo_) say(std::string_view(reinterpret_cast<const char *>(&c), 1));
    }
  }
  // Other bytes (controls, CP437 characters) have no place in a user-id
  // or a password and are dropped.
}

// The stage at the moment of the CR picks the handler, which then sets the next stage itself. In a
// stage not listed the line is ignored.
void Session::take_line(std::string line) {
  switch (stage_) {
    case Stage::kUserid: on_userid(line); break;
    case Stage::kPassword: on_password(std::move(line)); break;
    case Stage::kNewUserid: on_new_userid(line); break;
    case Stage::kNewPassword: on_new_password(std::move(line)); break;
    case Stage::kNewAgain: on_new_again(std::move(line)); break;
    case Stage::kNewColor: on_new_color(line); break;
    case Stage::kTerminal: on_terminal(line); break;
    case Stage::kMenu: on_menu(line); break;
    default: break;
  }
  accounts::wipe(line);
}

// "new" in any case starts registration, or a refusal when that is off, and never counts as a
// login name. Other names go on to the password prompt unchecked, so the caller does not learn
// here whether the account exists.
void Session::on_userid(const std::string &line) {
  std::string id = trimmed(line);
  if (id.empty()) {
    ask(Stage::kUserid, kUseridPrompt, true, accounts::kMaxUserid);
    return;
  }
  if (strcasecmp(id.c_str(), "NEW") == 0) {
    if (host_.settings().allow_register) {
      say("\r\nA new account.  A user-id has 2 to 29 letters, digits, '.', '-', '_'\r\n"
          "or single spaces, and begins with a letter.\r\n");
      ask(Stage::kNewUserid, "Your new user-id: ", true, accounts::kMaxUserid);
      return;
    }
    say("This system makes no accounts for callers; ask its operator.\r\n");
    ask(Stage::kUserid, kUseridPrompt, true, accounts::kMaxUserid);
    return;
  }
  userid_ = id;
  ask(Stage::kPassword, kPasswordPrompt, false, accounts::kMaxPassword);
}

void Session::on_password(std::string line) {
  // kWaiting makes process_input() hold what is typed until the result is back.
  stage_ = Stage::kWaiting;
  accounts::StoreResult res;
  std::optional<StoredAccount> acc = host_.accounts().find(userid_, &res);
  if (!acc && res.code == accounts::StoreResult::Code::kFailed)
    host_.audit("ACCOUNTS", res.message);
  // An unknown user-id is checked against a decoy, so it takes as long as
  // a wrong password and says no more.
  std::string hash = acc ? acc->pwhash : accounts::decoy_hash();
  StoredAccount found = acc.value_or(StoredAccount{});
  bool known = acc.has_value();
  auto self = weak_from_this();
  // The worker gets its own copies and a weak pointer, and does not touch the session. The result
  // is posted to io_, because session state belongs to the event loop's thread; if the session is
  // gone by then, the result is dropped.
  host_.run_worker([self, hash, found, known, pw = std::move(line), &io = io_]() mutable {
    // check_password() stands first on purpose: with known in front, && would skip the hashing for
    // an unknown user-id and the answer would come sooner.
    bool ok = accounts::check_password(hash, pw) && known;
    accounts::wipe(pw);
    asio::post(io, [self, ok, found] {
      if (auto s = self.lock()) s->password_checked(ok, found);
    });
  });
}

void Session::password_checked(bool ok, const StoredAccount &acc) {
  // The call may have ended while the worker was busy; a late result must not revive it.
  if (stage_ != Stage::kWaiting) return;
  if (ok) {
    // Looked up only after a correct password, so a stranger is not told who is online, and only
    // now, since the same user-id may have logged on from another line during the check.
    if (host_.userid_online(acc.userid)) {
      say("That user-id is on the system already.\r\n");
      ask(Stage::kUserid, std::string("\r\n") + kUseridPrompt, true, accounts::kMaxUserid);
      return;
    }
    log_on(acc);
    return;
  }
  // Counts for the whole call and is not reset when another user-id is tried. With max_tries at 3,
  // the third failure makes 3 >= 3 and ends the call after the pause.
  ++tries_;
  host_.audit("LOGIN FAILED", "user-id \"" + userid_ + "\" from " + conn_->peer() + ", try " +
                                  std::to_string(tries_));
  pause_.expires_after(std::chrono::milliseconds(host_.settings().login_delay_ms));
  pause_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (ec || !s || s->stage_ != Stage::kWaiting) return;
    s->input_.clear();  // what was typed during the pause is not taken
    if (s->tries_ >= s->host_.settings().max_tries) {
      s->hang_up("Wrong user-id or password, too many times.  Goodbye.\r\n");
      return;
    }
    s->say("Wrong user-id or password.\r\n");
    s->ask(Stage::kUserid, std::string("\r\n") + kUseridPrompt, true, accounts::kMaxUserid);
  });
}

// An empty line leads back to the login prompt. The lookup here only spares the caller choosing a
// password for a name already in use; the add() in account_hashed() has the last word.
void Session::on_new_userid(const std::string &line) {
  std::string id = trimmed(line);
  if (id.empty()) {
    ask(Stage::kUserid, std::string("\r\n") + kUseridPrompt, true, accounts::kMaxUserid);
    return;
  }
  if (std::string why = accounts::userid_problem(id); !why.empty()) {
    say("Sorry: " + why + ".\r\n");
    ask(Stage::kNewUserid, "Your new user-id: ", true, accounts::kMaxUserid);
    return;
  }
  if (host_.accounts().find(id)) {
    say("Sorry: that user-id is taken.\r\n");
    ask(Stage::kNewUserid, "Your new user-id: ", true, accounts::kMaxUserid);
    return;
  }
  userid_ = id;
  ask(Stage::kNewPassword, "Choose a password (6 to 64 characters): ", false,
      accounts::kMaxPassword);
}

// Only the minimum is tested here, as edit() has already stopped the line at kMaxPassword. The
// password waits in secret_ for the second typing and then for the worker.
void Session::on_new_password(std::string line) {
  if (line.size() < accounts::kMinPassword) {
    say("Sorry: that is too short.\r\n");
    ask(Stage::kNewPassword, "Choose a password (6 to 64 characters): ", false,
        accounts::kMaxPassword);
    return;
  }
  accounts::wipe(secret_);
  secret_ = std::move(line);
  ask(Stage::kNewAgain, "Type the password again: ", false, accounts::kMaxPassword);
}

void Session::on_new_again(std::string line) {
  // After a mismatch both typings are asked for again, since either one may hold the slip.
  if (line != secret_) {
    accounts::wipe(secret_);
    say("Sorry: the two passwords differ.\r\n");
    ask(Stage::kNewPassword, "Choose a password (6 to 64 characters): ", false,
        accounts::kMaxPassword);
    return;
  }
  ask(Stage::kNewColor, "Do you want colour? (Y/N): ", true, 3);
}

void Session::on_new_color(const std::string &line) {
  std::string a = trimmed(line);
  // Only the first letter after leading spaces counts: " yes" gives colour, "no" does not, and
  // anything else repeats the question.
  if (a.empty() || (std::toupper(static_cast<unsigned char>(a[0])) != 'Y' &&
                    std::toupper(static_cast<unsigned char>(a[0])) != 'N')) {
    ask(Stage::kNewColor, "Do you want colour? (Y/N): ", true, 3);
    return;
  }
  color_ = std::toupper(static_cast<unsigned char>(a[0])) == 'Y';
  stage_ = Stage::kWaiting;
  auto self = weak_from_this();
  host_.run_worker([self, pw = std::move(secret_), &io = io_]() mutable {
    std::optional<std::string> hash = accounts::hash_password(pw);
    accounts::wipe(pw);
    asio::post(io, [self, hash] {
      if (auto s = self.lock()) s->account_hashed(hash);
    });
  });
  // A moved-from string is valid but its contents are unspecified; clearing makes it surely empty.
  secret_.clear();
}

void Session::account_hashed(std::optional<std::string> hash) {
  if (stage_ != Stage::kWaiting) return;
  if (!hash) {
    hang_up("Sorry: the account cannot be made now.  Goodbye.\r\n");
    return;
  }
  StoredAccount acc;
  acc.userid = userid_;
  acc.pwhash = *hash;
  acc.color = color_;
  accounts::StoreResult res = host_.accounts().add(acc);
  // Two callers can both pass the earlier lookup with the same name; add() lets only one have it.
  // The other picks a new user-id and also a password again, since secret_ has been given up.
  if (res.code == accounts::StoreResult::Code::kExists) {
    say("Sorry: that user-id was just taken.\r\n");
    ask(Stage::kNewUserid, "Your new user-id: ", true, accounts::kMaxUserid);
    return;
  }
  if (!res.ok()) {
    host_.audit("ACCOUNTS", res.message);
    hang_up("Sorry: the account cannot be made now.  Goodbye.\r\n");
    return;
  }
  host_.audit("NEW ACCOUNT", "\"" + acc.userid + "\" from " + conn_->peer());
  say("Your account is made.\r\n");
  log_on(acc);
}

// Shared by login and registration. logon() must come before the record is filled, and logged_on_
// must be true before apply_terminal(), which writes the size to the record only then.
void Session::log_on(const StoredAccount &acc) {
  pump();  // the host's words so far go out before the channel is reset
  HostSystem &h = HostSystem::get();
  Account a;
  a.userid = acc.userid;
  a.keys = acc.keys;
  a.master = acc.master;
  a.color = acc.color;
  a.xltmod = static_cast<uint8_t>(acc.xltmod);
  h.logon(chan_, a);
  // The stored spelling replaces the typed one, so later audit lines and store calls use the
  // account's own form.
  userid_ = acc.userid;
  logged_on_ = true;
  // The channel counts its bytes afresh after the reset. An old reported mark of 900 would keep
  // on_flushed() from reporting anything until the new count passed 900.
  written_mark_ = reported_mark_ = 0;
  usrchn *u = h.record(chan_);
  u->bps = host_.settings().bps;

  // The caller's terminal profile; the account's older charset wish
  // stands for its charset choice while that is auto.
  term::ProfileParse parsed = term::TermProfile::parse(acc.term);
  profile_ = parsed.profile;
  if (profile_.charset == term::CharsetChoice::kAuto) {
    net::CharsetWish wish = net::charset_wish_from(acc.charset);
    if (wish == net::CharsetWish::kCp437) profile_.charset = term::CharsetChoice::kCp437;
    if (wish == net::CharsetWish::kUtf8) profile_.charset = term::CharsetChoice::kUtf8;
  }
  for (const std::string &p : parsed.problems)
    host_.audit("TERMINAL", "\"" + acc.userid + "\": stored profile: " + p);
  apply_terminal(profile_.effective(probed_.settings));
  std::string ttypes;
  for (const std::string &n : telnet_.terminal_types()) ttypes += (ttypes.empty() ? "" : "/") + n;
  if (ttypes.empty()) ttypes = "unknown";
  std::string detail = "\"" + acc.userid + "\" on channel " + std::to_string(chan_) + " from " +
                       conn_->peer() + " (terminal " + ttypes + ": " + probed_.why + "; probe " +
                       std::to_string(probe_ms_) + " ms";
  // The profile is named in the audit line only where it made the settings differ from what the
  // probe found.
  if (term_ != probed_.settings) detail += "; profile " + profile_.to_string();
  host_.audit("LOGON", detail + ")");
  show_terminal();
}

void Session::show_terminal() {
  dialog_.emplace(profile_, probed_.settings);
  say("\r\n" + term::small_screen_warning(term_));
  ask(Stage::kTerminal, dialog_->prompt(), true, kTerminalMaxlen);
}

// The dialog decides whether another question follows. When it is done, a changed profile is
// stored; if storing fails that is only audited, and the choice still holds for this call. The
// dialog is dropped last because its effective settings are read just before.
void Session::on_terminal(const std::string &line) {
  if (!dialog_) return;
  if (dialog_->take_line(line) == term::ProfileDialog::Step::kAsk) {
    ask(Stage::kTerminal, dialog_->prompt(), true, kTerminalMaxlen);
    return;
  }
  if (dialog_->changed()) {
    profile_ = dialog_->profile();
    accounts::StoreResult res = host_.accounts().set_terminal(
        userid_, profile_.to_string(), term::choice_word(profile_.charset));
    if (!res.ok()) host_.audit("ACCOUNTS", res.message);
    host_.audit("TERMINAL", "\"" + userid_ + "\" chose " + profile_.to_string());
  }
  apply_terminal(dialog_->effective());
  dialog_.reset();
  go_on();
}

// A single module is entered directly. With none at all the menu still appears, offering only the
// goodbye.
void Session::go_on() {
  if (host_.modules().size() == 1)
    enter(0);
  else
    show_menu();
}

// Before logon only the encoder is set, as the channel has no caller's record to fill yet;
// log_on() therefore calls this again.
void Session::apply_terminal(const term::TermSettings &s) {
  term_ = s;
  out_.set(s.charset, s.music);
  if (!logged_on_) return;
  usrchn *u = HostSystem::get().record(chan_);
  u->cols = s.cols;
  u->rows = s.rows;
}

// Only the size changes; charset and music stay as chosen. A size that is not sane is ignored and
// the old one kept.
void Session::window_changed() {
  // The caller resized their window during the call.
  if (!term::size_is_sane(telnet_.cols(), telnet_.rows())) return;
  term::TermSettings s = term_;
  s.cols = telnet_.cols();
  s.rows = telnet_.rows();
  apply_terminal(s);
}

void Session::show_menu() {
  say("\r\nWhich one?\r\n");
  const auto &mods = host_.modules();
  for (size_t i = 0; i < mods.size(); ++i)
    say("  " + std::to_string(i + 1) + "  " + mods[i].name + "\r\n");
  say("  X  goodbye\r\n");
  ask(Stage::kMenu, "Your choice: ", true, 3);
}

void Session::on_menu(const std::string &line) {
  std::string a = trimmed(line);
  if (!a.empty() && (a[0] == 'x' || a[0] == 'X')) {
    hang_up("Goodbye.\r\n");
    return;
  }
  // Just one digit from 1 to 9 is a choice. With two modules "2" gives index 1 and enters; "3"
  // gives 2, which is not below 2, and "12" gives the huge ~0u, so both show the menu again.
  size_t n = a.size() == 1 && a[0] >= '1' && a[0] <= '9' ? static_cast<size_t>(a[0] - '1') : ~0u;
  if (n < host_.modules().size()) {
    enter(n);
    return;
  }
  show_menu();
}

// The stage is set before the module is called, because left_module() does nothing in another
// stage and the module may let the caller go during its entry. The module is also told the menu
// digit: index 0 becomes '1'.
void Session::enter(size_t index) {
  stage_ = Stage::kInModule;
  line_.clear();
  const ModuleChoice &m = host_.modules()[index];
  HostSystem::get().enter(chan_, m.modnum, static_cast<char>('1' + index));
  pump();
  host_.statuses_may_be_due(chan_);
}

void Session::left_module() {
  if (stage_ != Stage::kInModule) return;
  if (host_.modules().size() > 1) {
    // Back to the host's menu, on a later turn: the module's call returns first.
    stage_ = Stage::kWaiting;
    asio::post(io_, [self = weak_from_this()] {
      // The caller may have hung up before this turn came; the menu is shown only if the session
      // is still waiting for it.
      if (auto s = self.lock(); s && s->stage_ == Stage::kWaiting) s->show_menu();
    });
    return;
  }
  hang_up("\r\nThank you for calling.  Goodbye!\r\n");
}

// logged_on_ stays set: the modules' hang-up routines run later, from end(), when the connection
// has closed. A second call does nothing.
void Session::hang_up(std::string_view notice) {
  if (stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  say(notice);
  stage_ = Stage::kLeaving;
  input_.clear();
  finish_output();
  conn_->close_after_flush();
}

void Session::hung_up_by_host() {
  if (stage_ == Stage::kGone) return;
  // The host has done the hang-up already, so clearing this keeps end() from asking for it again.
  // If the session was leaving anyway, the close is already requested.
  logged_on_ = false;
  if (stage_ != Stage::kLeaving) {
    stage_ = Stage::kLeaving;
    finish_output();
    conn_->close_after_flush();
  }
}

// A handler already queued when its timer is cancelled can still run without an error, which is
// why the handlers check the stage as well.
void Session::cancel_timers() {
  pause_.cancel();
  probe_timer_.cancel();
  nego_timer_.cancel();
  key_timer_.cancel();
}

void Session::shut_down() {
  if (stage_ == Stage::kGone) return;
  cancel_timers();
  bool was_on = logged_on_;
  if (stage_ != Stage::kLeaving) {
    say("\r\n\r\nThe system is shutting down now.  Goodbye!\r\n");
    stage_ = Stage::kLeaving;
  }
  // The flag is cleared and the stage is kLeaving before the modules run, so callbacks into
  // left_module() or hung_up_by_host() start no second goodbye or close. Output goes out
  // afterwards, to take along what the modules say while hanging up.
  if (was_on) {
    logged_on_ = false;
    HostSystem::get().hangup(chan_);  // the modules' hang-up routines
  }
  finish_output();
  conn_->close_after_flush();
}

void Session::on_flushed() {
  if (!logged_on_) return;
  // More output going out means the buffer has not emptied: its own
  // on_flushed follows.  Output that put nothing on the wire is no reason
  // to wait: no report would come for it.
  if (pump()) return;
  // Reports only progress, so the same mark is not passed on twice. Being told of the drain may
  // lead to new output, hence the pump() after it.
  if (written_mark_ > reported_mark_) {
    reported_mark_ = written_mark_;
    HostSystem::get().drained(chan_, written_mark_);
    pump();
    host_.statuses_may_be_due(chan_);
  }
}

void Session::on_closed(const std::string &why) { end(why); }

void Session::end(const std::string &why) {
  if (stage_ == Stage::kGone) return;
  cancel_timers();
  bool was_on = logged_on_;
  logged_on_ = false;
  // Set before the hang-up routines run: whatever they send then stops in say() or pump() instead
  // of going to a closed connection.
  stage_ = Stage::kGone;
  if (was_on) {
    HostSystem::get().hangup(chan_);  // the modules' hang-up routines run
    host_.audit("HANG UP", "\"" + userid_ + "\" on channel " + std::to_string(chan_) + ": " + why);
  }
  HostSystem::get().channel(chan_)->reset();
  // Comes last, when the channel is reset and may be given to the next caller; nothing here may
  // use chan_ after it.
  host_.session_ended(chan_);
}

}  // namespace pilo::server
