// hostile.cc -- normal callers playing on pilohost while hostile clients
// attack it: a few busy ones (the classic mode), or a crowd of many
// addresses on every way in (--crowd).
//
//   hostile [--seconds S] [--bots N] [--burst N] [--idle N] [--guess N]
//           [--register N] [--addresses A] [--head-start-s H] [--arrive-s T]
//           [--burst-kib K] [--reconnect-ms R] [--interval-ms M]
//           [--guess-ids G] [--host-cpus LIST] [--bench-cpus LIST]
//           [-- HOST-OPTIONS]
//   hostile --crowd N [--mix KIND=SHARE,...] [--bots B] [--known K]
//           [--seconds S] [--head-start-s H] [--arrive-s T] [--reconnect-ms R]
//           [--interval-ms M] [--probe-every-ms P] [--burst-kib K]
//           [--crowd-threads C] [--host-cpus LIST] [--bench-cpus LIST]
//           [-- HOST-OPTIONS]
//
// Starts pilohost (built beside this program) with its default limits, or
// the HOST-OPTIONS given after "--" (pilohost serve's), on a free loopback
// port and a temporary data folder holding the bots' accounts
// (bot0 ...).  --host-cpus and --bench-cpus keep the host and this
// program on CPUs of their own ("0-5", "6-14"), as taskset does; load
// figures are meant to be measured that way.  The hostile clients are
// bench/load/hostile_callers.h's.
//
// The classic mode runs for S seconds (60):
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
//     and play as loadbots' do (bots/player.h) until the end.
// The normal bots run on a thread of their own, the hostile clients on
// another.  Reported, with the goals beside them: the normal bots' login
// time (connect to logged on) and key-to-screen latency; the host's CPU
// over the run (and its event loop's share), its peak memory (VmHWM) and
// the peak above the idle host; what each kind of hostile client achieved
// (calls, refusals, bytes sent, guesses, accounts); and the host's audit
// entries of the defences.  Goals: key-to-screen p99 <= 10 ms, login
// <= 1 s, memory <= 64 MiB above the idle host.
//
// The crowd mode (bench/load/crowd.cc) runs for S seconds (30) on a host that
// also serves the web page and SSH on free ports:
//   - first, K of the B normal bots (50 of 100, spread among them) log on
//     once from their own addresses and leave: the host has seen a good
//     login from a known bot's address;
//   - the crowd: N addresses of their own (127.3.0.1 and on), each holding
//     as many calls as the host lets one address hold before logon (its
//     max-prelogin-per-address, 4 unless the HOST-OPTIONS say), every
//     call made again R ms (50, +-50 %) after the host cut it; the first
//     calls spread over the first second.  Each kind has its own share of
//     the addresses (--mix, by weights; by default idle 2, mute 2,
//     slow-http 1, ssh-banner 1, watch 1, guess 1, register 1; every kind
//     with a weight gets an address when there are as many), so that no
//     address ever holds more than the limit over all the ways in
//     together: telnet calls that send nothing (idle), telnet calls that
//     answer the negotiation and the probe and type nothing (mute), a
//     request's head on the web port a byte a second (slow-http), the SSH
//     client's banner and nothing more (ssh-banner), watchers of the
//     normal bots on /watch/USERID (watch), wrong passwords for the known
//     bots' user-ids and made-up ones (guess), and NEW with fresh user-ids
//     (register); burst may be mixed in too.  The crowd's lines are driven
//     by C threads with poll loops (one per 1,000 lines, at most 8, and
//     three of the bench's CPUs left to its other threads);
//   - after H seconds (2) all B normal bots call, spread over T seconds
//     (5), from their own addresses (127.0.2.1 ...), each calling again a
//     second after the host turns it away, and log on and play; the known
//     ones come back from the address they logged on from before;
//   - from H seconds on, every P ms (500), a newcomer's probe of each way
//     in, each from an address never used before (127.5.0.1 and on): a
//     telnet call that must reach the User-ID prompt, a request for the
//     web page's / that must get 200 and the whole page, an SSH connection
//     that must get through the key exchange to the host's offer of the
//     password method; each succeeds when it is there within 2 s.  The
//     same three from the known bots' addresses, in turn.
// Reported, with the goals beside them: the normal bots logged on (goal:
// all), their login time from the first call (p99 <= 2 s) and
// key-to-screen latency (p99 <= 10 ms); the probes' success rate per way
// in (newcomers >= 95 %, known addresses 100 %); the host's CPU, memory
// (VmHWM above the idle host's VmRSS, goal <= 256 MiB) and open files;
// the bench's CPU and open files, and the sockets the crowd needs (N
// times the per-address limit, plus the bots and the probes) against the
// file limit, raised here to the hard one; what the crowd achieved, kind
// by kind: calls and how each ended (refused at the door with a notice,
// displaced by a newer caller, timed out, cut, ...) and the lines it held
// at the end and at most.
//
// Exits 0 when the host started and stopped cleanly, whatever the figures;
// 1 on a usage error or a host that did not start, 2 when the host did not
// exit cleanly.  A smoke run of each mode is a test (bench/CMakeLists.txt).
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

#include "bench/bots/address.h"
#include "bench/bots/args.h"
#include "bench/bots/clock.h"
#include "bench/bots/host.h"
#include "bench/bots/line.h"
#include "bench/bots/measure.h"
#include "bench/bots/player.h"
#include "bench/load/crowd.h"
#include "bench/load/hostile_callers.h"

using namespace pilo::bench;

namespace {

// The classic mode's kinds, in the order of its options and its table.
constexpr Kind kClassic[] = {Kind::kBurst, Kind::kIdle, Kind::kGuess, Kind::kRegister};
constexpr int kClassicKinds = static_cast<int>(std::size(kClassic));

constexpr auto kSampleEvery = std::chrono::milliseconds(20);  // the host's /proc readings
constexpr double kGoalLatencyMs = 10;
constexpr double kGoalLoginMs = 1000;
constexpr double kGoalMemoryMib = 64;

// How many audit entries of a title the host printed.
size_t entries(const std::string &console, const std::string &title) {
  const std::string needle = "  " + title + "  ";
  size_t n = 0;
  for (size_t at = console.find(needle); at != std::string::npos;
       at = console.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  Args args(argc, argv);
  if (!args.text("--crowd", "").empty()) return run_crowd(args);
  const double seconds = args.number("--seconds", 60);
  const int nbots = static_cast<int>(args.number("--bots", 100));
  int counts[kClassicKinds];
  for (int k = 0; k < kClassicKinds; ++k)
    counts[k] =
        static_cast<int>(args.number((std::string("--") + kind_name(kClassic[k])).c_str(), 50));
  const int naddr = static_cast<int>(args.number("--addresses", 8));
  const double head_s = args.number("--head-start-s", 2);
  const double arrive_s = args.number("--arrive-s", 5);
  const auto burst_bytes = static_cast<uint64_t>(args.number("--burst-kib", 2048) * 1024);
  const auto reconnect = std::chrono::milliseconds(static_cast<long>(args.number("--reconnect-ms", 50)));
  const auto interval = std::chrono::milliseconds(static_cast<long>(args.number("--interval-ms", 100)));
  const int guess_ids = static_cast<int>(args.number("--guess-ids", nbots));
  const std::string host_cpus = args.text("--host-cpus", "");
  const std::string bench_cpus = args.text("--bench-cpus", "");
  if (std::string bad = args.unknown(); !bad.empty() || nbots < 0 || nbots > 9000 ||
                                        naddr < 1 || naddr > 250 || seconds <= 0) {
    std::fprintf(stderr,
                 "usage: hostile [--seconds S] [--bots N] [--burst N] [--idle N] [--guess N]\n"
                 "               [--register N] [--addresses A] [--head-start-s H]\n"
                 "               [--arrive-s T] [--burst-kib K] [--reconnect-ms R]\n"
                 "               [--interval-ms M] [--guess-ids G] [--host-cpus LIST]\n"
                 "               [--bench-cpus LIST] [-- HOST-OPTIONS]\n"
                 "       hostile --crowd N ... (hostile --crowd 0 says the rest)\n");
    return 1;
  }
  std::string error;
  if (!bench_cpus.empty() && !pin_to_cpus(bench_cpus, &error)) {
    std::fprintf(stderr, "hostile: --bench-cpus: %s\n", error.c_str());
    return 1;
  }
  raise_file_limit();

  Host host;
  const int channels = std::max(256, nbots + 64);
  HostConfig config{.accounts = nbots, .cpus = host_cpus,
                    .args = {"--max-callers", std::to_string(channels)}};
  config.add_args(args.host_args());
  if (!host.start(config, &error)) {
    std::fprintf(stderr, "hostile: %s\n", error.c_str());
    return 1;
  }
  const ProcReading idle = read_proc(host.pid());

  const auto t0 = Clock::now();
  // Each kind calls from its own share of the addresses (all of them
  // share when there are fewer than kinds).
  const int per_kind = std::max(1, naddr / kClassicKinds);
  std::vector<std::string> real_ids;
  for (int i = 0; i < std::min(guess_ids, nbots); ++i)
    real_ids.push_back("bot" + std::to_string(i));
  Tally tallies[kClassicKinds];
  std::vector<std::unique_ptr<Hostile>> hostiles;
  for (int k = 0; k < kClassicKinds; ++k) {
    tallies[k].clients = counts[k];
    for (int j = 0; j < counts[k]; ++j) {
      Hostile::Setup s;
      s.kind = kClassic[k];
      s.from = loopback_address(0, 250 + (k * per_kind + j % per_kind) % naddr);  // 127.0.1.x
      s.port = host.port();
      s.first_call = t0 + std::chrono::milliseconds(j % 100);
      s.reconnect = reconnect;
      s.burst_bytes = burst_bytes;
      s.guess_ids = &real_ids;
      s.name_prefix = "joiner" + std::to_string(hostiles.size()) + "n";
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
  for (int k = 0; k < kClassicKinds; ++k) {
    Tally &t = tallies[k];
    std::printf("  %-9s %5d %7lu %8lu %8lu %5lu %7lu %8lu %7lu %6lu %6lu %9.1f %7lu %8lu\n",
                kind_name(kClassic[k]), t.clients, t.calls, t.refused_address,
                t.refused_prelogin, t.refused_busy, t.reached, t.timed_out, t.displaced,
                t.sent_away, t.cut + t.shut, static_cast<double>(t.bytes_out) / (1 << 20),
                t.guesses, t.accounts);
  }
  Tally &g = tallies[2];  // kClassic's guess
  Tally &r = tallies[3];  // ... and register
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
