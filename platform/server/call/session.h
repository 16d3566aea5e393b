// session.h -- one caller, from connect to hang-up.
//
// A Session owns the caller's way in (a transport: platform/net/transport.h).
// Until logon it holds a place among the calls not yet logged on
// (admission.h), which it gives back at logon, and no channel; at logon it
// takes a free channel of the host (or, with none free, tells the caller
// the lines are busy and hangs up) and holds it to the end.
//
// The class is kept in rooms by concern:
//   session.cc   the call's life: the probe, the greeting, the caller's
//                bytes and keys, the timers, the host's menu, module entry,
//                the hang-up;
//   login.cc     the host's prompts as a table (Prompt: stage, prompt,
//                echo, length, handler) and the login and registration;
//   terminal.cc  the terminal prompt after logon, the settings the call
//                runs with, and its watchers;
//   output.cc    every byte the channel sends, and the drains.
//
// First it learns the caller's terminal.  When the transport knows it
// (TerminalReport::known: the web page's terminal), the call runs with
// that and asks nothing: no probe byte goes out, the greeting comes at
// once.  Otherwise it probes the caller's terminal (platform/term/probe.h): once
// the transport's terminal report has settled -- over telnet, every
// terminal type named and the window size told, or refused -- or
// kNegotiationWait passed, it asks the probe's
// questions, and it ends the probe as soon as the cursor reports it asked
// for have come, or kProbeWindow after the connect, whichever is first.
// What was not answered by then counts as no answer; what the caller
// typed meanwhile is kept for the login prompt, and answers that come
// later are dropped by the line editor's key adapter.  The probe waits on
// timers, never on the loop.
//
// Before login the host itself talks to the caller, with
// the line editor of the call's input (call_input.h; the password is not
// echoed): "User-ID: ", "Password: ", or, when the host allows it, NEW
// and the making of an account (a user-id, a password twice, the colour
// wish).  A password try is login_check.h's, the same as SSH's: a wrong
// one is answered after a pause on a timer (never a sleep on the loop),
// and the third one ends the call.  Password checks and hashing run on
// the host's workers through its HashQueue (limits.h), one at a time per
// address; what the caller types meanwhile waits.
//
// Limits at the call's entry (limits.h, admission.h; the settings name them):
//   - a call must log on within login_timeout_s of its connect; it tells
//     its place how far it has come (Progress), and when the host is
//     pressed its place may be given to a newcomer or, while it has typed
//     nothing, taken back early (evicted());
//   - a try for a user-id or from an address that failed fail_limit times
//     in fail_window_min waits before its password is checked;
//   - an address makes at most new_accounts_per_hour accounts an hour, the
//     host at most new_accounts_in_all_per_hour, and the new user-id prompt
//     takes three tries;
//   - what the caller types during any wait of the login (a password
//     check, the pause after a wrong password) is kept for the prompt
//     that follows, so a user-id typed ahead lands at User-ID and a
//     password at Password, never the other way round;
//   - a logged-on caller who types nothing for idle_timeout_s is warned a
//     minute before (or at half the limit, when it is short) and then let
//     go.
//
// Logged on, the caller's terminal profile (profile.h, kept with the
// account) overrides the probe where they chose, and a short prompt shows
// the result: "Terminal: UTF-8, no music, 80x24 - Enter to go on, T to
// change" (T opens the ProfileDialog; a change is stored with the
// account), after the small-screen warning when the screen is smaller
// than the play screen.  Then the caller is put into the module (with one
// module; with several the host shows a short menu of them); from then on
// every byte goes to HostSystem::typed.
//
// Every byte the channel sends -- module and host alike -- goes out on one
// path: the output translation mode (output_encoder.h: look-alikes for
// XLT_ASCII), then the channel's OutputAdapter (charset and tunes, in
// order, flushed at hang-up), then the transport (telnet doubles 0xFF).  Every byte the
// caller sends goes through the KeyAdapter (keymap.h): kGame while the
// game's key interceptor is installed (unless the caller's profile turned
// the key map off), kLine otherwise; a lone ESC waits on a timer.  When
// the module lets the caller go, the host says goodbye and hangs up once
// that has left the machine.
//
// Threads: the thread of the session's event loop (io()), which is its
// transport's, only; except logged_on(), userid() (while logged on),
// chan() and address_key(), which any thread may read under the entry
// lock (see docs/host.md, Threads).  Every call the session makes into HostSystem
// (and so into a module) and every touch of the channel's records is made
// under the entry lock (HostLock); the output's coding, adaptation and
// sending are not.
#ifndef PILO_PLATFORM_SERVER_SESSION_H
#define PILO_PLATFORM_SERVER_SESSION_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/chan/lineends.h"
#include "platform/net/output_encoder.h"
#include "platform/net/transport.h"
#include "platform/server/call/admission.h"
#include "platform/server/call/call_input.h"
#include "platform/server/call/limits.h"
#include "platform/server/ops/settings.h"
#include "platform/server/call/spectators.h"
#include "platform/server/replay/recording_file.h"
#include "platform/term/outxlt.h"
#include "platform/term/probe.h"
#include "platform/term/profiledialog.h"

namespace pilo::server {

// A module as callers choose it.
struct ModuleChoice {
  int modnum;            // its number with the host
  std::string name;      // its display name
};

class Session;
namespace replay {
class Recorder;
class LinePlayer;
}

// A game of the top ten a caller may replay at the terminal prompt.
struct ReplayChoice {
  int rank = 0;          // in the table
  int32_t score = 0;
  std::string userid;    // the player (CP437)
  std::string id;        // the recording's
  std::string web;       // the page of the host of the shared store that holds it; "" = this host
};

// What the host tells a caller it turns away or lets go before logon.
inline constexpr const char *kBusyNotice = "\r\nAll lines are busy.  Please call again later.\r\n";
inline constexpr const char *kAddressFullNotice =
    "\r\nToo many calls from your address are logging in.  Please finish one of them "
    "first.\r\n";
inline constexpr const char *kPreloginFullNotice =
    "\r\nToo many callers are logging in just now.  Please call again in a minute.\r\n";
inline constexpr const char *kLoginTimeUpNotice =
    "\r\nTime is up for logging in.  Please call again.\r\n";
inline constexpr const char *kAddressAccountsNotice =
    "This system makes no more accounts from your address for now.  Please call again "
    "later.\r\n";
inline constexpr const char *kElsewhereNotice = "That user-id is on the system already.\r\n";
inline constexpr const char *kStoreDownNotice =
    "\r\nThe system cannot reach its accounts just now.  Please call again in a few "
    "minutes.\r\n";
inline constexpr const char *kAllAccountsNotice =
    "This system makes no more accounts just now.  Please call again later.\r\n";

// What a session needs of the server.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual const Settings &settings() const = 0;
  virtual accounts::AccountStore &accounts() = 0;
  virtual const std::vector<ModuleChoice> &modules() const = 0;
  // Runs a password check or hash on a worker, one at a time per address
  // key, the checks of a lower priority first (HashQueue); done follows
  // on the loop.
  virtual void run_check(const std::string &address_key, int priority, std::function<void()> work,
                         std::function<void()> done) = 0;
  // Failed logins per address and per user-id.
  virtual LoginGuard &login_guard() = 0;
  // Whether a caller from the address key may make an account now (the
  // address's and the host's caps): null, or the notice that says why not;
  // and a note that one did (the console says when the host's cap is
  // reached).
  virtual const char *no_account_why(const std::string &address_key) = 0;
  virtual void account_made(const std::string &address_key) = 0;
  // Who may come in (the places of calls not yet logged on, the known
  // addresses).
  virtual Admission &admission() = 0;
  // Whether the address key is one callers logged on from lately, and
  // whether userid (as userid_key gives it) did.
  virtual bool known_address(const std::string &address_key) = 0;
  virtual bool known_logon(const std::string &address_key, const std::string &userid) = 0;
  // The call has logged on: it gives its place back and takes a free
  // channel, whose number is returned, or -1 when every channel is taken.
  // Entry lock held.
  virtual int seat_logged_on(const std::shared_ptr<Session> &call) = 0;
  // The caller from the address key logged on to userid: the address is
  // known from now on (admission.h), for that account too.
  virtual void logged_on_from(const std::string &address_key, const std::string &userid) = 0;
  // Is a caller with this user-id logged on (case-blind)?
  virtual bool userid_online(std::string_view userid) const = 0;
  // Before a logon, with no lock held: the user-id claimed for this host
  // in a store several hosts share (null), or kElsewhereNotice (it is on
  // another host) or kStoreDownNotice (the store cannot say).  A single
  // host claims nothing.
  virtual const char *claim_userid(const std::string &) { return nullptr; }
  // While the store of accounts cannot be reached: the notice new logins
  // get; else null.
  virtual const char *store_trouble() { return nullptr; }
  // The channel's statuses may be due now (after a drain or a module call).
  virtual void statuses_may_be_due(int chan) = 0;
  // The session has ended: its channel, if it had one, is free again.
  virtual void session_ended(Session &call) = 0;
  virtual void audit(const std::string &title, const std::string &detail) = 0;
  // What records the games of the call of userid (replay/recorder.h), on
  // the call's loop; null when the host records none.
  virtual std::shared_ptr<replay::Recorder> recorder_for(boost::asio::any_io_executor,
                                                         const std::string &, bool) {
    return nullptr;
  }
  // The top ten's recorded games the public may see, and one of them read
  // whole (nothing once it is gone).
  virtual std::vector<ReplayChoice> replay_choices() { return {}; }
  virtual std::optional<replay::RecordingRead> replay_game(const std::string &) {
    return std::nullopt;
  }
  // A game another host of the shared store holds (choice.web): its
  // frames fetched from that host's page; done is called on loop, once,
  // with none when it cannot be had.
  virtual void fetch_replay_game(const ReplayChoice &, boost::asio::any_io_executor,
                                 std::function<void(std::optional<replay::RecordingRead>)> done) {
    done(std::nullopt);
  }
};

class Session : public net::TransportHandler,
                public CallInput::Sink,
                public std::enable_shared_from_this<Session> {
 public:
  // The probe's bound, from the connect to the login prompt.
  static constexpr std::chrono::milliseconds kProbeWindow{2000};
  // How long the probe waits for the terminal report to settle before it
  // asks anyway.
  static constexpr std::chrono::milliseconds kNegotiationWait{500};

  // place: the call's place among those not yet logged on (the Server
  // points its eviction at the session).
  Session(SessionHost &host, boost::asio::io_context &io,
          std::shared_ptr<net::Transport> transport,
          std::shared_ptr<Admission::Place> place = nullptr);
  ~Session() override;

  // How a call begins when its way in has done part of the login.
  struct CallStart {
    // The account the way in has vouched for (a key or password it
    // checked, a trusted peer's word): logged on after the probe, with no
    // prompt.  Empty: the caller logs in at the host's prompts.
    std::string userid;
    // Straight to the making of an account, as NEW at the prompt.
    bool registration = false;
    // How the caller came, for the LOGON audit entry ("ssh", ...).
    std::string via;
    // A caller another system sent (a BBS's RLogin or door): no terminal
    // prompt; into the module at once.
    bool straight_in = false;
    // The time the call may last, from its logon: a minute before the
    // end the caller is warned, then the call ends.  0 = no limit.
    int seconds_left = 0;
    // The caller's terminal shows 7-bit ASCII only: CP437 graphics become
    // look-alikes (XLT_ASCII).
    bool ascii = false;
    // The place the way in held for the connection (SSH's until its
    // shell): the call holds it on until logon.  Null: the call takes one.
    std::shared_ptr<Admission::Place> place;
    // The caller's address is a trusted one (an RLogin peer's, the door's
    // own machine): known to the admission whatever it has seen.
    bool trusted = false;
    // Counted per address among the calls not yet logged on (not the
    // door's, whose callers all share one machine).
    bool count_address = true;
  };

  // Gives the session its place among the calls not yet logged on
  // (before begin()).
  void set_place(std::shared_ptr<Admission::Place> place) { place_ = std::move(place); }

  // Starts the transport, probes the terminal, greets and asks for the
  // user-id -- or, as start says, logs the vouched-for account on or
  // begins a registration.
  void begin(CallStart start);
  void begin();

  // The channel's output (module or host) to the transport.  Returns
  // true if bytes were handed to the transport, whose on_flushed then
  // follows.  Output that adapts to nothing on the wire (a tune removed,
  // a byte held back) is reported drained on a later turn of the loop
  // when no on_flushed is due.
  bool pump();

  // The module let the caller go (HostSystem::on_leave).
  void left_module();
  // The host hung the channel up on its own (HostSystem::on_hangup).
  void hung_up_by_host();
  // The system shuts down: the caller is told, hung up through the
  // modules, and the line closed once the notice has left.
  void shut_down();
  // The call's place among those not yet logged on was taken back: a
  // newcomer took it, the host is pressed and the call typed nothing in
  // time, or the host stops.
  void evicted(Eviction why);

  // The channel, once logged on; -1 before.
  int chan() const { return chan_; }
  // The event loop the call runs on.
  boost::asio::io_context &io() const { return io_; }
  bool logged_on() const { return logged_on_; }
  const std::string &userid() const { return userid_; }
  // The caller's address, as the limits count it (limits.h).
  const std::string &address_key() const { return address_key_; }
  // The loop's number (io_loops.h), for the loops' counts of calls.
  size_t loop_number() const { return loop_number_; }
  void set_loop_number(size_t n) { loop_number_ = n; }
  // The raw socket's descriptor for a fatal stop's last words, or -1.
  int raw_fd() const { return raw_fd_; }

  // Watching (spectators.h), once logged on: whether the caller lets
  // others watch (the sysop always may), a new watcher on an open
  // transport (false when the call cannot take one: not logged on, or
  // full), and the watchers now.
  // watchable(), watchers() and the screen's size may be read from any
  // thread; add_watcher() is called on the session's loop, the watcher's
  // transport living on loop.
  bool watchable() const { return watchable_.load(std::memory_order_relaxed); }
  bool add_watcher(std::shared_ptr<net::Transport> transport, boost::asio::any_io_executor loop,
                   term::Charset charset, std::shared_ptr<void> keep = nullptr);
  size_t watchers() const;
  // The size of the caller's screen as the watchers get it (0 before logon).
  int screen_cols() const;
  int screen_rows() const;

  // net::TransportHandler
  void on_read(std::string_view bytes) override;
  void on_terminal_report() override;
  void on_flushed() override;
  void on_broken(const std::string &why) override;
  void on_closed(const std::string &why) override;

  // CallInput::Sink
  CallInput::Route route() override;
  void echo(std::string_view bytes) override;
  void line(std::string text) override;
  void key(unsigned char c) override;

 private:
  enum class Stage {
    kProbe,        // the terminal is being probed
    kUserid,       // "User-ID: "
    kPassword,     // "Password: "
    kWaiting,      // a password check, a hash or a pause is under way
    kNewUserid,    // registration: the user-id
    kNewPassword,  // registration: the password
    kNewAgain,     // registration: the password again
    kNewColor,     // registration: colour or not
    kTerminal,     // the terminal prompt after login
    kMenu,         // the host's menu of modules (more than one module)
    kReplayPick,   // which of the top ten's games to replay (from the terminal prompt)
    kReplaying,    // a game replayed to the caller; Enter stops it
    kInModule,     // everything goes to the module
    kLeaving,      // goodbye said; the line closes when it has left
    kGone,         // closed
  };

  // The host's prompts, one row a stage that asks the caller something
  // (login.cc): the prompt, whether the answer is echoed, its longest
  // length, and what takes the line typed there.
  struct Prompt {
    Stage stage;
    const char *text;          // null: the terminal dialog's prompt
    bool echo;
    size_t maxlen;
    void (Session::*take)(std::string line);
  };
  static const Prompt kPrompts[];

  void arm_login_timer();
  void ask_probe();
  void probe_done();
  void greet();
  void log_on_vouched();       // the account start_ names, with no prompt
  // Whether the user-id is claimed for this host (SessionHost::claim_userid);
  // if not, the caller is told and asked again, or hung up.
  bool claimed(const std::string &userid);
  void say(std::string_view text);  // the host's own text to the caller (btuown counts it)
  void finish_output();
  // Reports the drain of output that left nothing on the wire, on a later
  // turn of the loop (never inside the call that queued it).
  void drain_soon();
  void drain_now();
  // After a key the interceptor took and that left the output empty: the
  // interceptor's drain call, on a later turn of the loop.
  void key_drain_soon();
  void key_drain_now();
  // Runs then on a later turn of the loop, once however often asked
  // meanwhile (posted says it is on the loop).
  void post_once(bool Session::*posted, void (Session::*then)());
  void arm_key_timer();
  void key_timeout();
  void resume_input();
  // The stage's prompt, after lead; the caller's next line is taken by
  // its row's handler (take_line).
  void ask(Stage stage, std::string_view lead = {});
  void ask_userid(bool blank_line);
  void take_line(std::string line);
  void on_userid(std::string line);
  void on_password(std::string line);
  void password_tried(bool ok, const accounts::StoredAccount &acc);
  void on_new_userid(std::string line);
  void refuse_new_userid(const std::string &why);
  void on_new_password(std::string line);
  void on_new_again(std::string line);
  void on_new_color(std::string line);
  void account_hashed(std::optional<std::string> hash);
  void log_on(const accounts::StoredAccount &acc);
  // How far the call has come, for its place among those not yet logged on.
  void advance(Progress p) {
    if (place_) place_->progress(p);
  }
  void show_menu();
  void on_menu(std::string line);
  void enter(size_t index);
  void show_terminal();
  void on_terminal(std::string line);
  void go_on();
  // R at the terminal prompt: the top ten's games to replay, one played
  // to the caller at the pace of their line (terminal.cc).
  void offer_replays();
  void on_replay_pick(std::string line);
  void on_replay_key(std::string line);
  void replay_over(std::string_view notice);
  void play_replay(replay::RecordingRead game);
  // Runs the call with s; on a known terminal, its charset and form of
  // tunes stand whatever s says (the caller may still turn tunes off).
  void apply_terminal(const term::TermSettings &s);
  void window_changed();
  void arm_idle_timer();
  void idle_check();
  void arm_time_left();
  void hang_up(std::string_view notice, std::string reason = "");
  void end(const std::string &why);
  void cancel_timers();         // every timer of the call stopped
  static std::string trimmed(const std::string &s);

  SessionHost &host_;
  boost::asio::io_context &io_;
  std::shared_ptr<net::Transport> transport_;
  int chan_ = -1;
  std::shared_ptr<Admission::Place> place_;  // until logon
  size_t loop_number_ = 0;
  int raw_fd_ = -1;
  std::string unsent_;           // before logon: what the host said, not yet pumped
  boost::asio::steady_timer probe_timer_;  // the probe's bound
  boost::asio::steady_timer nego_timer_;   // the wait for the terminal report to settle
  boost::asio::steady_timer key_timer_;    // a lone ESC's deadline
  boost::asio::steady_timer login_timer_;  // the login deadline
  boost::asio::steady_timer idle_timer_;   // the idle limit, once logged on
  boost::asio::steady_timer time_timer_;   // the time the way in gave the call

  CallInput input_{*this};
  std::string address_key_;      // the caller's address, as the limits count it
  bool probe_asked_ = false;     // the questions are out
  bool asked_size_ = false;      // they include the corner report
  TimePoint connected_at_;
  TimePoint last_input_;         // the caller's last byte
  bool idle_warned_ = false;     // the idle warning is out
  long probe_ms_ = 0;            // how long the probe took
  term::ProbeResult probed_;     // what the probe found
  term::TermProfile profile_;    // the account's choices
  term::TermSettings term_;      // what the call runs with
  std::optional<term::ProfileDialog> dialog_;  // the terminal prompt, while shown
  term::OutputAdapter out_;
  LineEnds lineends_;          // lone CRs made CR LF outside full-screen play
  // The screen's copy and its watchers, made at logon; set once, before
  // logged_on_ is, and kept until the session goes.
  std::shared_ptr<Spectators> spectators_;
  std::atomic<Spectators *> watched_{nullptr};  // spectators_, for other threads
  std::atomic<bool> watchable_{true};           // profile_.watch, for other threads
  std::shared_ptr<replay::Recorder> recorder_;  // the caller's games, made at logon; null: none
  std::vector<ReplayChoice> replay_choices_;     // offered at kReplayPick
  std::shared_ptr<replay::LinePlayer> replay_;   // playing at kReplaying
  uint64_t replay_asked_ = 0;                    // the game fetched from another host is for this ask

  Stage stage_ = Stage::kUserid;
  int tries_ = 0;              // wrong passwords so far
  int new_tries_ = 0;          // user-ids refused at the new user-id prompt
  std::string userid_;         // as typed, then as stored
  bool userid_too_long_ = false;  // the user-id was typed past its limit
  std::string reason_;         // why the host ended the call, for the audit
  std::string secret_;         // registration: the first password, wiped after use
  bool color_ = true;          // the colour wish: chosen at registration, then the account's
  int own_xltmod_ = 0;         // the caller's own output translation (XLT_*), set at logon
  // Set once userid_ is final; read from other threads (userid_online).
  std::atomic<bool> logged_on_{false};
  uint64_t written_mark_ = 0;  // channel bytes handed to the connection (or adapted away)
  uint64_t reported_mark_ = 0; // channel bytes reported drained
  bool drain_posted_ = false;  // a drain_soon() check is on the loop
  bool key_drain_posted_ = false;  // a key_drain_soon() call is on the loop
  CallStart start_;             // how the call began
  int told_cols_ = 0, told_rows_ = 0;  // the window size the transport last reported
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SESSION_H
