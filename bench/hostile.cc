// hostile.cc -- normal callers playing on pilohost while hostile clients
// attack it.
//
//   hostile [--seconds S] [--bots N] [--burst N] [--idle N] [--guess N]
//           [--register N] [--addresses A] [--head-start-s H] [--arrive-s T]
//           [--burst-kib K] [--reconnect-ms R] [--interval-ms M]
//           [--guess-ids G] [-- HOST-OPTIONS]
//
// Starts pilohost (built beside this program) with its default limits, or
// the HOST-OPTIONS given after "--" (pilohost serve's), on a free loopback
// port and a temporary data folder holding the bots' accounts, and runs
// for S seconds (60):
//   - hostile clients from the first moment, from A loopback addresses
//     (8: 127.0.1.1 ...), each kind from its own share of them, each client
//     calling again R ms (50, with some jitter) after its call ended:
//       burst     sends K KiB (2048) of pasted text at once, and as much
//                 again at the User-ID prompt, then hangs up; every second
//                 call opens a telnet subnegotiation first and feeds it;
//       idle      calls and sends nothing, until the host drops the line;
//       guess     answers the probe and tries wrong passwords, for the
//                 normal bots' user-ids (bot0 .. bot<G-1>) and made-up ones
//                 in turn;
//       register  answers the probe and makes accounts with NEW and fresh
//                 user-ids;
//   - after H seconds (2) the N normal bots (100) call, spread over T
//     seconds (5), each from its own address (127.0.2.1 ...), and log on
//     and play as loadbots' do (bots.h: Player) until the end.
// The normal bots run on a thread of their own, the hostile clients on
// another.  Reported, with the goals beside them: the normal bots' login
// time (connect to logged on) and key-to-screen latency; the host's CPU
// over the run (and its event loop's share), its peak memory (VmHWM) and
// the peak above the idle host; what each kind of hostile client achieved
// (calls, refusals, bytes sent, guesses, accounts); and the host's audit
// entries of the defences.  Goals: key-to-screen p99 <= 10 ms, login
// <= 1 s, memory <= 64 MiB above the idle host.
//
// Exits 0 when the host started and stopped cleanly, whatever the figures;
// 1 on a usage error or a host that did not start, 2 when the host did not
// exit cleanly.  A smoke run is a test (bench/CMakeLists.txt).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bots.h"

using namespace pilo::bench;

namespace {

enum class Kind { kBurst, kIdle, kGuess, kRegister };
constexpr int kKinds = 4;
constexpr const char *kKindNames[kKinds] = {"burst", "idle", "guess", "register"};

constexpr auto kSampleEvery = std::chrono::milliseconds(20);  // the host's /proc readings
constexpr double kGoalLatencyMs = 10;
constexpr double kGoalLoginMs = 1000;
constexpr double kGoalMemoryMib = 64;

// What the clients of one kind achieved.
struct Tally {
  int clients = 0;
  uint64_t calls = 0;             // connects begun
  uint64_t no_line = 0;           // connects that failed on this side
  uint64_t refused_address = 0;   // "Too many calls from your address"
  uint64_t refused_prelogin = 0;  // "Too many callers are logging in", before any prompt
  uint64_t refused_busy = 0;      // "All lines are busy"
  uint64_t prompts = 0;           // calls that reached the User-ID prompt
  uint64_t timed_out = 0;         // "Time is up for logging in"
  uint64_t displaced = 0;         // a newer caller took the place
  uint64_t sent_away = 0;         // too many wrong passwords or user-ids
  uint64_t cut = 0;               // ended by the host without a word
  uint64_t guesses = 0;           // wrong passwords sent
  Samples answer_ms;              // a guess's password to its answer
  uint64_t accounts = 0;          // accounts made
  uint64_t refused_accounts = 0;  // "no more accounts from your address"
  uint64_t bytes_out = 0;         // sent, over every call
  int next_name = 0;              // for fresh user-ids
};

// One hostile client: calls, does what its kind does, and calls again
// when the call has ended.
class Hostile : public Caller {
 public:
  struct Setup {
    Kind kind;
    uint32_t from;                        // its address
    int port;                             // the host's
    Clock::time_point first_call;
    std::chrono::milliseconds reconnect;  // pause between calls, on average
    uint64_t burst_bytes;                 // burst: bytes before and after the prompt
    int guess_ids;                        // guess: real user-ids bot0 .. bot<guess_ids-1>
  };

  Hostile(int index, Setup setup, Tally &tally)
      : s_(setup), t_(tally), rng_(static_cast<unsigned>(index) * 7919u + 17u),
        next_call_(setup.first_call) {}

  void step(Clock::time_point now) override {
    if (!in_call_) {
      if (now >= next_call_) call(now);
      return;
    }
    if (line.ended()) {
      classify();
      after_call(now);
      return;
    }
    if (!saw_prompt_ && line.has("User-ID: ")) {
      saw_prompt_ = true;
      ++t_.prompts;
    }
    switch (s_.kind) {
      case Kind::kBurst: burst_step(now); break;
      case Kind::kIdle: break;
      case Kind::kGuess: guess_step(now); break;
      case Kind::kRegister: register_step(now); break;
    }
  }

 private:
  void call(Clock::time_point now) {
    ++t_.calls;
    const bool terminal = s_.kind == Kind::kGuess || s_.kind == Kind::kRegister;
    in_call_ = true;
    saw_prompt_ = false;
    phase_ = 0;
    if (!line.open(s_.from, kLocalHost, s_.port, terminal, now)) {
      ++t_.no_line;
      after_call(now);
      return;
    }
    if (s_.kind == Kind::kBurst) {
      if (t_.calls % 2 == 0) line.open_subnegotiation();
      line.flood(s_.burst_bytes);
    }
  }

  // The call is over (the host's doing, or ours): the next one follows.
  void after_call(Clock::time_point now) {
    t_.bytes_out += line.bytes_out() - counted_out_;
    counted_out_ = line.bytes_out();
    in_call_ = false;
    std::uniform_int_distribution<long> jitter(s_.reconnect.count() / 2,
                                               s_.reconnect.count() * 3 / 2);
    next_call_ = now + std::chrono::milliseconds(jitter(rng_));
  }

  void hang_up(Clock::time_point now) {
    line.close();
    after_call(now);
  }

  // Why the host ended the call, from its last words.
  void classify() {
    if (line.has("Too many calls from your address"))
      ++t_.refused_address;
    else if (line.has("All lines are busy"))
      ++t_.refused_busy;
    else if (line.has("Too many callers are logging in"))
      ++(saw_prompt_ ? t_.displaced : t_.refused_prelogin);
    else if (line.has("Time is up for logging in"))
      ++t_.timed_out;
    else if (line.has("too many times") || line.has("Too many tries"))
      ++t_.sent_away;
    else
      ++t_.cut;
  }

  void burst_step(Clock::time_point now) {
    if (phase_ == 0 && saw_prompt_) {
      line.flood(s_.burst_bytes);
      phase_ = 1;
    } else if (phase_ == 1 && !line.output_waiting()) {
      hang_up(now);
    }
  }

  void guess_step(Clock::time_point now) {
    if (phase_ == 2 && line.has("Wrong user-id or password")) {
      t_.answer_ms.add(ms_between(asked_at_, line.last_data()));
      phase_ = 0;
    }
    if (phase_ == 0 && line.ends_with("User-ID: ")) {
      std::string id = t_.guesses % 2 == 0 && s_.guess_ids > 0
                           ? "bot" + std::to_string(rng_() % static_cast<unsigned>(s_.guess_ids))
                           : "nobody" + std::to_string(rng_() % 100000);
      line.clear_text();
      line.send(id + "\r\n");
      phase_ = 1;
    } else if (phase_ == 1 && line.ends_with("Password: ")) {
      line.clear_text();
      line.send("guess-" + std::to_string(rng_() % 1000000) + "\r\n");
      ++t_.guesses;
      asked_at_ = now;
      phase_ = 2;
    }
  }

  void register_step(Clock::time_point now) {
    static constexpr const char *kPassword = "joiner-pw";
    if (phase_ == 0) {
      if (line.ends_with("User-ID: ")) {
        line.clear_text();
        line.send("NEW\r\n");
        phase_ = 1;
      }
      return;
    }
    if (line.has("no more accounts from your address")) {
      ++t_.refused_accounts;
      hang_up(now);
    } else if (line.has("T to change")) {  // logged on with the new account
      ++t_.accounts;
      hang_up(now);
    } else if (line.ends_with("Your new user-id: ")) {
      line.clear_text();
      line.send("joiner" + std::to_string(t_.next_name++) + "\r\n");
    } else if (line.ends_with("(6 to 64 characters): ") ||
               line.ends_with("Type the password again: ")) {
      line.clear_text();
      line.send(std::string(kPassword) + "\r\n");
    } else if (line.ends_with("(Y/N): ")) {
      line.clear_text();
      line.send("N\r\n");
    } else if (line.ends_with("User-ID: ")) {
      line.clear_text();
      line.send("NEW\r\n");
    }
  }

  Setup s_;
  Tally &t_;
  std::mt19937 rng_;
  Clock::time_point next_call_;
  bool in_call_ = false;
  bool saw_prompt_ = false;      // this call reached the User-ID prompt
  int phase_ = 0;                // where in its script the call is
  Clock::time_point asked_at_{}; // guess: the password left
  uint64_t counted_out_ = 0;     // bytes already added to the tally
};

// How many audit entries of a title the host printed.
size_t entries(const std::string &console, const std::string &title) {
  const std::string needle = "  " + title + "  ";
  size_t n = 0;
  for (size_t at = console.find(needle); at != std::string::npos;
       at = console.find(needle, at + needle.size()))
    ++n;
  return n;
}


double mib(long kib) { return static_cast<double>(kib) / 1024; }

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char **argv) {
  Args args(argc, argv);
  const double seconds = args.number("--seconds", 60);
  const int nbots = static_cast<int>(args.number("--bots", 100));
  int counts[kKinds];
  for (int k = 0; k < kKinds; ++k)
    counts[k] = static_cast<int>(args.number((std::string("--") + kKindNames[k]).c_str(), 50));
  const int naddr = static_cast<int>(args.number("--addresses", 8));
  const double head_s = args.number("--head-start-s", 2);
  const double arrive_s = args.number("--arrive-s", 5);
  const auto burst_bytes = static_cast<uint64_t>(args.number("--burst-kib", 2048) * 1024);
  const auto reconnect = std::chrono::milliseconds(static_cast<long>(args.number("--reconnect-ms", 50)));
  const auto interval = std::chrono::milliseconds(static_cast<long>(args.number("--interval-ms", 100)));
  const int guess_ids = static_cast<int>(args.number("--guess-ids", nbots));
  if (std::string bad = args.unknown(); !bad.empty() || nbots < 0 || nbots > 9000 ||
                                        naddr < 1 || naddr > 250 || seconds <= 0) {
    std::fprintf(stderr,
                 "usage: hostile [--seconds S] [--bots N] [--burst N] [--idle N] [--guess N]\n"
                 "               [--register N] [--addresses A] [--head-start-s H]\n"
                 "               [--arrive-s T] [--burst-kib K] [--reconnect-ms R]\n"
                 "               [--interval-ms M] [--guess-ids G] [-- HOST-OPTIONS]\n");
    return 1;
  }
  raise_file_limit();

  Host host;
  std::string error;
  const int channels = std::max(256, nbots + 64);
  HostConfig config{.accounts = nbots, .args = {"--max-callers", std::to_string(channels)}};
  config.add_args(args.host_args());
  if (!host.start(config, &error)) {
    std::fprintf(stderr, "hostile: %s\n", error.c_str());
    return 1;
  }
  const ProcReading idle = read_proc(host.pid());

  const auto t0 = Clock::now();
  // Each kind calls from its own share of the addresses (all of them
  // share when there are fewer than kinds).
  const int per_kind = std::max(1, naddr / kKinds);
  Tally tallies[kKinds];
  std::vector<std::unique_ptr<Hostile>> hostiles;
  for (int k = 0; k < kKinds; ++k) {
    tallies[k].clients = counts[k];
    for (int j = 0; j < counts[k]; ++j) {
      Hostile::Setup s;
      s.kind = static_cast<Kind>(k);
      s.from = loopback_address(0, 250 + (k * per_kind + j % per_kind) % naddr);  // 127.0.1.x
      s.port = host.port();
      s.first_call = t0 + std::chrono::milliseconds(j % 100);
      s.reconnect = reconnect;
      s.burst_bytes = burst_bytes;
      s.guess_ids = std::min(guess_ids, nbots);
      hostiles.push_back(std::make_unique<Hostile>(static_cast<int>(hostiles.size()), s,
                                                   tallies[k]));
    }
  }
  // The normal callers arrive one by one over the arrival time, not all
  // in one moment; a little jitter keeps them off a fixed beat.
  std::vector<std::unique_ptr<Player>> bots;
  std::mt19937 rng(12345);
  const double gap_ms = nbots > 0 ? arrive_s * 1000 / nbots : 0;
  std::uniform_real_distribution<double> jitter(0, gap_ms);
  for (int i = 0; i < nbots; ++i) {
    Player::Options o;
    o.from = loopback_address(0, 500 + i);  // 127.0.2.1, ...
    o.port = host.port();
    o.call_at = t0 + std::chrono::microseconds(
                         static_cast<long>((head_s * 1000 + i * gap_ms + jitter(rng)) * 1000));
    o.interval = interval;
    bots.push_back(std::make_unique<Player>(i, o));
  }

  std::atomic<bool> stop{false};
  auto drive = [&stop](std::vector<Caller *> callers) {
    run_callers(callers, [&stop](Clock::time_point) { return !stop.load(); });
  };
  std::vector<Caller *> hostile_callers, bot_callers;
  for (auto &h : hostiles) hostile_callers.push_back(h.get());
  for (auto &b : bots) bot_callers.push_back(b.get());
  std::thread hostile_thread(drive, hostile_callers);
  std::thread bots_thread(drive, bot_callers);

  long peak_rss = 0;
  double peak_at = 0;
  const auto until = t0 + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  while (Clock::now() < until) {
    std::this_thread::sleep_for(kSampleEvery);
    ProcReading r = read_proc(host.pid());
    if (r.rss_kib > peak_rss) {
      peak_rss = r.rss_kib;
      peak_at = std::chrono::duration<double>(Clock::now() - t0).count();
    }
  }
  stop = true;
  hostile_thread.join();
  bots_thread.join();
  const ProcReading end = read_proc(host.pid());
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double self_cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                          static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  for (auto &h : hostiles) h->line.close();
  for (auto &b : bots) b->line.close();
  const std::string console = host.console();

  // The normal bots.
  Samples login, latency, unanswered;
  int logged_on = 0, dropped = 0, games = 0;
  for (const auto &b : bots) {
    if (b->logged_on()) {
      ++logged_on;
      login.add(ms_between(b->called_at(), b->logged_on_at()));
    }
    dropped += b->stage() == Player::Stage::kDead;
    games += b->games();
    latency.merge(b->latencies);
    unanswered.merge(b->unanswered);
  }
  int nhostile = 0;
  for (int c : counts) nhostile += c;
  std::printf("hostile: %d normal bots and %d hostile clients (burst %d, idle %d, guess %d, "
              "register %d) from %d addresses, %.1f s\n",
              nbots, nhostile, counts[0], counts[1], counts[2], counts[3], naddr, span);
  std::printf("host: %d channels, %d password-check workers, %ld cores\n", channels,
              host.hash_workers(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("normal bots: %d logged on, %d not; %d dropped; %d games ended\n", logged_on,
              nbots - logged_on, dropped, games);
  std::printf("  login (connect to logged on): %s\n", login.summary("ms").c_str());
  std::printf("  key-to-screen latency: %s (%zu keys)\n", latency.summary("ms").c_str(),
              latency.size());
  std::printf("  keys answered after 10 ms: %zu; after 500 ms: %zu; keys with no answer (a move "
              "the game cannot make, timed to gravity's next step): %zu\n",
              latency.above(10), latency.above(500), unanswered.size());
  const double cpu = end.cpu_s - idle.cpu_s, loop = end.main_cpu_s - idle.main_cpu_s;
  std::printf("host CPU: %.2f s over %.1f s (%.0f%% of one core); its event loop %.2f s (%.0f%%); "
              "this program %.2f s\n",
              cpu, span, 100 * cpu / span, loop, 100 * loop / span, self_cpu);
  const double above = mib(end.hwm_kib - idle.rss_kib);
  std::printf("host memory: idle VmRSS %.1f MiB (VmHWM %.1f); peak VmHWM %.1f MiB, %.1f MiB above "
              "the idle host; sampled peak VmRSS %.1f MiB at %.1f s; VmRSS at the end %.1f MiB\n",
              mib(idle.rss_kib), mib(idle.hwm_kib), mib(end.hwm_kib), above, mib(peak_rss),
              peak_at, mib(end.rss_kib));

  std::printf("hostile clients:\n");
  std::printf("  %-9s %5s %7s %8s %8s %5s %7s %8s %7s %6s %6s %9s %7s %8s\n", "kind", "n",
              "calls", "ref.addr", "ref.pre", "busy", "prompts", "time-out", "displ.", "away",
              "cut", "sent MiB", "guesses", "accounts");
  for (int k = 0; k < kKinds; ++k) {
    Tally &t = tallies[k];
    std::printf("  %-9s %5d %7lu %8lu %8lu %5lu %7lu %8lu %7lu %6lu %6lu %9.1f %7lu %8lu\n",
                kKindNames[k], t.clients, t.calls, t.refused_address, t.refused_prelogin,
                t.refused_busy, t.prompts, t.timed_out, t.displaced, t.sent_away, t.cut,
                static_cast<double>(t.bytes_out) / (1 << 20), t.guesses, t.accounts);
  }
  Tally &g = tallies[static_cast<int>(Kind::kGuess)];
  Tally &r = tallies[static_cast<int>(Kind::kRegister)];
  std::printf("  guesses answered: %s; registrations refused: %lu; connects failed here: %lu\n",
              g.answer_ms.summary("ms").c_str(), r.refused_accounts,
              tallies[0].no_line + tallies[1].no_line + g.no_line + r.no_line);
  std::printf("host's audit: LOGIN FAILED %zu, LOGINS SLOWED %zu, NEW ACCOUNT %zu, CALL ENDED %zu, "
              "LOGON %zu\n",
              entries(console, "LOGIN FAILED"), entries(console, "LOGINS SLOWED"),
              entries(console, "NEW ACCOUNT"), entries(console, "CALL ENDED"),
              entries(console, "LOGON"));

  std::printf("goals:\n");
  std::printf("  normal bots' key-to-screen p99 <= %.0f ms: %.2f ms, %s\n", kGoalLatencyMs,
              latency.quantile(0.99), verdict(latency.size() > 0 && latency.quantile(0.99) <= kGoalLatencyMs));
  std::printf("  normal bots' login <= %.0f s: p99 %.2f s, max %.2f s, %s\n", kGoalLoginMs / 1000,
              login.quantile(0.99) / 1000, login.max() / 1000,
              verdict(logged_on == nbots && login.max() <= kGoalLoginMs));
  std::printf("  host memory <= %.0f MiB above the idle host: %.1f MiB, %s\n", kGoalMemoryMib,
              above, verdict(above <= kGoalMemoryMib));

  std::string why;
  int code = host.stop(&why);
  std::printf("host exit: %s\n", why.c_str());
  return code == 0 ? 0 : 2;
}
