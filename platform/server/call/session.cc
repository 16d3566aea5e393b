// session.cc -- a caller's call from connect to hang-up: the terminal
// probe, the greeting, the caller's bytes and keys, the timers (login,
// idle, time left), the host's menu of modules, module entry and the
// hang-up.  The host's prompts and the login are login.cc's, the terminal
// prompt and watchers terminal.cc's, the output output.cc's.
#include "platform/server/call/session.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "module/host/hostif.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/hostsys.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/replay/line_player.h"
#include "platform/server/replay/recorder.h"
#include "platform/term/profile.h"

namespace pilo::server {

namespace asio = boost::asio;
using accounts::StoredAccount;

namespace {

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

std::string Session::trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

Session::Session(SessionHost &host, asio::io_context &io,
                 std::shared_ptr<net::Transport> transport,
                 std::shared_ptr<Admission::Place> place)
    : host_(host),
      io_(io),
      transport_(std::move(transport)),
      place_(std::move(place)),
      raw_fd_(transport_->native_handle()),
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

void Session::key_drain_soon() { post_once(&Session::key_drain_posted_, &Session::key_drain_now); }

void Session::key_drain_now() {
  if (stage_ != Stage::kInModule) return;
  {
    // Output that came meanwhile (gravity) brings its own drain call;
    // the look for it and the call are one step for the module's thread.
    HostLock lock;
    if (!HostSystem::get().key_drained_if_idle(chan_)) return;
  }
  pump();
  host_.statuses_may_be_due(chan_);
}

void Session::post_once(bool Session::*posted, void (Session::*then)()) {
  if (this->*posted) return;
  this->*posted = true;
  asio::post(io_, [self = weak_from_this(), posted, then] {
    auto s = self.lock();
    if (!s) return;
    s.get()->*posted = false;
    (s.get()->*then)();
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
  ask(Stage::kMenu);
}

void Session::on_menu(std::string line) {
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
    // A caller in a full-screen game gets the notice on the bottom line
    // of their screen, in plain colours and without a line end that would
    // scroll it, so the game's well stays as it was; a caller at a prompt
    // gets it below what they see.
    constexpr std::string_view kNotice = "The system is shutting down now.  Goodbye!";
    bool full_screen = false;
    if (was_on) {
      HostLock lock;
      const usrchn *u = HostSystem::get().record(chan_);
      full_screen = u != nullptr && ((u->flags & CHF_INGAME) != 0 || u->xltmod == XLT_SCREEN);
    }
    if (full_screen)
      say("\x1b[" + std::to_string(term_.rows) + ";1H\x1b[0m\x1b[2K" + std::string(kNotice));
    else
      say("\r\n\r\n" + std::string(kNotice) + "\r\n");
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
  if (recorder_) recorder_->end();
  if (replay_) replay_->stop();
  if (spectators_) spectators_->end("\x1b[0m\r\n\r\n" + userid_ + " has left.\r\n");
  host_.session_ended(*this);
}

}  // namespace pilo::server
