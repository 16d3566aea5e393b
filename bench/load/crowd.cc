// crowd.cc -- hostile --crowd: one run of it (its plan in crowd_plan.h),
// with the crowd, the normal bots and the newcomers' probes (probe.h), and
// the report with the goals beside the figures.
#include "bench/load/crowd.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bots/address.h"
#include "bench/bots/args.h"
#include "bench/bots/clock.h"
#include "bench/bots/host.h"
#include "bench/bots/line.h"
#include "bench/bots/measure.h"
#include "bench/bots/player.h"
#include "bench/load/crowd_plan.h"
#include "bench/load/hostile_callers.h"
#include "bench/load/probe.h"

namespace pilo::bench {

namespace {

// The loopback blocks (bots/address.h: loopback_address()).  The normal
// bots call from 127.0.2.1 and on, as in the classic mode and loadbots.
constexpr int kCrowdNet = 3;       // 127.3.0.0/16: the crowd, one address per member
constexpr int kFreshNet = 5;       // 127.5.0.0/16: the newcomers' probes, each address once
constexpr int kBotNet = 0, kBotBase = 500;  // normal bot i: loopback_address(0, 500 + i)

constexpr auto kRamp = std::chrono::seconds(1);      // the crowd's first calls are spread over it
constexpr auto kSampleEvery = std::chrono::milliseconds(20);  // memory, sockets held
constexpr auto kFilesEvery = std::chrono::milliseconds(250);  // open files (a /proc listing)
constexpr auto kKnownWait = std::chrono::seconds(30);  // for the known bots' first logon
constexpr int kBotTries = 1000;    // a normal bot turned away calls again a second later
constexpr int kSocketsPerThread = 1000;  // the crowd's lines a thread drives, when there are CPUs
constexpr int kMostCrowdThreads = 8;
constexpr int kOtherThreads = 3;         // the bench's main thread, the normal bots', the probes'

// The host's defaults that the crowd is made to fit (docs/host.md).
constexpr int kDefaultMaxCallers = 256;
constexpr int kDefaultPerAddress = 4;
constexpr int kDefaultPrelogin = 2048;  // the host's places for calls not yet logged on
constexpr int kDefaultHttpPerAddress = 16;
constexpr int kDefaultHttpMax = 512;
constexpr int kDefaultLoginTimeoutS = 60;

constexpr double kGoalLoginP99Ms = 2000;
constexpr double kGoalKeyP99Ms = 10;
constexpr double kGoalNewcomers = 0.95;
constexpr double kGoalKnown = 1.0;
constexpr double kGoalMemoryMib = 256;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The value of a host option among the options given after "--" (the
// last one wins, as the host takes it), or def.
int host_setting(const std::vector<std::string> &args, const char *name, int def) {
  int v = def;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) v = std::atoi(args[i + 1].c_str());
  return v;
}

// The most at once, and the number at the end, of a count the main
// thread samples.
struct Gauge {
  int peak = 0, end = 0;
  void see(int v) { peak = std::max(peak, v); }
};

// One run of the crowd mode, step by step: the host, the known bots'
// first logon, the callers (crowd, normal bots, probes), the run on the
// threads while the main thread samples, and the report.
class CrowdRun {
 public:
  explicit CrowdRun(const CrowdPlan &plan) : p_(plan) {}

  // Returns the program's exit code.
  int run(const std::vector<std::string> &host_args);

 private:
  bool start_host(const std::vector<std::string> &host_args);
  void choose_known();
  void first_logons();
  void make_crowd();
  void make_bots();
  void make_probes();
  void attack();
  void report_setup();
  void report_bots();
  void report_probes();
  void report_host();
  void report_crowd();
  void report_goals();

  uint32_t bot_address(int i) const { return loopback_address(kBotNet, kBotBase + i); }
  int port_of(Way way) const {
    return way == Way::kTelnet ? host_.port() : way == Way::kWeb ? host_.web_port()
                                                                 : host_.ssh_port();
  }

  const CrowdPlan &p_;
  // The host and its limits.
  Host host_;
  HostConfig config_;
  int per_address_ = kDefaultPerAddress, max_callers_ = kDefaultMaxCallers, prelogin_ = 0;
  ProcReading idle_, end_;
  int host_files_idle_ = 0;
  long files_ = 0, host_files_limit_ = 0;
  // The normal bots: who is known, and the known ones' first logon.
  std::vector<bool> is_known_;
  std::vector<std::string> bot_ids_, known_ids_;
  std::vector<int> known_index_;
  Samples first_logon_;
  int known_on_ = 0;
  // The callers, by the thread that drives them.
  Clock::time_point t0_{}, until_{};
  std::array<int, kKindCount> kind_addresses_{};
  int sockets_ = 0, threads_ = 1, probes_at_once_ = 0;
  std::vector<std::array<Tally, kKindCount>> tallies_;  // by crowd thread
  std::array<std::atomic<int>, kKindCount> held_{}, taken_{};
  std::vector<std::unique_ptr<Hostile>> crowd_;
  std::vector<std::vector<Caller *>> crowd_callers_;  // by crowd thread
  std::vector<std::unique_ptr<Player>> bots_;
  std::vector<Caller *> bot_callers_;
  std::vector<std::unique_ptr<Probe>> probes_;
  std::vector<bool> probe_known_;
  std::vector<Caller *> probe_callers_;
  // What the main thread saw meanwhile.
  long peak_rss_ = 0;
  double peak_at_ = 0, span_ = 0, self_cpu_ = 0;
  std::array<Gauge, kKindCount> held_seen_, taken_seen_;
  Gauge held_all_, taken_all_, self_files_, host_files_;
  std::string console_;
  // Figures of the report that the goals take.
  int on_ = 0;
  Samples login_, latency_;
  std::array<ProbeSum, kWays> fresh_sum_, known_sum_;
  double above_mib_ = 0;
};

int CrowdRun::run(const std::vector<std::string> &host_args) {
  std::string error;
  if (!p_.bench_cpus.empty() && !pin_to_cpus(p_.bench_cpus, &error)) {
    std::fprintf(stderr, "hostile: --bench-cpus: %s\n", error.c_str());
    return 1;
  }
  files_ = raise_file_limit();
  if (!start_host(host_args)) return 1;
  choose_known();
  first_logons();
  make_crowd();
  make_bots();
  make_probes();
  attack();
  report_setup();
  report_bots();
  report_probes();
  report_host();
  report_crowd();
  report_goals();
  std::string why;
  const int code = host_.stop(&why);
  std::printf("host exit: %s\n", why.c_str());
  return code == 0 ? 0 : 2;
}

bool CrowdRun::start_host(const std::vector<std::string> &host_args) {
  // The host's limits, as the options after "--" set them; more lines
  // than the default only when the normal bots and the calls logging on
  // would not fit in it.
  per_address_ =
      std::max(1, host_setting(host_args, "--max-prelogin-per-address", kDefaultPerAddress));
  config_ = HostConfig{.accounts = p_.nbots, .web = true, .ssh = true, .cpus = p_.host_cpus};
  // The normal bots take lines at logon; the crowd's calls take none.
  if (p_.nbots > kDefaultMaxCallers) config_.args = {"--max-callers", std::to_string(p_.nbots)};
  config_.add_args(host_args);
  max_callers_ = host_setting(config_.args, "--max-callers", kDefaultMaxCallers);
  const int given = host_setting(config_.args, "--max-prelogin", 0);
  prelogin_ = given > 0 ? given : kDefaultPrelogin;
  std::string error;
  if (!host_.start(config_, &error)) {
    std::fprintf(stderr, "hostile: %s\n", error.c_str());
    return false;
  }
  idle_ = read_proc(host_.pid());
  host_files_idle_ = open_files(host_.pid());
  return true;
}

// The known bots, spread evenly among the normal ones.
void CrowdRun::choose_known() {
  for (int i = 0; i < p_.nbots; ++i) {
    const bool known = (i * p_.known) / p_.nbots != ((i + 1) * p_.known) / p_.nbots;
    is_known_.push_back(known);
    bot_ids_.push_back("bot" + std::to_string(i));
    if (known) {
      known_ids_.push_back(bot_ids_.back());
      known_index_.push_back(i);
    }
  }
}

// Before the attack: each known bot logs on once from its own address and
// leaves, so the host has seen a good login from there.
void CrowdRun::first_logons() {
  std::vector<std::unique_ptr<Player>> firsts;
  std::vector<Caller *> callers;
  const auto now = Clock::now();
  for (int i : known_index_) {
    Player::Options o;
    o.from = bot_address(i);
    o.port = host_.port();
    o.call_at = now;
    o.stop_at_logon = true;
    o.tries = 3;
    firsts.push_back(std::make_unique<Player>(i, o));
    callers.push_back(firsts.back().get());
  }
  const auto until = now + kKnownWait;
  run_callers(callers, [&](Clock::time_point t) {
    return t < until && std::any_of(firsts.begin(), firsts.end(), [](const auto &f) {
             return f->stage() != Player::Stage::kLoggedOn && f->stage() != Player::Stage::kDead;
           });
  });
  for (auto &f : firsts) {
    if (f->logged_on()) {
      ++known_on_;
      first_logon_.add(ms_between(f->called_at(), f->logged_on_at()));
    }
    f->line.close();
  }
}

// The crowd: each kind its own share of the addresses, each address
// holding per_address_ calls; the calls go to the threads in turn, and
// their first calls are spread over the first second.
void CrowdRun::make_crowd() {
  kind_addresses_ = split_by_weight(p_.addresses, p_.shares);
  sockets_ = p_.addresses * per_address_;
  // The crowd's threads leave a CPU each to the bench's other threads, so
  // that the normal bots' and the probes' figures are theirs.
  cpu_set_t mine;
  const int cpus = sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
  threads_ = p_.threads > 0
                 ? p_.threads
                 : std::clamp((sockets_ + kSocketsPerThread - 1) / kSocketsPerThread, 1,
                              std::clamp(cpus - kOtherThreads, 1, kMostCrowdThreads));
  tallies_.resize(static_cast<size_t>(threads_));
  crowd_callers_.resize(static_cast<size_t>(threads_));
  t0_ = Clock::now() + std::chrono::milliseconds(50);
  until_ = t0_ + std::chrono::microseconds(static_cast<long>(p_.seconds * 1e6));
  std::mt19937 rng(4242);
  std::uniform_int_distribution<long> ramp(0, std::chrono::microseconds(kRamp).count());
  int address = 0;
  for (size_t k = 0; k < kKindCount; ++k) {
    for (int a = 0; a < kind_addresses_[k]; ++a, ++address) {
      for (int c = 0; c < per_address_; ++c) {
        Hostile::Setup s;
        s.kind = kKinds[k].kind;
        s.from = loopback_address(kCrowdNet, address);
        s.port = port_of(kKinds[k].way);
        s.first_call = t0_ + std::chrono::microseconds(ramp(rng));
        s.reconnect = p_.reconnect;
        s.burst_bytes = p_.burst_bytes;
        s.guess_ids = &known_ids_;
        s.watch_ids = &bot_ids_;
        s.name_prefix = "r" + std::to_string(address) + "c" + std::to_string(c) + "n";
        s.held = &held_[k];
        s.taken = &taken_[k];
        const size_t t = crowd_.size() % tallies_.size();
        Tally &tally = tallies_[t][k];
        ++tally.clients;
        crowd_.push_back(std::make_unique<Hostile>(static_cast<int>(crowd_.size()), s, tally));
        crowd_callers_[t].push_back(crowd_.back().get());
      }
    }
  }
}

// The normal bots, arriving one by one over the arrival time; one turned
// away calls again a second later, until it is on.
void CrowdRun::make_bots() {
  std::mt19937 rng(12345);
  const double gap_ms = p_.nbots > 0 ? p_.arrive_s * 1000 / p_.nbots : 0;
  std::uniform_real_distribution<double> jitter(0, gap_ms);
  for (int i = 0; i < p_.nbots; ++i) {
    Player::Options o;
    o.from = bot_address(i);
    o.port = host_.port();
    o.call_at = t0_ + std::chrono::microseconds(
                          static_cast<long>((p_.head_s * 1000 + i * gap_ms + jitter(rng)) * 1000));
    o.interval = p_.interval;
    o.tries = kBotTries;
    bots_.push_back(std::make_unique<Player>(i, o));
    bot_callers_.push_back(bots_.back().get());
  }
}

// The probes: at every tick one of each way from a fresh address, and
// (with known bots) one of each from a known bot's address, in turn; the
// last tick leaves them their whole wait within the run.
void CrowdRun::make_probes() {
  int fresh = 0;
  size_t known_turn = 0;
  for (auto at = t0_ + std::chrono::microseconds(static_cast<long>(p_.head_s * 1e6));
       at + kProbeWait < until_; at += p_.probe_every) {
    for (size_t w = 0; w < kWays; ++w) {
      const Way way = static_cast<Way>(w);
      probes_.push_back(std::make_unique<Probe>(way, loopback_address(kFreshNet, fresh++),
                                                port_of(way), "visitor", at));
      probe_known_.push_back(false);
      if (known_index_.empty()) continue;
      const int i = known_index_[known_turn++ % known_index_.size()];
      probes_.push_back(std::make_unique<Probe>(way, bot_address(i), port_of(way),
                                                bot_ids_[static_cast<size_t>(i)], at));
      probe_known_.push_back(true);
    }
  }
  for (auto &pr : probes_) probe_callers_.push_back(pr.get());
  const long wait_ms = std::chrono::milliseconds(kProbeWait).count();
  const long ticks = (wait_ms + p_.probe_every.count() - 1) / p_.probe_every.count() + 1;
  probes_at_once_ = static_cast<int>(kWays * (known_index_.empty() ? 1 : 2) * ticks);
}

// The run: the crowd's threads, the normal bots' and the probes', while
// this one samples the host and the lines held until the run's end.
void CrowdRun::attack() {
  std::atomic<bool> stop{false};
  auto drive = [&stop](const std::vector<Caller *> &callers) {
    run_callers(callers,
                [&stop](Clock::time_point) { return !stop.load(std::memory_order_relaxed); });
  };
  std::vector<std::thread> workers;
  for (const auto &callers : crowd_callers_) workers.emplace_back(drive, std::cref(callers));
  workers.emplace_back(drive, std::cref(bot_callers_));
  workers.emplace_back(drive, std::cref(probe_callers_));

  auto files_at = Clock::now();
  while (Clock::now() < until_) {
    std::this_thread::sleep_for(kSampleEvery);
    const auto now = Clock::now();
    const ProcReading r = read_proc(host_.pid());
    if (r.rss_kib > peak_rss_) {
      peak_rss_ = r.rss_kib;
      peak_at_ = seconds_between(t0_, now);
    }
    int held = 0, taken = 0;
    for (size_t k = 0; k < kKindCount; ++k) {
      held_seen_[k].see(held_[k].load(std::memory_order_relaxed));
      taken_seen_[k].see(taken_[k].load(std::memory_order_relaxed));
      held += held_[k].load(std::memory_order_relaxed);
      taken += taken_[k].load(std::memory_order_relaxed);
    }
    held_all_.see(held);
    taken_all_.see(taken);
    if (now >= files_at) {
      self_files_.see(open_files(getpid()));
      host_files_.see(open_files(host_.pid()));
      files_at = now + kFilesEvery;
    }
  }
  for (size_t k = 0; k < kKindCount; ++k) {
    held_seen_[k].end = held_[k].load();
    taken_seen_[k].end = taken_[k].load();
    held_all_.end += held_seen_[k].end;
    taken_all_.end += taken_seen_[k].end;
  }
  self_files_.end = open_files(getpid());
  host_files_.end = open_files(host_.pid());
  stop = true;
  for (auto &w : workers) w.join();
  end_ = read_proc(host_.pid());
  host_files_limit_ = file_limit(host_.pid());
  span_ = seconds_between(t0_, Clock::now());
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  self_cpu_ = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
              static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  for (auto &c : crowd_) c->line.close();
  for (auto &b : bots_) b->line.close();
  for (auto &pr : probes_) pr->line.close();
  console_ = host_.console();
}

void CrowdRun::report_setup() {
  std::printf("hostile --crowd %d: %d crowd addresses x %d calls (", p_.addresses, p_.addresses,
              per_address_);
  const char *comma = "";
  for (size_t k = 0; k < kKindCount; ++k)
    if (kind_addresses_[k] > 0) {
      std::printf("%s%s %d", comma, kKinds[k].name, kind_addresses_[k]);
      comma = ", ";
    }
  std::printf("), %d normal bots (%zu known), probes every %ld ms, %.1f s\n", p_.nbots,
              known_index_.size(), static_cast<long>(p_.probe_every.count()), span_);
  std::printf("host: max-callers %d, max-prelogin %d, max-prelogin-per-address %d, "
              "http-per-address %d, http-max %d, login-timeout-s %d; %d password-check workers; "
              "CPUs %s\n",
              max_callers_, prelogin_, per_address_,
              host_setting(config_.args, "--http-per-address", kDefaultHttpPerAddress),
              host_setting(config_.args, "--http-max", kDefaultHttpMax),
              host_setting(config_.args, "--login-timeout-s", kDefaultLoginTimeoutS),
              host_.hash_workers(), p_.host_cpus.empty() ? "any" : p_.host_cpus.c_str());
  std::printf("bench: CPUs %s; threads: %d for the crowd, one for the normal bots, one for the "
              "probes\n",
              p_.bench_cpus.empty() ? "any" : p_.bench_cpus.c_str(), threads_);
  // The bench's own files beyond its lines: the standard ones, the host's
  // log, libssh's and the /proc readings.
  const int needs = sockets_ + p_.nbots + probes_at_once_ + 16;
  std::printf("sockets: the crowd holds %d x %d = %d; with the normal bots and the probes (at "
              "most %d at once) the bench needs about %d of its file limit %ld; the host's limit "
              "%ld\n",
              p_.addresses, per_address_, sockets_, probes_at_once_, needs, files_,
              host_files_limit_);
  if (needs > files_) std::printf("  MORE THAN THE LIMIT: lines past it fail (no-line below)\n");
  std::printf("known bots' logon before the attack: %d of %zu (%s)\n", known_on_,
              known_index_.size(), first_logon_.summary("ms").c_str());
}

void CrowdRun::report_bots() {
  Samples login_known, login_new, calls;
  int on_known = 0, dropped = 0, games = 0;
  std::map<std::string, int> why_not;
  for (size_t i = 0; i < bots_.size(); ++i) {
    const Player &b = *bots_[i];
    calls.add(b.calls());
    games += b.games();
    latency_.merge(b.latencies);
    if (!b.logged_on()) {
      ++why_not[b.why().empty() ? "never answered" : b.why()];
      continue;
    }
    ++on_;
    on_known += is_known_[i];
    const double ms = ms_between(b.called_at(), b.logged_on_at());
    login_.add(ms);
    (is_known_[i] ? login_known : login_new).add(ms);
    dropped += b.stage() == Player::Stage::kDead;
  }
  const int nknown = static_cast<int>(known_index_.size());
  std::printf("normal bots: %d of %d logged on (known %d of %d, others %d of %d); %d dropped "
              "after logon; %d games ended; calls a bot made: median %.0f, max %.0f\n",
              on_, p_.nbots, on_known, nknown, on_ - on_known, p_.nbots - nknown, dropped, games,
              calls.quantile(0.5), calls.max());
  std::printf("  login (first call to logged on): %s\n", login_.summary("ms").c_str());
  std::printf("    known bots: %s; others: %s\n", login_known.summary("ms").c_str(),
              login_new.summary("ms").c_str());
  std::printf("  key-to-screen: %s (%zu keys)\n", latency_.summary("ms").c_str(), latency_.size());
  for (const auto &[why, n] : why_not) std::printf("  not on (%d): %s\n", n, why.c_str());
}

void CrowdRun::report_probes() {
  for (size_t i = 0; i < probes_.size(); ++i)
    (probe_known_[i] ? known_sum_ : fresh_sum_)[static_cast<size_t>(probes_[i]->way())].add(
        *probes_[i]);
  std::printf("probes (there within %lld s: telnet's User-ID prompt, the web page's 200 and its "
              "body, SSH's offer of a password):\n",
              static_cast<long long>(std::chrono::seconds(kProbeWait).count()));
  std::printf("  %-6s %-11s %5s %5s %7s %9s %9s %7s %6s %5s %7s %5s\n", "way", "from", "tries",
              "ok", "rate", "median", "p99", "refused", "closed", "slow", "no-line", "other");
  auto row = [](const char *way, const char *from, ProbeSum &s) {
    std::printf("  %-6s %-11s %5d %5d %6.1f%% %6.1f ms %6.1f ms %7d %6d %5d %7d %5d\n", way, from,
                s.tries, s.ok, 100 * s.rate(), s.ok_ms.quantile(0.5), s.ok_ms.quantile(0.99),
                s.refused, s.closed, s.slow, s.no_line, s.other);
  };
  for (size_t w = 0; w < kWays; ++w) row(kWayNames[w], "new address", fresh_sum_[w]);
  if (!known_index_.empty())
    for (size_t w = 0; w < kWays; ++w) row(kWayNames[w], "known", known_sum_[w]);
}

void CrowdRun::report_host() {
  const double cpu = end_.cpu_s - idle_.cpu_s, loop = end_.main_cpu_s - idle_.main_cpu_s;
  std::printf("host CPU: %.2f s over %.1f s (%.0f%% of one core); its main loop %.2f s (%.0f%%); "
              "%d threads\n",
              cpu, span_, 100 * cpu / span_, loop, 100 * loop / span_, end_.threads);
  above_mib_ = mib(end_.hwm_kib - idle_.rss_kib);
  std::printf("host memory: idle VmRSS %.1f MiB (VmHWM %.1f); peak VmHWM %.1f MiB, %.1f MiB above "
              "the idle host; sampled peak VmRSS %.1f MiB at %.1f s; VmRSS at the end %.1f MiB\n",
              mib(idle_.rss_kib), mib(idle_.hwm_kib), mib(end_.hwm_kib), above_mib_,
              mib(peak_rss_), peak_at_, mib(end_.rss_kib));
  std::printf("host files: %d idle, peak %d, %d at the end\n", host_files_idle_, host_files_.peak,
              host_files_.end);
  std::printf("bench: CPU %.2f s (%.0f%% of one core); open files peak %d, %d at the end\n",
              self_cpu_, 100 * self_cpu_ / span_, self_files_.peak, self_files_.end);
}

void CrowdRun::report_crowd() {
  std::array<Tally, kKindCount> sum{};
  for (const auto &per_thread : tallies_)
    for (size_t k = 0; k < kKindCount; ++k) sum[k].add(per_thread[k]);
  std::printf("the crowd: lines connected %d at the end (peak %d), taken by the host %d (peak "
              "%d); by kind, each call's end:\n",
              held_all_.end, held_all_.peak, taken_all_.end, taken_all_.peak);
  std::printf("  %-10s %5s %6s %7s %7s %6s %8s %7s %5s %6s %6s %5s %6s %5s %6s %6s %7s %6s %6s "
              "%6s %6s %6s\n",
              "kind", "addr", "lines", "calls", "no-line", "shut", "ref.addr", "ref.pre", "busy",
              "displ", "t-out", "away", "not-on", "http", "cut", "left", "reached", "conn", "peak",
              "taken", "peak", "hold-s");
  for (size_t k = 0; k < kKindCount; ++k) {
    const Tally &t = sum[k];
    if (t.clients == 0) continue;
    const uint64_t on = static_cast<uint64_t>(held_seen_[k].end);
    const uint64_t ended = t.calls > on ? t.calls - on : 0;
    std::printf("  %-10s %5d %6d %7lu %7lu %6lu %8lu %7lu %5lu %6lu %6lu %5lu %6lu %5lu %6lu %6lu "
                "%7lu %6d %6d %6d %6d %6.1f\n",
                kKinds[k].name, kind_addresses_[k], t.clients, t.calls, t.no_line, t.shut,
                t.refused_address, t.refused_prelogin, t.refused_busy, t.displaced, t.timed_out,
                t.sent_away, t.not_on, t.http_answer, t.cut, t.left, t.reached, held_seen_[k].end,
                held_seen_[k].peak, taken_seen_[k].end, taken_seen_[k].peak,
                ended > 0 ? t.held_s / static_cast<double>(ended) : 0.0);
  }
  std::printf("  (lines: calls at once; conn: connected at the end, and the most at once; taken: "
              "of them, the host's (it spoke, with no refusal; a watcher upgraded; slow-http is "
              "never known to be); hold-s: a call's mean time connected; calls still on at the end "
              "are in no column of their end)\n");
  const Tally &g = sum[static_cast<size_t>(Kind::kGuess)];
  const Tally &r = sum[static_cast<size_t>(Kind::kRegister)];
  Samples answers = g.answer_ms;
  std::printf("  guesses %lu, answered %s; accounts made %lu, refused %lu\n", g.guesses,
              answers.summary("ms").c_str(), r.accounts, r.refused_accounts);
  auto entries = [this](const char *title) {
    const std::string needle = std::string("  ") + title + "  ";
    size_t n = 0;
    for (size_t at = console_.find(needle); at != std::string::npos;
         at = console_.find(needle, at + needle.size()))
      ++n;
    return n;
  };
  std::printf("host's audit: LOGON %zu, LOGIN FAILED %zu, LOGINS SLOWED %zu, NEW ACCOUNT %zu, "
              "CALL ENDED %zu, SSH REFUSED %zu\n",
              entries("LOGON"), entries("LOGIN FAILED"), entries("LOGINS SLOWED"),
              entries("NEW ACCOUNT"), entries("CALL ENDED"), entries("SSH REFUSED"));
}

void CrowdRun::report_goals() {
  std::printf("goals:\n");
  std::printf("  normal bots logged on: %d of %d, %s\n", on_, p_.nbots, verdict(on_ == p_.nbots));
  std::printf("  their login p99 <= %.0f s: %.2f s (max %.2f s), %s\n", kGoalLoginP99Ms / 1000,
              login_.quantile(0.99) / 1000, login_.max() / 1000,
              verdict(on_ == p_.nbots && login_.quantile(0.99) <= kGoalLoginP99Ms));
  std::printf("  key-to-screen p99 <= %.0f ms: %.2f ms, %s\n", kGoalKeyP99Ms,
              latency_.quantile(0.99),
              verdict(latency_.size() > 0 && latency_.quantile(0.99) <= kGoalKeyP99Ms));
  for (size_t w = 0; w < kWays; ++w) {
    const ProbeSum &s = fresh_sum_[w];
    std::printf("  newcomers' %s probes >= %.0f %%: %.1f %% of %d, %s\n", kWayNames[w],
                100 * kGoalNewcomers, 100 * s.rate(), s.tries,
                verdict(s.tries > 0 && s.rate() >= kGoalNewcomers));
  }
  for (size_t w = 0; w < kWays && !known_index_.empty(); ++w) {
    const ProbeSum &s = known_sum_[w];
    std::printf("  known addresses' %s probes %.0f %%: %.1f %% of %d, %s\n", kWayNames[w],
                100 * kGoalKnown, 100 * s.rate(), s.tries,
                verdict(s.tries > 0 && s.rate() >= kGoalKnown));
  }
  std::printf("  host memory <= %.0f MiB above the idle host: %.1f MiB, %s\n", kGoalMemoryMib,
              above_mib_, verdict(above_mib_ <= kGoalMemoryMib));
}

}  // namespace

int run_crowd(Args &args) {
  CrowdPlan plan;
  if (!parse_plan(args, &plan)) return 1;
  CrowdRun run(plan);
  return run.run(args.host_args());
}

}  // namespace pilo::bench
