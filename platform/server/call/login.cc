// login.cc -- the host's prompts and the login: the table of prompts
// (what each stage asks, whether its answer is echoed, how long it may be,
// and what takes the line typed there), the user-id and password, the
// making of an account, and the logon that gives the call its channel.
#include "platform/server/call/session.h"

#include <strings.h>

#include "module/host/hostif.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/hostsys.h"
#include "platform/server/call/login_check.h"
#include "platform/server/ops/audit_log.h"
#include "platform/term/profile.h"

namespace pilo::server {

namespace asio = boost::asio;
using accounts::StoredAccount;

namespace {

// Takes a call from its first prompt to its channel. ask() makes a stage of kPrompts current, and
// take_line() hands the typed line to that row's handler, which asks the next stage or starts slow
// password work. During that work stage_ is kWaiting, until password_tried or account_hashed picks
// the call up again. Password login, new account and log_on_vouched each claim the user-id and end
// in log_on, which seats the call and sets up its terminal, watchers and recorder. stage_, userid_
// and secret_ carry the state between steps.
constexpr size_t kTerminalMaxlen = 8;   // longest answer at the terminal prompt
constexpr int kNewUseridTries = 3;      // refused user-ids before the call ends

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// One row a stage that asks the caller something.
const Session::Prompt Session::kPrompts[] = {
    {Stage::kUserid, "User-ID: ", true, accounts::kMaxUserid, &Session::on_userid},
    {Stage::kPassword, "Password: ", false, accounts::kMaxPassword, &Session::on_password},
    {Stage::kNewUserid, "Your new user-id: ", true, accounts::kMaxUserid, &Session::on_new_userid},
    {Stage::kNewPassword, "Choose a password (6 to 64 characters): ", false, accounts::kMaxPassword,
     &Session::on_new_password},
    {Stage::kNewAgain, "Type the password again: ", false, accounts::kMaxPassword,
     &Session::on_new_again},
    {Stage::kNewColor, "Do you want colour? (Y/N): ", true, 3, &Session::on_new_color},
    {Stage::kTerminal, nullptr, true, kTerminalMaxlen, &Session::on_terminal},  // the dialog's
    {Stage::kMenu, "Your choice: ", true, 3, &Session::on_menu},
    {Stage::kReplayPick, "Replay which game (1 to 10), Enter for none: ", true, 3,
     &Session::on_replay_pick},
    {Stage::kReplaying, "", false, 1, &Session::on_replay_key},
};

// Makes the stage's row current. The echo and the length limit are set before the text goes out,
// so a password prompt does not appear while the row before still rules the input.
void Session::ask(Stage stage, std::string_view lead) {
  const Prompt *p = nullptr;
  for (const Prompt &row : kPrompts)
    if (row.stage == stage) p = &row;
  if (p == nullptr) return;  // a stage that asks nothing
  stage_ = stage;
  input_.prompt(p->echo, p->maxlen);
  std::string text(lead);
  text += p->text ? std::string(p->text) : dialog_->prompt();
  say(text);
}

void Session::ask_userid(bool blank_line) {
  ask(Stage::kUserid, blank_line ? "\r\n" : "");
}

void Session::take_line(std::string line) {
  for (const Prompt &row : kPrompts)
    if (row.stage == stage_) {
      (this->*row.take)(std::move(line));
      // The handler has usually changed stage_ by now. Without the break, on_userid's move to
      // kPassword would match the next row, and on_password would run at once with a line already
      // moved from.
      break;
    }
  // In a stage without a row, such as kWaiting, no handler takes the line: it is dropped, and
  // wiped as it may be a password.
  accounts::wipe(line);
}

void Session::on_userid(std::string line) {
  std::string id = trimmed(line);
  if (id.empty()) {
    ask_userid(false);
    return;
  }
  advance(Progress::kNamed);
  // limit_hit() keeps an over-long line out of this branch: NEW followed by blanks past the limit
  // trims to NEW, yet is handled as a user-id that matches no account.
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
    ask(Stage::kNewUserid);
    return;
  }
  // A user-id typed past the limit is no user-id anyone holds: it is
  // checked like an unknown one, never cut to fit one.
  userid_ = id;
  userid_too_long_ = input_.limit_hit();
  ask(Stage::kPassword);
}

void Session::on_password(std::string line) {
  // Set before the try starts, as password_tried drops an answer that finds another stage. The
  // weak pointer lets the call end during the check; the answer then goes nowhere.
  stage_ = Stage::kWaiting;
  try_password(host_, io_.get_executor(), address_key_, transport_->address(), userid_,
               userid_too_long_, std::move(line), tries_,
               [self = weak_from_this()](bool ok, const StoredAccount &acc) {
                 if (auto s = self.lock()) s->password_tried(ok, acc);
               });
}

// Takes the answer of try_password. A false can also mean that the accounts could not be read, so
// store_trouble is asked before the failure is counted against the caller.
void Session::password_tried(bool ok, const StoredAccount &acc) {
  if (stage_ != Stage::kWaiting) return;
  if (!ok) {
    if (const char *why = host_.store_trouble()) {
      hang_up(why, "the store is unreachable");
      return;
    }
  }
  if (ok && claimed(acc.userid)) {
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
  if (ok) {  // the claim said why not
    resume_input();
    return;
  }
  // A wrong one: counted and paused already.
  if (++tries_ >= host_.settings().max_tries) {
    // on_userid does not reset tries_, so a change of user-id gains no tries: with max_tries 3 and
    // tries_ at 2, this failure makes it 3 and ends the call.
    hang_up("Wrong user-id or password, too many times.  Goodbye.\r\n", "too many wrong passwords");
    return;
  }
  say("Wrong user-id or password.\r\n");
  ask_userid(true);
  // What was typed during the pause is the caller's next user-id (and
  // password): the prompts take it in order.
  resume_input();
}

void Session::refuse_new_userid(const std::string &why) {
  say("Sorry: " + why + ".\r\n");
  if (++new_tries_ >= kNewUseridTries) {
    hang_up("Too many tries.  Goodbye.\r\n", "too many user-ids tried at registration");
    return;
  }
  ask(Stage::kNewUserid);
}

// A blank line leaves registration for the User-ID prompt. limit_hit() is tested with it because
// an over-long line of blanks also trims to nothing, and that one is refused for its length.
void Session::on_new_userid(std::string line) {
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
  // An early answer that reserves nothing: another call can take the name while the password is
  // being typed, which add() in account_hashed then reports as kExists.
  if (host_.accounts().find(id)) {
    refuse_new_userid("that user-id is taken");
    return;
  }
  userid_ = id;
  ask(Stage::kNewPassword);
}

// The line is not trimmed, and on_password does not trim either: blanks are part of the password.
// A short one leaves new_tries_ alone.
void Session::on_new_password(std::string line) {
  if (line.size() < accounts::kMinPassword) {
    accounts::wipe(line);
    say("Sorry: that is too short.\r\n");
    ask(Stage::kNewPassword);
    return;
  }
  accounts::wipe(secret_);
  secret_ = std::move(line);
  ask(Stage::kNewAgain);
}

void Session::on_new_again(std::string line) {
  const bool same = line == secret_;
  accounts::wipe(line);
  if (!same) {
    accounts::wipe(secret_);
    say("Sorry: the two passwords differ.\r\n");
    ask(Stage::kNewPassword);
    return;
  }
  ask(Stage::kNewColor);
}

void Session::on_new_color(std::string line) {
  std::string a = trimmed(line);
  // The first letter decides, so "yes" and "n" both do. The casts are needed because toupper is
  // undefined for negative char values other than EOF.
  if (a.empty() || (std::toupper(static_cast<unsigned char>(a[0])) != 'Y' &&
                    std::toupper(static_cast<unsigned char>(a[0])) != 'N')) {
    ask(Stage::kNewColor);
    return;
  }
  color_ = std::toupper(static_cast<unsigned char>(a[0])) == 'Y';
  stage_ = Stage::kWaiting;
  // Both closures share the password and the hash by pointer: the first hashes the password and
  // wipes it, the second reads the hash once that is done.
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
  // The name was taken after on_new_userid looked. The password was wiped after hashing, so the
  // caller gives user-id and password anew; this refusal does not count in new_tries_.
  if (res.code == accounts::StoreResult::Code::kExists) {
    say("Sorry: that user-id was just taken.\r\n");
    ask(Stage::kNewUserid);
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
  if (claimed(acc.userid)) log_on(acc);
  resume_input();
}

// Turns an accepted account into a seated call. The user-id must be claimed beforehand. With no
// channel free the call ends before any of the session's logon state is set.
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
  own_xltmod_ = a.xltmod;
  h.logon(chan_, a);
  userid_ = acc.userid;
  color_ = acc.color;
  // Set after own_xltmod_ and h.logon, because pump() reads own_xltmod_ and the channel's
  // translation as soon as this is true.
  logged_on_ = true;
  if (!start_.straight_in) host_.logged_on_from(address_key_, userid_);
  // on_flushed reports a drain when written_mark_ has passed reported_mark_, so both start level
  // on the channel just reset.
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
  // Stored after the object is built: the release order lets a thread that loads the pointer with
  // acquire see it whole. spectators_ keeps the ownership.
  watched_.store(spectators_.get(), std::memory_order_release);
  watchable_ = profile_.watch;
  // Must come after spectators_ is set: pump() uses spectators_ without a test whenever recorder_
  // is there.
  recorder_ = host_.recorder_for(io_.get_executor(), userid_, !profile_.watch);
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

// Logs on start_.userid without asking for a password. There is no prompt to return to, so a
// refusal hangs up where the password login could ask again.
void Session::log_on_vouched() {
  std::optional<StoredAccount> acc = host_.accounts().find(start_.userid);
  if (!acc) {
    hang_up("There is no account for you here.  Goodbye.\r\n",
            "no account " + audit_field(start_.userid));
    return;
  }
  if (const char *why = host_.claim_userid(acc->userid)) {
    hang_up(why == kElsewhereNotice ? "That user-id is on the system already.  Goodbye.\r\n" : why,
            why == kElsewhereNotice ? "on another host already" : "the store is unreachable");
    return;
  }
  HostLock lock;  // through the check and the logon
  if (host_.userid_online(acc->userid)) {
    hang_up("That user-id is on the system already.  Goodbye.\r\n", "on the system already");
    return;
  }
  log_on(*acc);
}

// False means that the caller has been answered already, with a new User-ID prompt or a hang-up,
// so the code that called this must not add a reply.
bool Session::claimed(const std::string &userid) {
  const char *why = host_.claim_userid(userid);
  if (why == nullptr) return true;
  if (why == kElsewhereNotice) {
    say(why);
    ask_userid(true);
  } else {
    hang_up(why, "the store is unreachable");
  }
  return false;
}

}  // namespace pilo::server
