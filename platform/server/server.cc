// server.cc -- start-up, admission and the calls' tables, the event
// loops, the channels' wake-ups, status delivery, kicks, shutdown and the
// fatal stop.
#include "platform/server/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <random>
#include <thread>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "module/host/hostif.h"
#include "platform/host/core.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/hostsys.h"
#include "platform/net/telnet_transport.h"
#include "platform/server/ways/listener.h"

namespace fs = std::filesystem;

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kKickTick{250};     // how often kicks are looked at
constexpr std::chrono::milliseconds kHoldTick{50};      // re-look at held statuses
constexpr std::chrono::seconds kStopGrace{3};           // longest wait for goodbyes to leave
constexpr std::chrono::seconds kSweepTick{1};           // the admission's deadlines
constexpr std::chrono::seconds kKnownTick{5};           // logons into the account database

constexpr const char *kFatalNotice = "\r\n\r\nThe system has stopped.  Goodbye.\r\n";

Server *g_server = nullptr;  // for the fatal-stop hook

// "1 channel", "256 channels".
std::string counted(int n, const char *thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

size_t loop_count(const Settings &s) {
  return s.io_threads > 0 ? static_cast<size_t>(s.io_threads)
                          : std::max(1u, std::thread::hardware_concurrency());
}

// The admission's pools as the settings give them, within the files the
// host may open (files): each place is a descriptor.  When they do not
// fit beside the channels' and a few dozen of the host's own, every pool
// is cut in the same proportion and *note says so.
Admission::Limits admission_limits(const Settings &s, long files, std::string *note) {
  Admission::Limits l;
  Admission::PoolLimits &calls = l.pools[static_cast<size_t>(Pool::kCalls)];
  calls.places = prelogin_limit(s);
  calls.reserved = s.prelogin_known;
  calls.per_address = s.max_prelogin_per_address;
  calls.pushes = 2;
  // Time for a terminal to be asked and to answer, and for its caller to
  // see the prompt.
  calls.grace = std::chrono::seconds(1);
  calls.pressed_deadline = std::chrono::seconds(s.login_timeout_s) / 4;
  Admission::PoolLimits &http = l.pools[static_cast<size_t>(Pool::kHttp)];
  http.places = s.http_max;
  http.reserved = s.http_max / 4;
  http.per_address = s.http_per_address;
  http.pushes = s.http_per_address;  // a page's load opens several connections
  // A browser sends its request at once; one slower than this is let go
  // first when the web's connections run short.
  http.grace = std::chrono::milliseconds(500);
  http.pressed_deadline = std::chrono::seconds(5);
  Admission::PoolLimits &watch = l.pools[static_cast<size_t>(Pool::kWatchers)];
  watch.places = s.watch_max;
  watch.reserved = s.watch_max / 4;
  watch.per_address = s.http_per_address;
  watch.pushes = 2;
  watch.grace = std::chrono::seconds(1);
  l.push_window = std::chrono::seconds(std::max(60, s.login_timeout_s));
  l.known_for = std::chrono::hours(24) * s.known_days;
  long wanted = 0;
  for (const auto &p : l.pools) wanted += p.places + p.reserved;
  const long room = files - s.max_callers - 64;
  if (files > 0 && wanted > room) {
    const double share = room > 0 ? static_cast<double>(room) / static_cast<double>(wanted) : 0;
    for (auto &p : l.pools) {
      p.places = std::max(1, static_cast<int>(p.places * share));
      p.reserved = static_cast<int>(p.reserved * share);
    }
    *note = std::to_string(files) + " open files allowed: at most " +
            std::to_string(calls.places) + " calls may wait at the login (" +
            std::to_string(calls.reserved) +
            " more from known addresses); raise the limit (ulimit -Hn) for more";
  }
  return l;
}

// The files this process may open, or 0 when that cannot be read.
long open_files_allowed() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<long>(r.rlim_cur);
}

const char *notice_for(Refusal why) {
  return why == Refusal::kAddressFull ? kAddressFullNotice : kPreloginFullNotice;
}

}  // namespace

// One loop's calls, the channels that woke it and those whose statuses
// may be due.  The loop's thread only, except what wake_mu guards.
struct Server::LoopCalls {
  LoopCalls(asio::io_context &loop, size_t number, size_t channels)
      : io(loop), index(number), woken_marked(channels, 0), calls(channels), marked(channels, 0),
        hold_timer(loop) {}
  asio::io_context &io;
  size_t index;                     // the loop's number (io_loops.h)
  // Channels whose notify came (from any thread), woken together by one
  // handler on the loop: a timer pass of the module's that sends to
  // thousands of channels wakes each loop once, not once a channel.
  std::mutex wake_mu;
  std::vector<int> woken;           // wake_mu
  std::vector<char> woken_marked;   // wake_mu; by channel: in woken
  bool wake_posted = false;         // wake_mu

  std::vector<std::weak_ptr<Session>> calls;  // by channel: the loop's call on it
  std::vector<int> chans;           // may be due
  std::vector<char> marked;         // by channel: in chans
  std::set<int> held;               // statuses held back
  bool posted = false;              // a deliver() is on the loop
  bool hold_armed = false;
  asio::steady_timer hold_timer;    // re-looks at the held ones
};

Server::Server(Settings settings)
    : settings_(std::move(settings)),
      loops_(loop_count(settings_), static_cast<size_t>(settings_.loop_calls)),
      io_(loops_.main()),
      telnet_(io_, "telnet", [this](const std::string &t, const std::string &d) { audit_.write(t, d); },
              [this]() -> asio::io_context & { return loops_.next(); }),
      signals_(io_),
      kick_timer_(io_),
      stop_timer_(io_),
      sweep_timer_(io_),
      known_timer_(io_),
      guard_(settings_.fail_limit, std::chrono::minutes(settings_.fail_window_min)),
      new_accounts_(std::chrono::hours(1)),
      accounts_in_all_(std::chrono::hours(1), settings_.new_accounts_in_all_per_hour),
      known_(std::chrono::hours(24) * settings_.known_days) {
  admission_ = std::make_unique<Admission>(
      admission_limits(settings_, open_files_allowed(), &files_note_),
      static_cast<uint32_t>(std::random_device{}()));
  g_server = this;
}

Server::~Server() {
  if (workers_) workers_->join();
  g_server = nullptr;
}

void Server::audit(const std::string &title, const std::string &detail) {
  audit_.write(title, detail);
}

void Server::run_check(const std::string &address_key, int priority, std::function<void()> work,
                       std::function<void()> done) {
  // done comes back to the loop that asked (a session's, SSH's).
  asio::io_context *loop = IoLoops::current();
  if (loop == nullptr) loop = &io_;
  checks_->submit(address_key, priority, std::move(work),
                  [loop, done = std::move(done)]() mutable { asio::post(*loop, std::move(done)); });
}

const char *Server::no_account_why(const std::string &address_key) {
  const auto now = Clock::now();
  if (new_accounts_.count(address_key, now) >= settings_.new_accounts_per_hour)
    return kAddressAccountsNotice;
  if (!accounts_in_all_.allows(now)) return kAllAccountsNotice;
  return nullptr;
}

void Server::account_made(const std::string &address_key) {
  const auto now = Clock::now();
  new_accounts_.note(address_key, now);
  if (accounts_in_all_.note(now))
    audit("NEW ACCOUNTS", std::to_string(accounts_in_all_.limit()) +
                              " accounts made in the last hour: callers make no more until "
                              "fewer were made in the hour before");
}

bool Server::known_address(const std::string &address_key) {
  return admission_->is_known(address_key, std::time(nullptr));
}

bool Server::known_logon(const std::string &address_key, const std::string &userid) {
  return known_.knows(address_key, userid, std::time(nullptr));
}

void Server::logged_on_from(const std::string &address_key, const std::string &userid) {
  const std::time_t now = std::time(nullptr);
  admission_->note_known(address_key, now);
  known_.note(address_key, userid, now);
}

int Server::seat_logged_on(const std::shared_ptr<Session> &call) {
  HostLock lock;
  if (free_chans_.empty()) return -1;
  const int chan = free_chans_.back();
  free_chans_.pop_back();
  sessions_[chan] = call;
  ++logged_on_count_;
  {
    std::lock_guard<std::mutex> calls(calls_mu_);
    prelogin_.erase(call.get());
  }
  // The call is on its own loop: the channel's wake-ups go there.
  LoopCalls &loop = loop_calls();
  loop.calls[chan] = call;
  chan_loop_[chan].store(&loop, std::memory_order_release);
  return chan;
}

namespace {

bool same_userid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool Server::userid_online(std::string_view userid) const {
  HostLock lock;
  for (const auto &s : sessions_)
    if (s && s->logged_on() && same_userid(s->userid(), userid)) return true;
  return false;
}

void Server::take_watcher(const std::string &userid, std::shared_ptr<net::Transport> transport,
                          boost::asio::any_io_executor loop, std::shared_ptr<void> keep) {
  watch(userid, std::move(transport), std::move(loop), false, term::Charset::kUtf8, std::move(keep));
}

void Server::watch(const std::string &userid, std::shared_ptr<net::Transport> transport,
                   boost::asio::any_io_executor loop, bool by_sysop, term::Charset charset,
                   std::shared_ptr<void> keep) {
  // A watcher turned away is told why on its own loop, then let go.
  auto refuse = [transport, loop, userid](const char *why) {
    asio::post(loop, [transport, text = "\r\n" + userid + why + "\r\n"] {
      transport->start({});
      transport->send(text);
      transport->close_after_flush();
    });
  };
  // The call's watchers are the call's: they are joined on its loop.
  const bool found =
      !stopping_ &&
      post_to_session(userid, [this, transport, loop, by_sysop, charset, keep = std::move(keep),
                               refuse](Session &s) mutable {
        if (!s.logged_on()) return refuse(" is not on just now.");
        if (!by_sysop && !s.watchable()) return refuse(" does not let others watch.");
        if (!s.add_watcher(transport, loop, charset, std::move(keep)))
          return refuse(" has as many watchers as a call may have.");
        if (by_sysop)
          audit("WATCHED", "the sysop watches " + audit_field(s.userid()) + " on channel " +
                               std::to_string(s.chan()));
      });
  if (!found) refuse(" is not on just now.");
}

bool Server::post_to_session(std::string_view userid, std::function<void(Session &)> fn) {
  std::shared_ptr<Session> found;
  {
    HostLock lock;
    for (const auto &s : sessions_)
      if (s && s->logged_on() && same_userid(s->userid(), userid)) found = s;
  }
  if (!found) return false;
  asio::post(found->io(), [found, fn = std::move(fn)] { fn(*found); });
  return true;
}

std::shared_ptr<Session> Server::session_at(int chan) const {
  return h_valid(chan) ? sessions_[chan] : nullptr;
}

void Server::on_loop_of(const std::shared_ptr<Session> &s, std::function<void()> fn) {
  if (s->io().get_executor().running_in_this_thread())
    fn();
  else
    asio::post(s->io(), std::move(fn));
}

void Server::fatal_stop(const std::string &message) {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) std::_Exit(kExitFatal);
  std::fprintf(stderr, "pilohost: fatal stop: %s\n", message.c_str());
  std::fflush(stderr);
  audit_.write("FATAL STOP", message);
  {
    std::lock_guard<std::mutex> lock(fds_mu_);
    for (int fd : fds_) {
      ssize_t n = ::send(fd, kFatalNotice, std::strlen(kFatalNotice), MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)n;
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Every change a module made to a data file or an account is already one
  // finished transaction: nothing more needs writing.
  std::_Exit(kExitFatal);
}

bool Server::start(std::string *error) {
  folder_ = DataFolder::prepare(settings_.data, error);
  if (!folder_) return false;
  if (!audit_.open(folder_->path() / "AUDIT.LOG", settings_.audit_kb * 1024ull, error)) return false;

  HostHooks hooks;
  hooks.fatal = [this](const std::string &m) { fatal_stop(m); };
  hooks.audit = [this](const std::string &t, const std::string &d) { audit_.write(t, d); };
  install_hooks(std::move(hooks));

  std::string why;
  accounts_ = accounts::AccountStore::open(folder_->path() / "pilohost.db", &why);
  if (!accounts_) {
    *error = (folder_->path() / "pilohost.db").string() + ": " + why;
    return false;
  }

  // Where callers logged on from lately: known to the admission.
  {
    const int64_t since =
        static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(settings_.known_days) * 86400;
    accounts::StoreResult res;
    std::vector<accounts::KnownLogon> rows = accounts_->known_logons(since, &res);
    if (!res.ok()) audit_.write("ACCOUNTS", res.message);
    known_.load(rows);
    for (const accounts::KnownLogon &k : rows)
      admission_->note_known(k.address, static_cast<std::time_t>(k.last));
  }

  // The port first: a port in use stops the host before any module starts.
  if (!listen_on(telnet_.acceptor(), settings_.address, settings_.port, "", error)) return false;

  if (settings_.http_port != 0) {
    web_ = std::make_unique<WebServer>(io_, settings_, *this,
                                       [this]() -> asio::io_context & { return loops_.next(); });
    if (!web_->listen(error)) return false;
  }
  if (settings_.rlogin_port != 0) {
    rlogin_ = std::make_unique<RloginServer>(
        io_, *this, [this](std::shared_ptr<net::Transport> t, Session::CallStart start) {
          take_transport(std::move(t), std::move(start));
        },
        [this]() -> asio::io_context & { return loops_.next(); });
    if (!rlogin_->listen(error)) return false;
  }
  if (settings_.ssh_port != 0) {
    ssh_ = std::make_unique<SshServer>(
        io_, *this, folder_->path(),
        [this](std::shared_ptr<net::Transport> t, Session::CallStart s) {
          take_transport(std::move(t), std::move(s));
        },
        [this]() -> asio::io_context & { return loops_.next(); });
    if (!ssh_->listen(error)) return false;
  }
  door_ = std::make_unique<DoorServer>(
      io_, *this, folder_->path(),
      [this](std::shared_ptr<net::Transport> t, Session::CallStart s) {
        take_transport(std::move(t), std::move(s));
      },
      [this]() -> asio::io_context & { return loops_.next(); });
  door_->on_watch([this](const std::string &userid, std::shared_ptr<net::Transport> t,
                         asio::any_io_executor loop, bool utf8) {
    watch(userid, std::move(t), std::move(loop), true,
          utf8 ? term::Charset::kUtf8 : term::Charset::kCp437, nullptr);
  });
  if (!door_->listen(error)) return false;

  HostSystem &h = HostSystem::get();
  h.reset(settings_.max_callers, settings_.outbsz);
  h.set_status_hold(std::chrono::milliseconds(settings_.status_hold_ms));
  sessions_.assign(settings_.max_callers, nullptr);
  free_chans_.clear();
  for (int c = settings_.max_callers - 1; c >= 0; --c) free_chans_.push_back(c);
  for (size_t i = 0; i <= loops_.count(); ++i)
    per_loop_.push_back(std::make_unique<LoopCalls>(loops_.loop(i), i, settings_.max_callers));
  chan_loop_ = std::make_unique<std::atomic<LoopCalls *>[]>(settings_.max_callers);
  for (int c = 0; c < settings_.max_callers; ++c) chan_loop_[c].store(per_loop_[0].get());
  for (int c = 0; c < settings_.max_callers; ++c) {
    // From any thread, with no lock of the host's held: the channel is
    // noted for its loop, which is woken unless it is already.
    h.channel(c)->set_notify(
        [this, c] { notify(*chan_loop_[c].load(std::memory_order_acquire), c); });
  }
  // Both come from inside a module's call (entry lock held), on the
  // loop of the channel's call as a rule; a hang-up the host carries out
  // for another loop's call goes there.
  h.on_leave = [this](int chan) {
    if (auto s = session_at(chan)) on_loop_of(s, [s] { s->left_module(); });
  };
  h.on_hangup = [this](int chan) {
    if (auto s = session_at(chan)) on_loop_of(s, [s] { s->hung_up_by_host(); });
  };
  // Password checks: one worker per core unless set, and no more than
  // the memory setting allows for their hashes together.
  size_t workers = settings_.hash_threads > 0
                       ? static_cast<size_t>(settings_.hash_threads)
                       : std::max(1u, std::thread::hardware_concurrency());
  const size_t by_memory = static_cast<size_t>(settings_.hash_memory_mb) /
                           (accounts::kHashMemory >> 20);
  worker_count_ = std::max<size_t>(1, std::min(workers, by_memory));
  workers_ = std::make_unique<asio::thread_pool>(worker_count_);
  checks_ = std::make_unique<HashQueue>(
      worker_count_, [this](std::function<void()> f) { asio::post(*workers_, std::move(f)); },
      [this](std::function<void()> f) { asio::post(io_, std::move(f)); });
  // A hash's memory is mapped for it and given back after: without a
  // fixed threshold the allocator would keep every worker's 19 MiB.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  if (!load_modules(error)) return false;
  started_ = true;
  return true;
}

bool Server::h_valid(int chan) const { return chan >= 0 && chan < static_cast<int>(sessions_.size()); }

bool Server::load_modules(std::string *error) {
  std::vector<fs::path> dirs = settings_.modules;
  if (dirs.empty()) dirs.push_back(default_module_dir());
  for (const fs::path &d : dirs) {
    std::optional<LoadedModule> m = ModuleLoader::load(d, error);
    if (!m) return false;
    if (!folder_->install_missing(m->files, error)) return false;
    loaded_.push_back(*m);
  }
  std::error_code ec;
  fs::current_path(folder_->path(), ec);
  if (ec) {
    *error = folder_->path().string() + ": " + ec.message();
    return false;
  }
  HostSystem &h = HostSystem::get();
  HostLock lock;
  for (const LoadedModule &m : loaded_) {
    h.add_library(m.libname, m.handle);
    int before = nmods;
    usrnum = -1;
    m.init();
    if (nmods == before) {
      *error = m.dir.string() + ": " + "_init__" + m.code + " registered no module";
      return false;
    }
    for (int n = before; n < nmods; ++n)
      choices_.push_back(ModuleChoice{n, h.module_record(n)->descrp});
  }
  return true;
}

void Server::take_stop_signal() {
  signals_.async_wait(asio::posix::descriptor_base::wait_read,
                      [this](const boost::system::error_code &ec) {
                        if (ec) return;
                        signalfd_siginfo info{};
                        const ssize_t n = ::read(signals_.native_handle(), &info, sizeof info);
                        if (n != static_cast<ssize_t>(sizeof info)) return take_stop_signal();
                        begin_shutdown(info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
                      });
}

int Server::run() {
  // SIGINT and SIGTERM are blocked in every thread from main()'s first
  // line on and stay blocked: the kernel keeps each one pending until the
  // main loop reads it from this signalfd, which also sees one that came
  // before it was made.  So one sent while the host starts stops it
  // cleanly once it has started, and none reaches another thread or a
  // handler.  Their action is set to the default, whatever the host was
  // started with (a script's background job starts with SIGINT ignored):
  // whether a blocked signal that is ignored is kept pending or dropped is
  // the system's choice.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const int sfd = ::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sfd < 0) {
    std::fprintf(stderr, "pilohost: signalfd: %s\n", std::strerror(errno));
    return kExitStartup;
  }
  signals_.assign(sfd);
  std::string error;
  if (!start(&error)) {
    std::fprintf(stderr, "pilohost: %s\n", error.c_str());
    return kExitStartup;
  }
  tcp::endpoint ep = telnet_.endpoint();
  std::string modules;
  for (const ModuleChoice &c : choices_) modules += (modules.empty() ? "" : ", ") + c.name;
  std::string web_line;
  if (web_) {
    tcp::endpoint wep = web_->endpoint();
    web_line = std::string(web_->tls() ? "https" : "http") + "://" + wep.address().to_string() +
               ":" + std::to_string(wep.port()) + "/";
    std::printf("pilohost: web page on %s%s\n", web_line.c_str(),
                web_->has_page() ? "" : " (no page: the web folder has no index.html)");
  }
  if (rlogin_) {
    tcp::endpoint rep = rlogin_->endpoint();
    std::printf("pilohost: rlogin on %s:%u (%zu peers)\n", rep.address().to_string().c_str(),
                rep.port(), settings_.rlogin_peers.size());
  }
  if (ssh_) {
    tcp::endpoint sep = ssh_->endpoint();
    std::printf("pilohost: ssh on %s:%u (host key %s)\n", sep.address().to_string().c_str(),
                sep.port(), ssh_->fingerprint().c_str());
  }
  std::printf("pilohost: doors on %s\n", door_->path().c_str());
  if (!files_note_.empty()) std::printf("pilohost: %s\n", files_note_.c_str());
  std::printf("pilohost: serving on %s:%u (data folder %s; modules: %s)\n",
              ep.address().to_string().c_str(), ep.port(), folder_->path().c_str(),
              modules.c_str());
  if (accounts_->count_masters() == 0) {
    // The command as it can be typed: this program by its full path.
    std::error_code pec;
    fs::path self = fs::read_symlink("/proc/self/exe", pec);
    std::printf(
        "pilohost: there is no sysop account yet.  Make one with\n"
        "    %s user add NAME --sysop --data %s\n",
        pec ? "pilohost" : self.c_str(), folder_->path().c_str());
  }
  std::fflush(stdout);
  audit_.write("SYSTEM UP", "serving on " + ep.address().to_string() + ":" +
                                std::to_string(ep.port()) + " with " +
                                counted(settings_.max_callers, "channel") + ", " +
                                counted(static_cast<int>(worker_count_), "password-check worker") +
                                ", " +
                                counted(static_cast<int>(loops_.count()), "connection loop") +
                                (web_ ? "; the web page on " + web_line : std::string()));

  take_stop_signal();
  tick_kicks();
  sweep();
  tick_known_logons();
  telnet_.start([this](TcpAccepted a) { take_call(std::move(a)); });
  if (web_) web_->start();
  if (rlogin_) rlogin_->start();
  if (ssh_) ssh_->start();
  door_->start();
  loops_.start();
  loops_.run_main();
  loops_.stop();
  if (workers_) workers_->join();
  return exit_code_;
}

const char *Server::admit_call(const std::string &key, Session::CallStart &start,
                               std::shared_ptr<CallRelay> *relay) {
  if (stopping_) return kBusyNotice;
  // Every channel taken by a logged-on caller: no use logging in now.
  if (logged_on_count_.load() >= settings_.max_callers) return kBusyNotice;
  // A place taken back comes to the session on its own loop.
  *relay = CallRelay::make([](const std::shared_ptr<Session> &s, Eviction why) {
    asio::post(s->io(), [s, why] { s->evicted(why); });
  });
  Admission::Evict evict = (*relay)->evict();
  if (start.place) {
    start.place->set_evict(evict);
    // Taken back while it was handed on: the call is displaced at once.
    if (!start.place->held()) evict(Eviction::kDisplaced);
    return nullptr;
  }
  Refusal why = Refusal::kNone;
  start.place = admission_->admit(Pool::kCalls, key, start.trusted, std::move(evict), Clock::now(),
                                  &why, start.count_address);
  return start.place ? nullptr : notice_for(why);
}

void Server::seat(std::shared_ptr<net::Transport> transport, asio::io_context &loop,
                  Session::CallStart start, const std::shared_ptr<CallRelay> &relay) {
  auto s = std::make_shared<Session>(*this, loop, std::move(transport));
  s->set_place(std::move(start.place));
  const size_t index = loop_index(loop);
  s->set_loop_number(index);
  if (index > 0) loops_.call_began(index);
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    prelogin_.emplace(s.get(), s);
  }
  if (const int fd = s->raw_fd(); fd >= 0) {
    std::lock_guard<std::mutex> lock(fds_mu_);
    fds_.insert(fd);
  }
  relay->attach(s);
  asio::dispatch(loop, [s, start = std::move(start)]() mutable { s->begin(std::move(start)); });
}

void Server::take_call(TcpAccepted accepted) {
  const std::string key = address_key(accepted.address());
  Session::CallStart start;
  std::shared_ptr<CallRelay> relay;
  if (const char *notice = admit_call(key, start, &relay)) {
    accepted.refuse(notice);  // a word and the close, nothing more spent on it
    return;
  }
  // The socket belongs to its loop from here: the call is made there.
  tcp::socket socket = telnet_.adopt(accepted);
  asio::io_context &loop = static_cast<asio::io_context &>(socket.get_executor().context());
  net::ConnectionOptions opts;
  opts.bps = settings_.bps;
  seat(std::make_shared<net::TelnetTransport>(std::move(socket), opts), loop, std::move(start),
       relay);
}

void Server::take_web_call(std::shared_ptr<net::Transport> transport) {
  take_transport(std::move(transport), {});
}

void Server::take_transport(std::shared_ptr<net::Transport> transport, Session::CallStart start) {
  asio::io_context *loop = IoLoops::current();
  if (loop == nullptr) loop = &io_;
  std::shared_ptr<CallRelay> relay;
  if (const char *notice = admit_call(address_key(transport->address()), start, &relay)) {
    // Turned away in the caller's own terminal: the notice, then the close.
    transport->start({});
    transport->send(notice);
    transport->close_after_flush();
    return;
  }
  seat(std::move(transport), *loop, std::move(start), relay);
}

void Server::sweep() {
  if (stopping_) return;
  admission_->sweep(Clock::now());
  sweep_timer_.expires_after(kSweepTick);
  sweep_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) sweep();
  });
}

void Server::save_known_logons() {
  std::vector<accounts::KnownLogon> batch = known_.take_pending();
  if (batch.empty() || !accounts_) return;
  accounts::StoreResult res =
      accounts_->note_logons(batch, KnownLogons::kPerAccount, KnownLogons::kMost);
  if (!res.ok()) audit_.write("ACCOUNTS", res.message);
}

void Server::tick_known_logons() {
  if (stopping_) return;
  save_known_logons();
  known_timer_.expires_after(kKnownTick);
  known_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) tick_known_logons();
  });
}

OnlineNow Server::online() const {
  OnlineNow now;
  HostSystem &h = HostSystem::get();
  HostLock lock;
  for (int c = 0; c < static_cast<int>(sessions_.size()); ++c) {
    if (!sessions_[c] || !sessions_[c]->logged_on()) continue;
    ++now.on;
    if (!(h.record(c)->flags & CHF_INGAME)) continue;
    const Session &s = *sessions_[c];
    now.playing.push_back(s.userid());
    now.games.push_back({s.watchable(), s.watchers(), s.screen_cols(), s.screen_rows()});
  }
  return now;
}

std::vector<ScoreEntry> Server::high_scores() const {
  {
    // The game's table as its callers see it (entries its file lacks too).
    HostLock lock;
    if (std::optional<std::string> rec = text_variable(kScoreVariable))
      return decode_score_hex(*rec);
  }
  // No game module: what its data file holds, if any.
  return folder_ ? read_high_scores(folder_->path() / kScoreFile) : std::vector<ScoreEntry>{};
}

void Server::notify(LoopCalls &loop, int chan) {
  {
    std::lock_guard<std::mutex> lock(loop.wake_mu);
    if (!loop.woken_marked[chan]) {
      loop.woken_marked[chan] = 1;
      loop.woken.push_back(chan);
    }
    if (loop.wake_posted) return;
    loop.wake_posted = true;
  }
  asio::post(loop.io, [this, &loop] { wake_all(loop); });
}

void Server::wake_all(LoopCalls &loop) {
  std::vector<int> chans;
  {
    std::lock_guard<std::mutex> lock(loop.wake_mu);
    chans.swap(loop.woken);
    for (int c : chans) loop.woken_marked[c] = 0;
    loop.wake_posted = false;
  }
  for (int c : chans) wake(loop, c);
}

void Server::wake(LoopCalls &loop, int chan) {
  std::shared_ptr<Session> s = loop.calls[chan].lock();
  if (!s) {
    LoopCalls *owner = chan_loop_[chan].load(std::memory_order_acquire);
    if (owner != &loop) {
      // The channel has a call on another loop since it was noted here.
      notify(*owner, chan);
      return;
    }
    HostSystem::get().channel(chan)->take_unsent();  // nobody to send it to
    return;
  }
  s->pump();
  statuses_may_be_due(chan);
}

size_t Server::loop_index(const asio::io_context &loop) const {
  for (size_t i = 0; i <= loops_.count(); ++i)
    if (&loops_.loop(i) == &loop) return i;
  return 0;
}

Server::LoopCalls &Server::loop_calls() {
  const int i = IoLoops::current_index();
  return *per_loop_[i < 0 ? 0 : static_cast<size_t>(i)];
}

void Server::statuses_may_be_due(int chan) {
  if (!h_valid(chan)) return;
  // Nothing waiting, nothing to deliver: a status injected later wakes
  // the loop for itself.
  HostSystem &h = HostSystem::get();
  if (h.channel(chan)->statuses_waiting() == 0 && !h.hangups_waiting()) return;
  LoopCalls &due = loop_calls();
  if (!due.marked[chan]) {
    due.marked[chan] = 1;
    due.chans.push_back(chan);
  }
  deliver_soon(due);
}

void Server::deliver_soon(LoopCalls &due) {
  if (due.posted) return;
  due.posted = true;
  asio::post(due.io, [this, &due] { deliver(due); });
}

void Server::deliver(LoopCalls &due) {
  due.posted = false;
  std::vector<int> chans;
  chans.swap(due.chans);
  for (int c : chans) due.marked[c] = 0;
  HostSystem &h = HostSystem::get();
  // Into the modules only when there is something to deliver.
  bool waiting = h.hangups_waiting();
  for (int c : chans) waiting = waiting || h.channel(c)->statuses_waiting() > 0;
  if (waiting) {
    HostLock lock;
    h.deliver_due(chans);
  }
  for (int c : chans) {
    if (auto s = due.calls[c].lock()) s->pump();
    if (h.channel(c)->statuses_waiting() > 0) due.held.insert(c);
  }
  arm_hold_timer(due);
}

void Server::arm_hold_timer(LoopCalls &due) {
  if (due.hold_armed || due.held.empty() || stopping_) return;
  due.hold_armed = true;
  due.hold_timer.expires_after(kHoldTick);
  due.hold_timer.async_wait([this, &due](const boost::system::error_code &ec) {
    due.hold_armed = false;
    if (ec) return;
    std::set<int> held;
    held.swap(due.held);
    for (int c : held) {
      if (!due.marked[c]) {
        due.marked[c] = 1;
        due.chans.push_back(c);
      }
    }
    deliver_soon(due);
  });
}

void Server::tick_kicks() {
  if (stopping_) return;
  {
    HostLock lock;
    HostSystem::get().run_kicks(false);
  }
  kick_timer_.expires_after(kKickTick);
  kick_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) tick_kicks();
  });
}

void Server::session_ended(Session &call) {
  if (const int fd = call.raw_fd(); fd >= 0) {
    std::lock_guard<std::mutex> fl(fds_mu_);
    fds_.erase(fd);
  }
  if (call.loop_number() > 0) loops_.call_ended(call.loop_number());
  std::shared_ptr<Session> s;
  const int chan = call.chan();
  {
    HostLock lock;
    if (h_valid(chan) && sessions_[chan].get() == &call) {
      s = std::move(sessions_[chan]);
      free_chans_.push_back(chan);
      --logged_on_count_;
      loop_calls().calls[chan].reset();
    }
  }
  if (!s) {
    std::lock_guard<std::mutex> lock(calls_mu_);
    auto it = prelogin_.find(&call);
    if (it == prelogin_.end()) return;
    s = std::move(it->second);
    prelogin_.erase(it);
  }
  // The session is in its own call, on its loop: it goes when that call
  // returns.
  asio::post(s->io(), [s] {});
  if (stopping_) asio::post(io_, [this] { finish_if_quiet(); });
}

void Server::begin_shutdown(const std::string &why) {
  if (stopping_) return;
  stopping_ = true;
  audit_.write("SYSTEM DOWN", "shutting down on " + why);
  telnet_.stop();
  if (web_) web_->stop();
  if (rlogin_) rlogin_->stop();
  if (ssh_) ssh_->stop();
  if (door_) door_->stop();
  kick_timer_.cancel();
  stop_timer_.cancel();
  sweep_timer_.cancel();
  known_timer_.cancel();
  save_known_logons();
  // Callers first, each on its own loop, through the modules' hang-up
  // routines; once every one is done, each module's shutdown routine,
  // which closes its files.  Those not yet logged on are told as well;
  // the other connections at the door (web requests, SSH before its
  // shell, handshakes) are let go.
  std::vector<std::shared_ptr<Session>> calls;
  {
    HostLock lock;
    for (auto &s : sessions_)
      if (s) calls.push_back(s);
  }
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    for (auto &[ptr, s] : prelogin_) calls.push_back(s);
  }
  admission_->evict_all();
  auto left = std::make_shared<std::atomic<size_t>>(calls.size() + 1);
  auto one_done = [this, left] {
    if (left->fetch_sub(1) == 1) asio::post(io_, [this] { close_modules(); });
  };
  for (auto &s : calls)
    asio::post(s->io(), [s, one_done] {
      s->shut_down();
      one_done();
    });
  one_done();
}

void Server::close_modules() {
  HostSystem &h = HostSystem::get();
  std::vector<std::shared_ptr<Session>> calls;
  {
    HostLock lock;
    for (int m = 1; m < nmods; ++m) {
      modrec *mod = h.module_record(m);
      if (mod == nullptr || mod->finrou == nullptr) continue;
      usrnum = -1;
      mod->finrou();
    }
    for (auto &s : sessions_)
      if (s) calls.push_back(s);
  }
  modules_closed_ = true;
  for (auto &s : calls) asio::post(s->io(), [s] { s->pump(); });
  stop_timer_.expires_after(kStopGrace);
  stop_timer_.async_wait([this](const boost::system::error_code &e) {
    if (!e) io_.stop();
  });
  finish_if_quiet();
}

void Server::finish_if_quiet() {
  if (!modules_closed_) return;
  {
    HostLock lock;
    for (const auto &s : sessions_)
      if (s) return;
  }
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    if (!prelogin_.empty()) return;
  }
  stop_timer_.cancel();
  asio::post(io_, [this] { io_.stop(); });
}

}  // namespace pilo::server
