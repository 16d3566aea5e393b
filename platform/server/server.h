// server.h -- pilohost serve: the host's event loops and everything on them.
//
// The Server prepares the data folder, opens the account database, loads
// the modules and calls their start-up routines (in the data folder, on
// the main thread), then listens for callers (server.cc).  Its work is
// kept by concern:
//   server.cc    start-up and run();
//   calls.cc     who comes in and who is on: the admission of every call
//                (call/admission.h), the calls not yet logged on, which
//                hold no channel, and the channels' table, the known
//                logons, the caps on new accounts, watchers' routing;
//   wakeups.cc   each loop's wake-ups for its channels and the delivery
//                of the modules' statuses, and the real-time kicks;
//   stopping.cc  the clean shutdown and the fatal stop.
// Connections are spread over the connection loops (io_loops.h): each
// call -- its Session and its transport, with the protocol's coding and
// the output adapters -- lives on the loop it was accepted onto.  The
// main loop takes every connection of every way in, through one Listener
// each (ways/listener.h); it runs the real-time kicks, the admission's
// sweep, the signals (a signalfd) and the shutdown.
//
// Threads and locks: docs/host.md, Threads, is the one table of which
// thread touches what under which lock.  In short: every call into
// HostSystem (every module routine the host calls) and every touch of the
// channels' table is made under the entry lock (HostLock, hostsys.h); the
// calls not yet logged on are kept under calls_mu_, the admission's
// places under its own mutex, so a crowd at the door never waits on the
// entry lock.  Construct and run on the main thread; the SessionHost and
// WebHost calls may come from any loop's thread.
#ifndef PILO_PLATFORM_SERVER_SERVER_H
#define PILO_PLATFORM_SERVER_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/store/store.h"
#include "platform/server/call/admission.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/ops/data_folder.h"
#include "platform/server/call/limits.h"
#include "platform/server/module_loader.h"
#include "platform/server/replay/recording_store.h"
#include "platform/server/ways/door_server.h"
#include "platform/server/io_loops.h"
#include "platform/server/call/known_logons.h"
#include "platform/server/ways/listener.h"
#include "platform/server/ways/proxy_gate.h"
#include "platform/server/ways/rlogin_server.h"
#include "platform/server/call/session.h"
#include "platform/server/ops/settings.h"
#include "platform/server/ways/ssh_server.h"
#include "platform/server/web/web_server.h"

namespace pilo::server {

// Exit codes of pilohost.
inline constexpr int kExitOk = 0;        // a clean shutdown
inline constexpr int kExitUsage = 1;     // bad options or config file
inline constexpr int kExitStartup = 2;   // the host could not start (folder, module, port)
inline constexpr int kExitFatal = 3;     // a fatal stop while running

class Server : public SessionHost, public WebHost {
 public:
  explicit Server(Settings settings);
  ~Server() override;

  // Starts and serves until shut down; returns the exit code.
  int run();

  // SessionHost
  const Settings &settings() const override { return settings_; }
  accounts::AccountStore &accounts() override { return store_->accounts(); }
  const std::vector<ModuleChoice> &modules() const override { return choices_; }
  void run_check(const std::string &address_key, int priority, std::function<void()> work,
                 std::function<void()> done) override;
  LoginGuard &login_guard() override { return guard_; }
  const char *no_account_why(const std::string &address_key) override;
  void account_made(const std::string &address_key) override;
  Admission &admission() override { return *admission_; }
  bool known_address(const std::string &address_key) override;
  bool known_logon(const std::string &address_key, const std::string &userid) override;
  int seat_logged_on(const std::shared_ptr<Session> &call) override;
  void logged_on_from(const std::string &address_key, const std::string &userid) override;
  bool userid_online(std::string_view userid) const override;
  const char *claim_userid(const std::string &userid) override;
  const char *store_trouble() override;
  void statuses_may_be_due(int chan) override;
  void session_ended(Session &call) override;
  void audit(const std::string &title, const std::string &detail) override;
  std::shared_ptr<replay::Recorder> recorder_for(boost::asio::any_io_executor loop,
                                                 const std::string &userid, bool hidden) override;
  std::vector<ReplayChoice> replay_choices() override;
  std::optional<replay::RecordingRead> replay_game(const std::string &id) override;
  void fetch_replay_game(const ReplayChoice &choice, boost::asio::any_io_executor loop,
                         std::function<void(std::optional<replay::RecordingRead>)> done) override;

  // WebHost
  void take_web_call(std::shared_ptr<net::Transport> transport) override;
  void take_watcher(const std::string &userid, std::shared_ptr<net::Transport> transport,
                    boost::asio::any_io_executor loop, std::shared_ptr<void> keep) override;
  OnlineNow online() const override;
  std::vector<ScoreEntry> high_scores() const override;
  VersusNow versus() const override;
  const replay::RecordingStore *recordings() const override { return recordings_.get(); }
  bool game_public(const replay::RecordingInfo &game) const override;
  std::string relay_key() const override;
  std::optional<FarGame> far_game(const std::string &id) const override;
  std::vector<replay::RecordingInfo> far_games_of(const std::string &userid) const override;
  std::vector<std::optional<replay::RecordingInfo>> far_games_for(
      const std::vector<ScoreEntry> &entries) const override;

  // Runs fn with the session of the logged-on caller userid (case-blind)
  // on that session's loop, on a later turn; false (and fn never runs)
  // when nobody with that user-id is logged on.  Any thread.
  bool post_to_session(std::string_view userid, std::function<void(Session &)> fn);

 private:
  bool start(std::string *error);
  bool load_modules(std::string *error);
  // The recorded games' store, when recording is on (calls.cc); a folder
  // that cannot be made costs the recordings only, said on the console.
  // With a shared store, also the store's list of every host's
  // recordings, which this host's join.
  void open_recordings();
  void take_call(TcpAccepted accepted);
  using CallRelay = EvictionRelay<Session>;
  // Whether a new call from the address key may come in: null, with its
  // place in start.place (the place its way in handed on, or a new one)
  // and the relay its evictions take; or the notice that turns it away.
  const char *admit_call(const std::string &key, Session::CallStart &start,
                         std::shared_ptr<CallRelay> *relay);
  // The admitted call on the transport: its session, begun on loop as
  // start says.
  void seat(std::shared_ptr<net::Transport> transport, boost::asio::io_context &loop,
            Session::CallStart start, const std::shared_ptr<CallRelay> &relay);
  // A call whose transport is open (the web page's, SSH's, RLogin's, a
  // door's): seated, or told why not and closed.  On the transport's loop.
  void take_transport(std::shared_ptr<net::Transport> transport, Session::CallStart start);
  // Every second: the admission's deadlines under pressure.
  void sweep();
  // A shared store's presence, begun once the ports are open; and what
  // its beat does besides (presence.h's chores).
  bool start_presence(std::string *error);
  void store_chores();
  // This host among those of one store: host-id, or the machine's name
  // and the process id.
  std::string host_name() const;
  // This host's logged-on callers, as the other hosts are told.
  std::vector<store::OnlineCaller> callers_now() const;
  // Every few seconds: the logons noted since, into the account database.
  void save_known_logons();
  void tick_known_logons();
  // A watcher on its open transport for the call of userid: by the sysop
  // (any call, audited) or from the web page (a call whose caller lets
  // others watch).  Otherwise the watcher is told why not and let go.
  // The watcher's transport lives on loop.
  void watch(const std::string &userid, std::shared_ptr<net::Transport> transport,
             boost::asio::any_io_executor loop, bool by_sysop, term::Charset charset,
             std::shared_ptr<void> keep);
  // The session on the channel (entry lock held), or null.
  std::shared_ptr<Session> session_at(int chan) const;
  // Runs fn on s's loop: now when this thread runs it, else posted.
  static void on_loop_of(const std::shared_ptr<Session> &s, std::function<void()> fn);
  // Each loop's calls, wake-ups and status delivery.
  struct LoopCalls;
  // The channel's notify: its loop wakes for it (any thread).
  void notify(LoopCalls &loop, int chan);
  void wake_all(LoopCalls &loop);
  void wake(LoopCalls &loop, int chan);
  size_t loop_index(const boost::asio::io_context &loop) const;
  LoopCalls &loop_calls();
  void deliver_soon(LoopCalls &due);
  void deliver(LoopCalls &due);
  void arm_hold_timer(LoopCalls &due);
  void tick_kicks();
  // Waits on the main loop for SIGINT or SIGTERM (signals_), then shuts down.
  void take_stop_signal();
  void begin_shutdown(const std::string &why);
  // Once every caller is hung up: the modules' shutdown routines.
  void close_modules();
  void finish_if_quiet();
  bool h_valid(int chan) const;
  [[noreturn]] void fatal_stop(const std::string &message);

  Settings settings_;
  IoLoops loops_;                 // destroyed after everything on them
  boost::asio::io_context &io_;   // the main loop
  TcpListener telnet_;
  boost::asio::posix::stream_descriptor signals_;  // signalfd of SIGINT and SIGTERM, once run
  boost::asio::steady_timer kick_timer_;
  boost::asio::steady_timer stop_timer_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer known_timer_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
  size_t worker_count_ = 1;
  std::unique_ptr<HashQueue> checks_;                // password checks on workers_
  LoginGuard guard_;
  EventWindow new_accounts_;                         // accounts made, by address
  CapWindow accounts_in_all_;                        // accounts made, whoever made them
  std::unique_ptr<Admission> admission_;
  std::string files_note_;                           // the pools were cut to the open files allowed
  KnownLogons known_;
  // The calls not yet logged on, which hold no channel (calls_mu_).
  std::mutex calls_mu_;
  std::unordered_map<const Session *, std::shared_ptr<Session>> prelogin_;
  std::atomic<int> logged_on_count_{0};              // sessions holding a channel
  AuditLog audit_;
  std::unique_ptr<DataFolder> folder_;
  std::unique_ptr<store::Store> store_;               // the accounts and, when shared, the rest
  store::Presence *presence_ = nullptr;              // who is on which host; null for one host
  int chores_ = 0;                                   // presence's thread: beats so far
  std::vector<LoadedModule> loaded_;
  std::vector<ModuleChoice> choices_;
  std::vector<std::shared_ptr<Session>> sessions_;  // by channel; null when free (entry lock)
  std::vector<int> free_chans_;                      // the free channels, lowest last (entry lock)
  std::unique_ptr<WebServer> web_;                   // the web page; null when off
  std::unique_ptr<RloginServer> rlogin_;             // the RLogin listener; null when off
  std::unique_ptr<SshServer> ssh_;                   // SSH; null when off
  std::unique_ptr<DoorServer> door_;                 // the door socket
  std::unique_ptr<replay::RecordingStore> recordings_;  // the recorded games; null when off
  std::unique_ptr<ProxyGate> proxy_;                 // trusted balancers' PROXY headers; null for none
  // By channel: the loop whose call has the channel (its wake-ups go there).
  std::unique_ptr<std::atomic<LoopCalls *>[]> chan_loop_;
  std::vector<std::unique_ptr<LoopCalls>> per_loop_;  // by loop number
  std::atomic<bool> stopping_{false};
  bool modules_closed_ = false;                      // main thread: the shutdown routines ran
  bool started_ = false;
  int exit_code_ = kExitOk;

  // Sockets of every caller that takes raw bytes, for a fatal stop from
  // any thread.
  std::mutex fds_mu_;
  std::set<int> fds_;  // guarded by fds_mu_
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SERVER_H
