// server.cc -- the server's start-up: the data folder, the account
// database, the listeners, the modules and their start-up routines, the
// loops; and run(), which serves until the host stops.  The calls'
// tables and the admission are calls.cc's, the loops' wake-ups and the
// statuses' delivery wakeups.cc's, shutdown and the fatal stop
// stopping.cc's.
#include "platform/server/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "module/host/hostif.h"
#include "platform/accounts/password_hash.h"
#include "platform/host/core.h"
#include "platform/host/hostsys.h"
#include "platform/server/loop_calls.h"

namespace fs = std::filesystem;

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// "1 channel", "256 channels".
std::string counted(int n, const char *thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// One connection loop for each CPU the host may run on, unless set: a
// loop more than the CPUs only waits for one, and for the entry lock
// behind a holder that waits for one.
size_t loop_count(const Settings &s) {
  return s.io_threads > 0 ? static_cast<size_t>(s.io_threads) : IoLoops::usable_cpus();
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

}  // namespace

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
}

Server::~Server() {
  if (workers_) workers_->join();
}

void Server::audit(const std::string &title, const std::string &detail) {
  audit_.write(title, detail);
}

bool Server::start(std::string *error) {
  folder_ = DataFolder::prepare(settings_.data, error);
  if (!folder_) return false;
  if (!audit_.open(folder_->path() / "AUDIT.LOG", settings_.audit_kb * 1024ull, error)) return false;

  HostHooks hooks;
  hooks.fatal = [this](const std::string &m) { fatal_stop(m); };
  hooks.audit = [this](const std::string &t, const std::string &d) { audit_.write(t, d); };
  install_hooks(std::move(hooks));

  store_ = store::Store::open(settings_.store, folder_->path(), error);
  if (!store_) return false;
  if (store_->shared()) {
    // Failed logins counted by every host; the modules' shared data files
    // in the store (set before the modules open them).
    guard_.share(store_->failures());
    store_->on_link([this](const std::string &why) {
      audit_.write("STORE", why.empty() ? "the store answers again"
                                        : "the store is unreachable: " + why);
    });
    set_shared_files(store_->files(settings_.shared_files.empty() ? store::kDefaultSharedFiles
                                                                  : settings_.shared_files));
  }

  // Where callers logged on from lately: known to the admission.
  {
    const int64_t since =
        static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(settings_.known_days) * 86400;
    accounts::StoreResult res;
    std::vector<accounts::KnownLogon> rows = store_->accounts().known_logons(since, &res);
    if (!res.ok()) audit_.write("ACCOUNTS", res.message);
    known_.load(rows);
    for (const accounts::KnownLogon &k : rows)
      admission_->note_known(k.address, static_cast<std::time_t>(k.last));
  }

  // The port first: a port in use stops the host before any module starts.
  if (!listen_on(telnet_.acceptor(), settings_.address, settings_.port, "", error,
                 settings_.reuse_port)) return false;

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
  if (!settings_.proxy_from.empty()) {
    // Telnet, SSH and RLogin take a trusted balancer's PROXY header.
    std::vector<Network> balancers;
    for (const std::string &p : settings_.proxy_from) {
      Network n;
      if (std::string why = parse_network(p, &n); !why.empty()) {
        *error = "proxy-from " + p + ": " + why;
        return false;
      }
      balancers.push_back(n);
    }
    proxy_ = std::make_unique<ProxyGate>(
        io_, std::move(balancers),
        [this](const std::string &t, const std::string &d) { audit_.write(t, d); },
        [this]() -> asio::io_context & { return loops_.next(); });
    telnet_.set_gate(proxy_->gate_for(telnet_));
    if (rlogin_) rlogin_->listener().set_gate(proxy_->gate_for(rlogin_->listener()));
    if (ssh_) ssh_->listener().set_gate(proxy_->gate_for(ssh_->listener()));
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
  // The connection loops take the entry lock; a waiter spins only while
  // each of them may have a CPU of its own (hostsys.h, EntryMutex).
  h.entry_mutex().set_spin(loops_.count() <= IoLoops::usable_cpus());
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
  size_t workers = settings_.hash_threads > 0 ? static_cast<size_t>(settings_.hash_threads)
                                               : IoLoops::usable_cpus();
  const size_t by_memory = static_cast<size_t>(settings_.hash_memory_mb) /
                           (accounts::kHashMemory >> 20);
  worker_count_ = std::max<size_t>(1, std::min(workers, by_memory));
  workers_ = std::make_unique<asio::thread_pool>(worker_count_);
  checks_ = std::make_unique<HashQueue>(
      worker_count_,
      [this](std::function<void()> f) {
        asio::post(*workers_, [this, f = std::move(f)] {
          f();
          // A worker keeps its hash memory while checks wait (a crowd
          // logging on), and gives it back when none does.
          if (checks_->queued() == 0) accounts::release_hash_memory();
        });
      },
      [this](std::function<void()> f) { asio::post(io_, std::move(f)); });
  // A worker's hash memory is mapped for it and given back when it is
  // idle: without a fixed threshold the allocator would keep every
  // worker's 19 MiB.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  if (!load_modules(error)) return false;
  open_recordings();
  if (!start_presence(error)) return false;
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
  if (store_->shared())
    std::printf("pilohost: store %s (host %s)\n", store_->where().c_str(),
                presence_->host_id().c_str());
  std::printf("pilohost: serving on %s:%u (data folder %s; modules: %s)\n",
              ep.address().to_string().c_str(), ep.port(), folder_->path().c_str(),
              modules.c_str());
  if (store_->accounts().count_masters() == 0) {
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
  // This host's row, and its callers', leave the shared store.
  if (presence_) presence_->stop();
  loops_.stop();
  if (recordings_) recordings_->stop();  // what the ended games left, written
  if (workers_) workers_->join();
  return exit_code_;
}

}  // namespace pilo::server
