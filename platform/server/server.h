// server.h -- pilohost serve: the host's event loops and everything on them.
//
// The Server prepares the data folder, opens the account database, loads
// the modules and calls their start-up routines (in the data folder, on
// the main thread), then listens for callers.  Connections are spread
// over the connection loops (io_loops.h, the io-threads setting): each
// call -- its Session and its transport, with the protocol's coding and
// the output adapters -- lives on the loop its socket was accepted onto.
// The main loop accepts every call -- telnet, SSH, RLogin, door -- and the
// web page's connections onto the connection loops (IoLoops::next; a
// WebSocket call stays on its connection's loop); it runs the real-time
// kicks, the signals and the shutdown.
//
// Every call into HostSystem (every module routine the host calls) and
// every touch of the server's tables (the channels' sessions, the counts
// of calls not yet logged on) is made under the host's entry lock
// (HostLock, hostsys.h).  A module's own thread only queues output and
// statuses on channels; each channel wakes the loop of the call it belongs
// to (Channel::set_notify, through the channel's loop noted at seating),
// which pumps the output to the caller and delivers the statuses that are
// due.  Statuses are delivered by each loop for its own calls.  SIGINT and
// SIGTERM shut the host down cleanly; a fatal stop (catastro) ends every
// call at once and exits with kExitFatal.
//
// Threads: construct and run on one thread, the main one.  The
// SessionHost and WebHost calls may come from any loop's thread.
#ifndef PILO_PLATFORM_SERVER_SERVER_H
#define PILO_PLATFORM_SERVER_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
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
#include "platform/server/audit_log.h"
#include "platform/server/data_folder.h"
#include "platform/server/limits.h"
#include "platform/server/module_loader.h"
#include "platform/server/door_server.h"
#include "platform/server/io_loops.h"
#include "platform/server/rlogin_server.h"
#include "platform/server/session.h"
#include "platform/server/settings.h"
#include "platform/server/ssh_server.h"
#include "platform/server/web_server.h"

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
  accounts::AccountStore &accounts() override { return *accounts_; }
  const std::vector<ModuleChoice> &modules() const override { return choices_; }
  void run_check(const std::string &address_key, std::function<void()> work,
                 std::function<void()> done) override;
  LoginGuard &login_guard() override { return guard_; }
  EventWindow &new_accounts() override { return new_accounts_; }
  void call_logged_on(int chan) override;
  bool userid_online(std::string_view userid) const override;
  void statuses_may_be_due(int chan) override;
  void session_ended(int chan) override;
  void audit(const std::string &title, const std::string &detail) override;

  // WebHost
  void take_web_call(std::shared_ptr<net::Transport> transport) override;
  void take_watcher(const std::string &userid, std::shared_ptr<net::Transport> transport,
                    boost::asio::any_io_executor loop, std::shared_ptr<void> keep) override;
  OnlineNow online() const override;
  std::vector<ScoreEntry> high_scores() const override;

  // Runs fn with the session of the logged-on caller userid (case-blind)
  // on that session's loop, on a later turn; false (and fn never runs)
  // when nobody with that user-id is logged on.  Any thread.
  bool post_to_session(std::string_view userid, std::function<void(Session &)> fn);

 private:
  bool start(std::string *error);
  bool load_modules(std::string *error);
  void accept();
  void take_call(boost::asio::ip::tcp::socket socket);
  void refuse(boost::asio::ip::tcp::socket &socket, const char *notice);
  // Whether a new call from the address key may have a channel: nullptr
  // and the channel in *chan (an older call not yet logged on may have
  // been displaced for it), or the notice that turns it away.
  const char *admit(const std::string &key, int *chan);
  // Gives the channel to the call on the transport, whose loop is loop,
  // and begins it there as start says.  Entry lock held.
  void seat(int chan, std::shared_ptr<net::Transport> transport, boost::asio::io_context &loop,
            Session::CallStart start = {});
  // A call whose transport is open (the web page's, SSH's): a channel, or
  // the notice that turns it away.  On the transport's loop.
  void take_transport(std::shared_ptr<net::Transport> transport, Session::CallStart start);
  // A watcher on its open transport for the call of userid: by the sysop
  // (any call, audited) or from the web page (a call whose caller lets
  // others watch).  Otherwise the watcher is told why not and let go.
  // The watcher's transport lives on loop.
  void watch(const std::string &userid, std::shared_ptr<net::Transport> transport,
             boost::asio::any_io_executor loop, bool by_sysop, term::Charset charset,
             std::shared_ptr<void> keep);
  int oldest_prelogin() const;
  void uncount_prelogin(int chan);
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
  void begin_shutdown(const std::string &why);
  // Once every caller is hung up: the modules' shutdown routines.
  void close_modules();
  void finish_if_quiet();
  bool h_valid(int chan) const;
  [[noreturn]] void fatal_stop(const std::string &message);

  Settings settings_;
  IoLoops loops_;                 // destroyed after everything on them
  boost::asio::io_context &io_;   // the main loop
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer kick_timer_;
  boost::asio::steady_timer stop_timer_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
  size_t worker_count_ = 1;
  std::unique_ptr<HashQueue> checks_;                // password checks on workers_
  LoginGuard guard_;
  EventWindow new_accounts_;                         // accounts made, by address
  // Guarded by the entry lock (HostLock):
  std::vector<char> prelogin_;                       // by channel: counted as not logged on
  std::unordered_map<std::string, int> prelogin_by_address_;
  int prelogin_total_ = 0;
  AuditLog audit_;
  std::unique_ptr<DataFolder> folder_;
  std::unique_ptr<accounts::AccountStore> accounts_;
  std::vector<LoadedModule> loaded_;
  std::vector<ModuleChoice> choices_;
  std::vector<std::shared_ptr<Session>> sessions_;  // by channel; null when free (entry lock)
  std::unique_ptr<WebServer> web_;                   // the web page; null when off
  std::unique_ptr<RloginServer> rlogin_;             // the RLogin listener; null when off
  std::unique_ptr<SshServer> ssh_;                   // SSH; null when off
  std::unique_ptr<DoorServer> door_;                 // the door socket
  // By channel: the loop whose call has the channel (its wake-ups go there).
  std::unique_ptr<std::atomic<LoopCalls *>[]> chan_loop_;
  std::vector<std::unique_ptr<LoopCalls>> per_loop_;  // by loop number
  std::atomic<bool> stopping_{false};
  bool modules_closed_ = false;                      // main thread: the shutdown routines ran
  bool started_ = false;
  int exit_code_ = kExitOk;

  // Sockets of every caller that takes raw bytes, for a fatal stop from
  // any thread; by channel, the socket noted for it (-1: none).
  std::mutex fds_mu_;
  std::set<int> fds_;  // guarded by fds_mu_
  std::vector<int> chan_fd_;  // entry lock
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SERVER_H
