// session.cc -- a caller's login, registration, module entry and hang-up.
#include "platform/server/call/session.h"

#include <strings.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "module/host/hostif.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/hostsys.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/call/login_check.h"
#include "platform/term/profile.h"

namespace pilo::server {

namespace asio = boost::asio;
using accounts::StoredAccount;

namespace {

constexpr const char *kUseridPrompt = "User-ID: ";
constexpr const char *kPasswordPrompt = "Password: ";
constexpr const char *kNewUseridPrompt = "Your new user-id: ";
constexpr const char *kNewPasswordPrompt = "Choose a password (6 to 64 characters): ";
constexpr size_t kTerminalMaxlen = 8;   // longest answer at the terminal prompt
constexpr int kNewUseridTries = 3;      // refused user-ids before the call ends
// The idle warning comes this long before the limit (half the limit when
// that is shorter than twice this).
constexpr std::chrono::seconds kIdleWarning{60};

using SteadyClock = std::chrono::steady_clock;

// "15 minutes", "1 minute", "30 seconds".
std::string span_text(std::chrono::seconds s) {
  long n = static_cast<long>(s.count());
  if (n >= 120 || (n >= 60 && n % 60 == 0)) {
    long m = n / 60;
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
  }
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// What the call runs with on a terminal the way in knows.
term::ProbeResult known_terminal(const net::KnownTerminal &k, int cols, int rows) {
  term::ProbeResult r;
  r.settings.charset = k.utf8 ? term::Charset::kUtf8 : term::Charset::kCp437;
  r.settings.music = k.cterm_music ? term::Music::kCTerm : term::Music::kNone;
  r.settings.ansi_bbs = false;
  if (term::size_is_sane(cols, rows)) {
    r.settings.cols = cols;
    r.settings.rows = rows;
  }
  r.why = "known to the way in: " + std::string(term::charset_name(r.settings.charset)) + ", " +
          std::string(term::music_name(r.settings.music)) + ", " + std::to_string(r.settings.cols) +
          "x" + std::to_string(r.settings.rows);
  return r;
}

}  // namespace

Session::Session(SessionHost &host, asio::io_context &io,
                 std::shared_ptr<net::Transport> transport,
                 std::shared_ptr<Admission::Place> place)
    : host_(host),
      io_(io),
      transport_(std::move(transport)),
      place_(std::move(place)),
      raw_fd_(transport_->native_handle()),
      pause_(io),
      probe_timer_(io),
      nego_timer_(io),
      key_timer_(io),
      login_timer_(io),
      idle_timer_(io),
      time_timer_(io),
      address_key_(server::address_key(transport_->address())),
      connected_at_(SteadyClock::now()) {}

Session::~Session() {
  accounts::wipe(secret_);
  accounts::wipe(password_);
}

void Session::begin() { begin(CallStart{}); }

void Session::begin(CallStart start) {
  start_ = std::move(start);
  // A way in that vouched for the caller has moved the login on already.
  if (!start_.userid.empty() || start_.registration) advance(Progress::kNamed);
  stage_ = Stage::kProbe;
  last_input_ = SteadyClock::now();
  input_.begin_probe();
  transport_->start(weak_from_this());
  arm_login_timer();
  if (transport_->terminal().known) {
    // The way in knows the terminal: nothing is asked of it.
    probe_done();
    return;
  }
  probe_timer_.expires_after(kProbeWindow);
  probe_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ == Stage::kProbe) s->probe_done();
  });
  nego_timer_.expires_after(kNegotiationWait);
  nego_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ == Stage::kProbe && !s->probe_asked_) s->ask_probe();
  });  // A way in that told all it knows at once (SSH's pty-req) needs no wait.
  if (transport_->terminal().settled) ask_probe();
}

void Session::arm_login_timer() {
  login_timer_.expires_after(std::chrono::seconds(host_.settings().login_timeout_s));
  login_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (ec || !s || s->logged_on_) return;
    s->hang_up(kLoginTimeUpNotice, "not logged on in time");
  });
}

void Session::ask_probe() {
  probe_asked_ = true;
  nego_timer_.cancel();
  const net::TerminalReport &told = transport_->terminal();
  asked_size_ = !term::size_is_sane(told.cols, told.rows);
  // The questions go out as they are: their EF BB BF is the test itself
  // and must reach the terminal untranslated.
  transport_->send(term::probe_bytes(asked_size_));
}

void Session::probe_done() {
  probe_timer_.cancel();
  nego_timer_.cancel();
  const auto now = SteadyClock::now();
  const term::ProbeParser &probe = input_.probe();
  term::ProbeAnswers answers;
  const net::TerminalReport &told = transport_->terminal();
  answers.ttypes = told.types;
  if (told.cols > 0 && told.rows > 0) answers.naws = term::WindowSize{told.cols, told.rows};
  told_cols_ = told.cols;
  told_rows_ = told.rows;
  answers.identification = probe.attributes();
  term::assign_cursor_reports(probe.cursor_reports(), asked_size_, answers);
  probed_ = told.known ? known_terminal(*told.known, told.cols, told.rows) : term::decide(answers);
  probe_ms_ = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - connected_at_).count());
  apply_terminal(probed_.settings);
  greet();
  // What the caller typed during the probe is theirs for the login prompt.
  input_.end_probe(now);
  arm_key_timer();
  pump();
}

void Session::greet() {
  say("\r\nPilo -- a falling-block game for many callers at once.\r\n");
  if (!start_.userid.empty()) {
    log_on_vouched();
    return;
  }
  if (start_.registration) {
    on_userid("NEW");
    return;
  }
  if (host_.settings().allow_register) say("New here?  Type NEW as your user-id.\r\n");
  ask_userid(true);
}

void Session::log_on_vouched() {
  std::optional<StoredAccount> acc = host_.accounts().find(start_.userid);
  if (!acc) {
    hang_up("There is no account for you here.  Goodbye.\r\n",
            "no account " + audit_field(start_.userid));
    return;
  }
  HostLock lock;  // through the check and the logon
  if (host_.userid_online(acc->userid)) {
    hang_up("That user-id is on the system already.  Goodbye.\r\n", "on the system already");
    return;
  }
  log_on(*acc);
}

void Session::say(std::string_view text) {
  if (stage_ == Stage::kGone) return;
  if (chan_ < 0)
    unsent_.append(text);
  else
    HostSystem::get().channel(chan_)->send(text);
  pump();
}

bool Session::pump() {
  if (stage_ == Stage::kGone) return false;
  uint64_t mark = 0;
  std::string bytes;
  if (chan_ < 0)
    bytes.swap(unsent_);
  else
    bytes = HostSystem::get().channel(chan_)->take_unsent(&mark);
  const uint64_t taken_before = written_mark_;
  bool wrote = false;
  if (!bytes.empty()) {
    int xltmod = XLT_TERM;
    if (logged_on_) {
      HostLock lock;
      xltmod = HostSystem::get().record(chan_)->xltmod;
    }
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
    if (spectators_) spectators_->show(bytes);
    std::string adapted;
    adapted.reserve(bytes.size() + bytes.size() / 2);
    out_.write(bytes, adapted);
    transport_->send(adapted);
    wrote = !adapted.empty();
    // What the adapter holds back has not left; it goes with what follows.
    written_mark_ = mark - std::min<uint64_t>(mark, out_.held());
  }
  // Bytes adapted away are gone as surely as bytes sent; with no
  // on_flushed to come, nothing else would report them.
  if (!wrote && written_mark_ != taken_before && logged_on_ && !transport_->flush_due()) drain_soon();
  return wrote;
}

void Session::drain_soon() {
  if (drain_posted_) return;
  drain_posted_ = true;
  asio::post(io_, [self = weak_from_this()] {
    auto s = self.lock();
    if (!s) return;
    s->drain_posted_ = false;
    if (s->stage_ != Stage::kGone && !s->transport_->flush_due()) s->on_flushed();
  });
}

void Session::finish_output() {
  pump();
  std::string rest;
  out_.flush(rest);
  transport_->send(rest);
}

void Session::ask(Stage stage, std::string_view prompt, bool echo, size_t maxlen) {
  stage_ = stage;
  input_.prompt(echo, maxlen);
  say(prompt);
}

void Session::ask_userid(bool blank_line) {
  ask(Stage::kUserid, blank_line ? std::string("\r\n") + kUseridPrompt : kUseridPrompt, true,
      accounts::kMaxUserid);
}

void Session::on_read(std::string_view bytes) {
  if (stage_ == Stage::kGone || stage_ == Stage::kLeaving) return;
  advance(Progress::kSpoke);
  const auto now = SteadyClock::now();
  last_input_ = now;
  if (idle_warned_) {
    idle_warned_ = false;
    arm_idle_timer();
  }
  if (stage_ == Stage::kProbe) {
    input_.feed(bytes, now);
    const term::ProbeParser &probe = input_.probe();
    if (probe_asked_ && probe.cursor_reports().size() >= (asked_size_ ? 2u : 1u)) {
      // The terminal answers in the order asked: its identification, if
      // any, came before these.
      probe_done();
      return;
    }
    pump();
    return;
  }
  {
    // In the module each key is a call into it: one hold of the entry
    // lock for the whole read.
    std::optional<HostLock> lock;
    if (stage_ == Stage::kInModule) lock.emplace();
    input_.feed(bytes, now);
  }
  if (logged_on_) host_.statuses_may_be_due(chan_);
  arm_key_timer();
  pump();
}

void Session::on_terminal_report() {
  if (stage_ == Stage::kGone || stage_ == Stage::kLeaving) return;
  advance(Progress::kSpoke);
  const net::TerminalReport &told = transport_->terminal();
  if (stage_ == Stage::kProbe) {
    if (!probe_asked_ && told.settled) ask_probe();
    return;
  }
  if (told.cols != told_cols_ || told.rows != told_rows_) {
    told_cols_ = told.cols;
    told_rows_ = told.rows;
    window_changed();
  }
}

void Session::on_broken(const std::string &why) {
  // Whatever follows a broken protocol is no keystroke; the transport
  // closes the call.
  host_.audit("CALL ENDED", "from " + audit_field(transport_->address()) + ": " + why);
  reason_ = why;
}

CallInput::Route Session::route() {
  switch (stage_) {
    case Stage::kProbe:
    case Stage::kWaiting: return CallInput::Route::kHold;
    case Stage::kLeaving:
    case Stage::kGone: return CallInput::Route::kDrop;
    case Stage::kInModule: {
      HostLock lock;
      if (HostSystem::get().channel(chan_)->interceptor == nullptr)
        return CallInput::Route::kModuleLine;
      return term_.keymap ? CallInput::Route::kModuleGame : CallInput::Route::kModuleRaw;
    }
    default: return CallInput::Route::kPrompt;
  }
}

void Session::echo(std::string_view bytes) {
  advance(Progress::kTyped);
  say(bytes);
}

void Session::line(std::string text) {
  advance(Progress::kTyped);
  take_line(std::move(text));
}

void Session::key(unsigned char c) {
  HostSystem &h = HostSystem::get();
  HostLock lock;
  const bool intercepted = h.channel(chan_)->interceptor != nullptr;
  h.typed(chan_, c);
  // A key that sent nothing would keep the game's keys locked until some
  // later output drained: its drain call comes on the next turn instead
  // (which looks again, with the module's lock held).
  if (intercepted && h.channel(chan_)->outstanding() == 0) key_drain_soon();
}

void Session::key_drain_soon() {
  if (key_drain_posted_) return;
  key_drain_posted_ = true;
  asio::post(io_, [self = weak_from_this()] {
    auto s = self.lock();
    if (!s) return;
    s->key_drain_posted_ = false;
    if (s->stage_ != Stage::kInModule) return;
    {
      // Output that came meanwhile (gravity) brings its own drain call;
      // the look for it and the call are one step for the module's thread.
      HostLock lock;
      if (!HostSystem::get().key_drained_if_idle(s->chan_)) return;
    }
    s->pump();
    s->host_.statuses_may_be_due(s->chan_);
  });
}

void Session::resume_input() {
  input_.resume(SteadyClock::now());
  if (logged_on_) host_.statuses_may_be_due(chan_);
  arm_key_timer();
  pump();
}

void Session::arm_key_timer() {
  std::optional<CallInput::TimePoint> due = input_.key_deadline();
  if (!due || stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  key_timer_.expires_at(*due);
  key_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    if (auto s = self.lock(); !ec && s) s->key_timeout();
  });
}

void Session::key_timeout() {
  if (stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  input_.key_timeout(SteadyClock::now());
  if (logged_on_) host_.statuses_may_be_due(chan_);
  arm_key_timer();
  pump();
}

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

void Session::on_userid(const std::string &line) {
  std::string id = trimmed(line);
  if (id.empty()) {
    ask_userid(false);
    return;
  }
  advance(Progress::kNamed);
  if (strcasecmp(id.c_str(), "NEW") == 0 && !input_.limit_hit()) {
    if (!host_.settings().allow_register) {
      say("This system makes no accounts for callers; ask its operator.\r\n");
      ask_userid(false);
      return;
    }
    if (const char *why = host_.no_account_why(address_key_)) {
      say(why);
      ask_userid(false);
      return;
    }
    say("\r\nA new account.  A user-id has 2 to 29 letters, digits, '.', '-', '_'\r\n"
        "or single spaces, and begins with a letter.\r\n");
    new_tries_ = 0;
    ask(Stage::kNewUserid, kNewUseridPrompt, true, accounts::kMaxUserid);
    return;
  }
  // A user-id typed past the limit is no user-id anyone holds: it is
  // checked like an unknown one, never cut to fit one.
  userid_ = id;
  userid_too_long_ = input_.limit_hit();
  ask(Stage::kPassword, kPasswordPrompt, false, accounts::kMaxPassword);
}

void Session::on_password(std::string line) {
  stage_ = Stage::kWaiting;
  accounts::wipe(password_);
  password_ = std::move(line);
  // Past the failure limit a try waits before anything is checked.
  auto wait = login_wait(host_, address_key_, userid_);
  if (wait.count() == 0) {
    check_password();
    return;
  }
  pause_.expires_after(wait);
  pause_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ == Stage::kWaiting) s->check_password();
  });
}

void Session::check_password() {
  check_login(host_, address_key_, userid_, userid_too_long_, std::move(password_),
              [self = weak_from_this()](bool ok, const StoredAccount &acc) {
                if (auto s = self.lock()) s->password_checked(ok, acc);
              });
  password_.clear();
}

void Session::password_checked(bool ok, const StoredAccount &acc) {
  if (stage_ != Stage::kWaiting) return;
  if (ok) {
    {
      HostLock lock;  // through the check and the logon
      if (host_.userid_online(acc.userid)) {
        say("That user-id is on the system already.\r\n");
        ask_userid(true);
      } else {
        log_on(acc);
      }
    }
    resume_input();
    return;
  }
  ++tries_;
  note_failed_login(host_, address_key_, transport_->address(), userid_, tries_);
  pause_.expires_after(std::chrono::milliseconds(host_.settings().login_delay_ms));
  pause_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (ec || !s || s->stage_ != Stage::kWaiting) return;
    if (s->tries_ >= s->host_.settings().max_tries) {
      s->hang_up("Wrong user-id or password, too many times.  Goodbye.\r\n",
                 "too many wrong passwords");
      return;
    }
    s->say("Wrong user-id or password.\r\n");
    s->ask_userid(true);
    // What was typed during the pause is the caller's next user-id (and
    // password): the prompts take it in order.
    s->resume_input();
  });
}

void Session::refuse_new_userid(const std::string &why) {
  say("Sorry: " + why + ".\r\n");
  if (++new_tries_ >= kNewUseridTries) {
    hang_up("Too many tries.  Goodbye.\r\n", "too many user-ids tried at registration");
    return;
  }
  ask(Stage::kNewUserid, kNewUseridPrompt, true, accounts::kMaxUserid);
}

void Session::on_new_userid(const std::string &line) {
  std::string id = trimmed(line);
  if (id.empty() && !input_.limit_hit()) {
    ask_userid(true);
    return;
  }
  if (input_.limit_hit()) {
    refuse_new_userid("a user-id has at most " + std::to_string(accounts::kMaxUserid) +
                      " characters");
    return;
  }
  if (std::string why = accounts::userid_problem(id); !why.empty()) {
    refuse_new_userid(why);
    return;
  }
  if (host_.accounts().find(id)) {
    refuse_new_userid("that user-id is taken");
    return;
  }
  userid_ = id;
  ask(Stage::kNewPassword, kNewPasswordPrompt, false, accounts::kMaxPassword);
}

void Session::on_new_password(std::string line) {
  if (line.size() < accounts::kMinPassword) {
    say("Sorry: that is too short.\r\n");
    ask(Stage::kNewPassword, kNewPasswordPrompt, false, accounts::kMaxPassword);
    return;
  }
  accounts::wipe(secret_);
  secret_ = std::move(line);
  ask(Stage::kNewAgain, "Type the password again: ", false, accounts::kMaxPassword);
}

void Session::on_new_again(std::string line) {
  if (line != secret_) {
    accounts::wipe(secret_);
    say("Sorry: the two passwords differ.\r\n");
    ask(Stage::kNewPassword, kNewPasswordPrompt, false, accounts::kMaxPassword);
    return;
  }
  ask(Stage::kNewColor, "Do you want colour? (Y/N): ", true, 3);
}

void Session::on_new_color(const std::string &line) {
  std::string a = trimmed(line);
  if (a.empty() || (std::toupper(static_cast<unsigned char>(a[0])) != 'Y' &&
                    std::toupper(static_cast<unsigned char>(a[0])) != 'N')) {
    ask(Stage::kNewColor, "Do you want colour? (Y/N): ", true, 3);
    return;
  }
  color_ = std::toupper(static_cast<unsigned char>(a[0])) == 'Y';
  stage_ = Stage::kWaiting;
  auto pw = std::make_shared<std::string>(std::move(secret_));
  secret_.clear();
  auto hash = std::make_shared<std::optional<std::string>>();
  host_.run_check(
      address_key_, kHashPriorityNew,
      [pw, hash] {
        *hash = accounts::hash_password(*pw);
        accounts::wipe(*pw);
      },
      [self = weak_from_this(), hash] {
        if (auto s = self.lock()) s->account_hashed(*hash);
      });
}

void Session::account_hashed(std::optional<std::string> hash) {
  if (stage_ != Stage::kWaiting) return;
  if (!hash) {
    hang_up("Sorry: the account cannot be made now.  Goodbye.\r\n");
    return;
  }
  // Other calls may have made accounts meanwhile.
  if (const char *why = host_.no_account_why(address_key_)) {
    hang_up(why, "registration limit");
    return;
  }
  StoredAccount acc;
  acc.userid = userid_;
  acc.pwhash = *hash;
  acc.color = color_;
  accounts::StoreResult res = host_.accounts().add(acc);
  if (res.code == accounts::StoreResult::Code::kExists) {
    say("Sorry: that user-id was just taken.\r\n");
    ask(Stage::kNewUserid, kNewUseridPrompt, true, accounts::kMaxUserid);
    resume_input();
    return;
  }
  if (!res.ok()) {
    host_.audit("ACCOUNTS", res.message);
    hang_up("Sorry: the account cannot be made now.  Goodbye.\r\n");
    return;
  }
  host_.account_made(address_key_);
  host_.audit("NEW ACCOUNT", audit_field(acc.userid) + " from " + audit_field(transport_->address()));
  say("Your account is made.\r\n");
  log_on(acc);
  resume_input();
}

void Session::log_on(const StoredAccount &acc) {
  pump();  // the host's words so far go out before the channel's own
  // The records, and against a second logon of the user-id from another
  // loop between its check and this (the callers hold the lock through both).
  HostLock lock;
  const int chan = host_.seat_logged_on(shared_from_this());
  if (chan < 0) {
    hang_up(kBusyNotice, "every channel taken");
    return;
  }
  login_timer_.cancel();
  chan_ = chan;
  place_.reset();
  HostSystem &h = HostSystem::get();
  h.channel(chan_)->reset();
  Account a;
  a.userid = acc.userid;
  a.keys = acc.keys;
  a.master = acc.master;
  a.color = acc.color;
  a.xltmod = static_cast<uint8_t>(start_.ascii ? XLT_ASCII : acc.xltmod);
  h.logon(chan_, a);
  userid_ = acc.userid;
  color_ = acc.color;
  logged_on_ = true;
  if (!start_.straight_in) host_.logged_on_from(address_key_, userid_);
  written_mark_ = reported_mark_ = 0;
  usrchn *u = h.record(chan_);
  u->bps = host_.settings().bps;
  last_input_ = SteadyClock::now();
  arm_idle_timer();
  arm_time_left();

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
    host_.audit("TERMINAL", audit_field(acc.userid) + ": stored profile: " + p);
  apply_terminal(profile_.effective(probed_.settings));
  spectators_ = std::make_shared<Spectators>(io_.get_executor(), term_.cols, term_.rows, color_);
  watched_.store(spectators_.get(), std::memory_order_release);
  watchable_ = profile_.watch;
  std::string ttypes;
  for (const std::string &n : transport_->terminal().types) ttypes += (ttypes.empty() ? "" : "/") + n;
  if (ttypes.empty()) ttypes = "unknown";
  std::string detail = audit_field(acc.userid) + " on channel " + std::to_string(chan_) +
                       " from " + audit_field(transport_->peer()) + " (terminal " +
                       audit_field(ttypes) + ": " + probed_.why + "; probe " +
                       std::to_string(probe_ms_) + " ms";
  if (term_ != probed_.settings) detail += "; profile " + profile_.to_string();
  if (!start_.via.empty()) detail += "; via " + start_.via;
  host_.audit("LOGON", detail + ")");
  if (start_.straight_in)
    go_on();
  else
    show_terminal();
}

void Session::show_terminal() {
  dialog_.emplace(profile_, probed_.settings);
  dialog_->set_watchers(watchers());
  say("\r\n" + term::small_screen_warning(term_));
  ask(Stage::kTerminal, dialog_->prompt(), true, kTerminalMaxlen);
}

void Session::on_terminal(const std::string &line) {
  if (!dialog_) return;
  if (dialog_->take_line(line) == term::ProfileDialog::Step::kAsk) {
    dialog_->set_watchers(watchers());
    ask(Stage::kTerminal, dialog_->prompt(), true, kTerminalMaxlen);
    return;
  }
  if (dialog_->changed()) {
    profile_ = dialog_->profile();
    watchable_ = profile_.watch;
    accounts::StoreResult res = host_.accounts().set_terminal(
        userid_, profile_.to_string(), term::choice_word(profile_.charset));
    if (!res.ok()) host_.audit("ACCOUNTS", res.message);
    host_.audit("TERMINAL", audit_field(userid_) + " chose " + profile_.to_string());
  }
  apply_terminal(dialog_->effective());
  dialog_.reset();
  go_on();
}

void Session::go_on() {
  if (host_.modules().size() == 1)
    enter(0);
  else
    show_menu();
}

void Session::apply_terminal(const term::TermSettings &wanted) {
  term::TermSettings s = wanted;
  if (const auto &known = transport_->terminal().known) {
    // A known terminal takes only its own charset and its own form of
    // tunes, whatever a profile made for another terminal says; the
    // caller may still have no music.
    s.charset = known->utf8 ? term::Charset::kUtf8 : term::Charset::kCp437;
    if (s.music != term::Music::kNone)
      s.music = known->cterm_music ? term::Music::kCTerm : term::Music::kAsSent;
  }
  term_ = s;
  out_.set(s.charset, s.music);
  // A caller who said no to colour gets none, whatever a module sends.
  out_.set_screen(!logged_on_ || color_,
                  s.charset == term::Charset::kUtf8 || !s.ansi_bbs);
  if (!logged_on_) return;
  HostLock lock;
  usrchn *u = HostSystem::get().record(chan_);
  u->cols = s.cols;
  u->rows = s.rows;
}

void Session::window_changed() {
  // The caller resized their window during the call.
  if (!term::size_is_sane(told_cols_, told_rows_)) return;
  // The size found at connect gives way to the new one, also for the
  // settings made at login and at the terminal prompt.
  probed_.settings.cols = told_cols_;
  probed_.settings.rows = told_rows_;
  term::TermSettings s = term_;
  s.cols = told_cols_;
  s.rows = told_rows_;
  apply_terminal(s);
  if (spectators_) spectators_->resize(told_cols_, told_rows_);
}

bool Session::add_watcher(std::shared_ptr<net::Transport> transport,
                          boost::asio::any_io_executor loop, term::Charset charset,
                          std::shared_ptr<void> keep) {
  if (!logged_on_ || !spectators_) return false;
  return spectators_->add(std::move(transport), std::move(loop), charset, std::move(keep));
}

size_t Session::watchers() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->count() : 0;
}

int Session::screen_cols() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->cols() : 0;
}

int Session::screen_rows() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->rows() : 0;
}

void Session::arm_idle_timer() {
  const int limit_s = host_.settings().idle_timeout_s;
  if (limit_s <= 0 || !logged_on_) return;
  const std::chrono::seconds limit(limit_s);
  const std::chrono::seconds warn = std::min(kIdleWarning, limit / 2);
  // The timer is not moved for every key: when it fires early it looks at
  // the caller's last key and sets itself again.
  idle_timer_.expires_at(last_input_ + (idle_warned_ ? limit : limit - warn));
  idle_timer_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    if (auto s = self.lock(); !ec && s) s->idle_check();
  });
}

void Session::idle_check() {
  if (!logged_on_ || stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  const std::chrono::seconds limit(host_.settings().idle_timeout_s);
  const std::chrono::seconds warn = std::min(kIdleWarning, limit / 2);
  const auto idle = SteadyClock::now() - last_input_;
  if (idle >= limit) {
    hang_up("\r\nYou have typed nothing for " + span_text(limit) + ".  Goodbye.\r\n",
            "idle for " + span_text(limit));
    return;
  }
  if (idle >= limit - warn && !idle_warned_) {
    idle_warned_ = true;
    say("\r\n\aYou have typed nothing for " +
        span_text(std::chrono::duration_cast<std::chrono::seconds>(limit - warn)) +
        ".  Press a key within " + span_text(warn) + " to stay on.\r\n");
  }
  arm_idle_timer();
}

void Session::arm_time_left() {
  if (start_.seconds_left <= 0) return;
  // A minute of the time left lasts door_minute_s seconds (60 but in tests).
  const std::chrono::milliseconds minute(host_.settings().door_minute_s * 1000L);
  const std::chrono::milliseconds left(static_cast<int64_t>(start_.seconds_left) * minute.count() /
                                       60);
  const auto end_at = SteadyClock::now() + left;
  auto end_call = [self = weak_from_this()](const boost::system::error_code &ec) {
    if (auto s = self.lock(); !ec && s && s->logged_on_)
      s->hang_up("\r\nYour time is up.  Goodbye.\r\n", "time left used up");
  };
  auto warn = [self = weak_from_this(), end_at, end_call](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (ec || !s || !s->logged_on_ || s->stage_ == Stage::kLeaving) return;
    s->say("\r\n\aYou have 1 minute left.\r\n");
    s->time_timer_.expires_at(end_at);
    s->time_timer_.async_wait(end_call);
  };
  // The warning a minute before the end; at once when less is left.
  time_timer_.expires_at(left > minute ? end_at - minute : SteadyClock::now());
  time_timer_.async_wait(warn);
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
  size_t n = a.size() == 1 && a[0] >= '1' && a[0] <= '9' ? static_cast<size_t>(a[0] - '1') : ~0u;
  if (n < host_.modules().size()) {
    enter(n);
    return;
  }
  show_menu();
}

void Session::enter(size_t index) {
  stage_ = Stage::kInModule;
  input_.prompt(true, 0);
  const ModuleChoice &m = host_.modules()[index];
  {
    HostLock lock;
    HostSystem::get().enter(chan_, m.modnum, static_cast<char>('1' + index));
  }
  pump();
  host_.statuses_may_be_due(chan_);
}

void Session::left_module() {
  if (stage_ != Stage::kInModule) return;
  if (host_.modules().size() > 1) {
    // Back to the host's menu, on a later turn: the module's call returns first.
    stage_ = Stage::kWaiting;
    asio::post(io_, [self = weak_from_this()] {
      auto s = self.lock();
      if (!s || s->stage_ != Stage::kWaiting) return;
      s->show_menu();
      s->resume_input();
    });
    return;
  }
  hang_up("\r\nThank you for calling.  Goodbye!\r\n");
}

void Session::hang_up(std::string_view notice, std::string reason) {
  if (stage_ == Stage::kLeaving || stage_ == Stage::kGone) return;
  if (!reason.empty()) reason_ = std::move(reason);
  say(notice);
  stage_ = Stage::kLeaving;
  input_.drop_waiting();
  finish_output();
  transport_->close_after_flush();
}

void Session::evicted(Eviction why) {
  if (logged_on_) return;  // the place was given back at logon
  place_.reset();
  switch (why) {
    case Eviction::kDisplaced:
      hang_up(kPreloginFullNotice, "displaced by a newer caller");
      return;
    case Eviction::kDeadline:
      hang_up(kLoginTimeUpNotice, "not logged on in time: the host is pressed");
      return;
    case Eviction::kShutdown:
      shut_down();
      return;
  }
}

void Session::hung_up_by_host() {
  if (stage_ == Stage::kGone) return;
  logged_on_ = false;
  if (stage_ != Stage::kLeaving) {
    stage_ = Stage::kLeaving;
    finish_output();
    transport_->close_after_flush();
  }
}

void Session::cancel_timers() {
  pause_.cancel();
  probe_timer_.cancel();
  nego_timer_.cancel();
  key_timer_.cancel();
  login_timer_.cancel();
  idle_timer_.cancel();
  time_timer_.cancel();
}

void Session::shut_down() {
  if (stage_ == Stage::kGone) return;
  cancel_timers();
  bool was_on = logged_on_;
  if (stage_ != Stage::kLeaving) {
    say("\r\n\r\nThe system is shutting down now.  Goodbye!\r\n");
    stage_ = Stage::kLeaving;
  }
  if (was_on) {
    logged_on_ = false;
    HostLock lock;
    HostSystem::get().hangup(chan_);  // the modules' hang-up routines
    host_.audit("HANG UP", audit_field(userid_) + " on channel " + std::to_string(chan_) +
                               ": the system shut down");
  }
  finish_output();
  transport_->close_after_flush();
}

void Session::on_flushed() {
  if (!logged_on_) return;
  // More output going out means the buffer has not emptied: its own
  // on_flushed follows.  Output that put nothing on the wire is no reason
  // to wait: no report would come for it.
  if (pump()) return;
  if (written_mark_ > reported_mark_) {
    reported_mark_ = written_mark_;
    {
      HostLock lock;
      HostSystem::get().drained(chan_, written_mark_);
    }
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
  stage_ = Stage::kGone;
  place_.reset();
  HostLock lock;
  if (was_on) {
    HostSystem::get().hangup(chan_);  // the modules' hang-up routines run
    host_.audit("HANG UP", audit_field(userid_) + " on channel " + std::to_string(chan_) + ": " +
                               (reason_.empty() ? why : reason_));
  }
  if (chan_ >= 0) HostSystem::get().channel(chan_)->reset();
  if (spectators_) spectators_->end("\x1b[0m\r\n\r\n" + userid_ + " has left.\r\n");
  host_.session_ended(*this);
}

}  // namespace pilo::server
