// loadbots.cc -- N bots playing the game on pilohost at once, or logging
// on at once, over telnet, over the web page's WebSocket or over SSH; on a
// host of its own or on one that is already running.
//
//   loadbots [--ws | --ssh] [--bots N] [--seconds S] [--interval-ms M]
//            [--bot-threads T] [--logins-at-once L] [--trace]
//            [--register] [--accounts-from PREFIX] [--password PW]
//            [--port P [--address A] [--pid PID]] [-- HOST-OPTIONS]
//            [--watchers | --stall-watchers] [--watch-port P]
//            [--host-cpus LIST] [--bench-cpus LIST] [--hosts N [--store URL]]
//   loadbots --storm [--ws | --ssh] [--bots N] [...] [-- HOST-OPTIONS]
//
// Without --port it starts pilohost (built beside this program) on a free
// loopback port with a temporary data folder holding N accounts (bot0,
// bot1, ...) and room for N callers (and as many not yet logged on), with
// the HOST-OPTIONS given after "--" (pilohost serve's, e.g. --hash-threads
// 4), and calls it with N bots, each from its own loopback address and
// answering the terminal probe as a terminal would (bots/telnet.h).
//
// With --port P it calls a host that is already running, at A:P (A is
// 127.0.0.1 unless given; the port is the telnet port, or the web port
// with --ws, or the SSH port with --ssh), and stops nothing when it is
// done.  The bots need accounts there; a sysop gives them one of two ways:
//   --register        each bot makes its own at NEW (user-id PREFIX<i>,
//                     PREFIX loadbot unless --accounts-from says; the
//                     host must allow registration).  A user-id taken
//                     already, by an earlier run, is logged on to with
//                     the password; so a second run makes no accounts.
//                     The host makes at most new-accounts-per-hour (3)
//                     accounts from one address; the bots call from one
//                     address each.  Not over SSH.
//   --accounts-from PREFIX
//                     the bots log on as PREFIX0 .. PREFIX<N-1>, accounts
//                     the sysop made beforehand, e.g. for each i:
//                       echo loadbot-pw |
//                         pilohost user add PREFIX<i> --password-stdin --data DATA
// The password is loadbot-pw unless --password says.  The host's
// per-address limits (4 calls not yet logged on from one address) hold
// for the bots too: on a loopback address A the bots call from addresses
// of their own (127.0.2.1 and on), elsewhere from the address the kernel
// picks, and then at most 4 log on at once.  Its CPU and memory are read
// from /proc, of the process --pid names or else of the one that owns the
// listening socket of A:P (which must be this user's, or loadbots must
// run as root); when neither is found the host's figures are left out.
// Its max-callers and max-prelogin must leave room for the bots.
//
// --host-cpus and --bench-cpus keep the host it starts and loadbots itself
// (its bots' threads) on CPUs of their own ("0-5", "6-14"), as taskset
// does, so that the bots' work does not delay the host's answers; load
// figures are meant to be measured that way.  --bench-cpus holds with
// --port too; --host-cpus only for a host of its own.
//
// With --ws the bots call as the web page's terminal does: a WebSocket
// on /ws?cols=80&rows=24 with the page's Origin, its keys in binary
// messages and the host's bytes in the host's (bots/websocket.h); a host
// of its own serves the page on a free port, with room for N web
// connections.
//
// With --ssh they call as a caller's ssh client does (libssh's client,
// bots/ssh.h): the key exchange, the password in the SSH login (so the host
// asks no User-ID or password), a pty of xterm 80x24 and a shell, its keys
// and the host's bytes as the channel's data.
//
// The bots run on T threads (--bot-threads; one for every 500 bots, at
// most 12, unless given), each thread its own poll loop over its share of
// them, so that the bots are not what delays the answers; their own CPU
// is reported beside the host's.  At most L bots are logging on at any
// moment (--logins-at-once: 200, or 16 with --port, 4 from one address;
// 0 is no bound; a storm has none): the rest call as places come free,
// so that none waits out the host's login deadline behind the others'
// password checks.  Both files and sockets: loadbots raises its limit on
// open files to the hard limit (the host it starts inherits it), and says
// both processes' limits.
//
// The figures are the same in every mode, and counted the same way: bytes
// are what came over the wire (telnet commands, the WebSocket's framing,
// or SSH's packets, encryption and MACs, included).
//
// Playing (the default, 100 bots for 20 s): each bot logs on, starts a game
// at level 0 and presses keys (left, right, turn, drop) one at a time;
// once every bot plays, S seconds are measured.  Reported:
//   - login time, from connect to logged on (past the password; over SSH
//     past the key exchange, the login and the shell's start, to the
//     host's first question of the terminal);
//   - key-to-screen latency: from a key's last byte leaving the bot to the
//     first byte of the host's answer arriving (median, p99, max); a key is
//     pressed only after the answer to the last one and a quiet spell of
//     M ms (100), so that the game takes it (it takes one key per drain of
//     its output).  Only keys the game carries out are timed: the bot
//     follows the falling piece and knows which keys fit.  A move or turn
//     that does not fit has no answer (the next thing on the screen is
//     gravity's step, up to a second later at level 0): those are timed
//     apart, and keys pressed while the bot did not know the piece (none
//     in play, a game's first piece) are only counted (bots/player.h).
//     Keys that were to be carried out and had no answer within 2 s are
//     counted too.  --trace writes every key slower than 500 ms, with what
//     the bot knew of the board and what came, to standard error (at most
//     200);
//   - keys pressed per second per bot (every key, timed or not);
//   - bytes per second per caller (received by the bots);
//   - bytes per landed piece: the bytes the bots received while in a game
//     over the pieces landed, as the growth of the panel's PIECES counter
//     (bots/screen.h);
//   - the host's CPU time over the measured window, as a share of one core
//     (its event loop's own beside it), and its memory: VmRSS idle (before
//     the bots called) and with every bot playing, the difference per
//     caller, and the peak, VmHWM (a running host that has served as many
//     callers before keeps what their calls freed, and its VmRSS hardly
//     grows: the figure per caller is then too low, the first run's is
//     the one to quote);
//   - the bots' own CPU over the window (every thread of loadbots), as a
//     share of one core, and its busiest thread's: a thread near 100%
//     adds its own delay to the latencies.
// A last line, "summary:", gives the main figures in one line.
//
// Watchers (--watchers): once every bot plays, each gets one watcher on
// the web page's /watch/USERID (a host of its own serves the page), from
// addresses of 127.1.0.0/16; the measuring starts once they all watch.
// Reported besides: the host's memory per caller before they came and
// with them, how many still watch at the end and how many the host let
// go, and the bytes per second per watcher.  --stall-watchers: each
// watcher takes nothing more once it watches (a receive buffer of 4 KiB),
// so the host must let it go without the players noticing.
//
// --hosts N starts N hosts of its own on the same ports (pilohost serve
// --reuse-port: the kernel deals the connections out among them) sharing
// one store: the PostgreSQL store --store names, else a private server
// it starts in a temporary folder (Debian's postgresql; as root it runs
// as the user postgres).  --store with one host measures one host on the
// shared store.  The host's CPU and memory are then every host's added up.
//
// Storm (--storm, 1,000 bots unless --bots says otherwise): every bot calls
// at the same moment and logs on, and nothing more.  Reported: the time
// from the first connect until the last bot is logged on and the median,
// each bot's own connect-to-logon time, the cores and the host's
// password-check workers, its CPU (in all, and per login) and its peak
// memory.  Goal: the last logged on within 10 s on a 15-core machine.
//
// Exits 0 when the run went through (and a host of its own started and
// stopped cleanly), whatever the figures; 1 on a usage error or a host
// that did not start; 2 when its own host did not exit cleanly; 3 when no
// bot got as far as playing (in a storm: as logging on); 77 when --hosts
// finds no PostgreSQL server to start.  A smoke run of
// each mode is a test (bench/CMakeLists.txt).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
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
#include "bench/load/crew.h"
#include "platform/testhost/pg_server.h"

using namespace pilo::bench;
namespace test = pilo::test;

namespace {

// The way the bots call.
enum class Way { kTelnet, kWebSocket, kSsh };

const char *way_name(Way way) {
  return way == Way::kWebSocket ? "WebSocket" : way == Way::kSsh ? "SSH" : "telnet";
}

constexpr int kMaxBots = 10000;             // the host's most channels
constexpr int kBotsPerThread = 500;         // the bots' threads, unless given
constexpr int kMaxBotThreads = 12;
constexpr int kLoginsAtOnce = 200;          // ... on a host of its own
constexpr int kLoginsAtOnceRunning = 16;    // ... on a running host
constexpr int kPreloginPerAddress = 4;      // the host's default
constexpr int kTries = 3;                   // calls a bot makes until one logs on
constexpr int kTraceLines = 200;
constexpr int kSlowestWhys = 5;             // refusals listed

// How long the bots may take to log on: two minutes, and more for a crowd
// (the host checks about a hundred passwords a second).
std::chrono::milliseconds login_wait(int nbots) {
  return std::chrono::seconds(120) + std::chrono::milliseconds(20) * nbots;
}

// What the command line asked for.
struct Run {
  Way way = Way::kTelnet;
  int nbots = 100;
  int seconds = 20;
  int interval_ms = 100;
  int threads = 1;
  int logins_at_once = 0;
  bool storm = false;
  bool trace = false;
  bool register_first = false;
  bool watchers = false;        // one watcher on the web page for each bot
  bool stall_watchers = false;  // ... which stops reading once it watches
  std::string prefix = "bot";
  std::string password = kBotPassword;
  bool own_host = true;
};

// The bots, calling the target at.
std::vector<std::unique_ptr<Player>> make_players(const Run &run, const Target &target,
                                                  Clock::time_point at, LoginGate *gate,
                                                  KeyTrace *trace) {
  std::vector<std::unique_ptr<Player>> bots;
  for (int i = 0; i < run.nbots; ++i) {
    Player::Options o;
    // 127.0.2.1, 127.0.2.2, ... for a host on loopback.
    o.from = is_loopback(target.address) ? loopback_address(0, 500 + i) : 0;
    o.to = target.address;
    o.port = target.port;
    o.web = run.way == Way::kWebSocket;
    o.ssh = run.way == Way::kSsh;
    o.call_at = at;
    o.interval = std::chrono::milliseconds(run.interval_ms);
    o.stop_at_logon = run.storm;
    o.userid = run.prefix + std::to_string(i);
    o.password = run.password;
    o.register_first = run.register_first;
    o.tries = run.storm ? 1 : kTries;
    o.gate = gate;
    o.trace = trace;
    bots.push_back(std::make_unique<Player>(i, o));
  }
  return bots;
}

// Logins from connect to logged on, in ms.
Samples login_times(const std::vector<std::unique_ptr<Player>> &bots) {
  Samples s;
  for (const auto &b : bots)
    if (b->logged_on()) s.add(ms_between(b->called_at(), b->logged_on_at()));
  return s;
}

// The refusals of the calls that did not log on, most often first.
void print_refusals(const std::vector<std::unique_ptr<Player>> &bots) {
  std::map<std::string, int> whys;
  int calls = 0, made = 0;
  for (const auto &b : bots) {
    calls += b->calls();
    made += b->registered();
    if (!b->why().empty()) ++whys[b->why()];
  }
  std::printf("calls made %d by %zu bots; accounts made at NEW %d\n", calls, bots.size(), made);
  std::vector<std::pair<int, std::string>> by_count;
  for (const auto &[why, n] : whys) by_count.emplace_back(n, why);
  std::sort(by_count.rbegin(), by_count.rend());
  for (size_t i = 0; i < by_count.size() && i < kSlowestWhys; ++i)
    std::printf("  turned away %d times: \"%s\"\n", by_count[i].first, by_count[i].second.c_str());
}

void print_file_limits(long own, pid_t host, int nbots) {
  std::printf("open files: loadbots may have %ld", own);
  if (host > 0) {
    const long theirs = file_limit(host);
    std::printf(", the host %ld", theirs);
    if (theirs >= 0 && theirs < nbots + 64)
      std::printf(" (TOO FEW for %d callers: raise the host's limit)", nbots);
  }
  std::printf("\n");
}

// The bots' threads' CPU over the window: (all of loadbots, its busiest thread), seconds.
std::pair<double, double> own_cpu(const std::vector<std::pair<pid_t, double>> &before,
                                  const std::vector<std::pair<pid_t, double>> &after) {
  double all = 0, busiest = 0;
  for (const auto &[tid, s] : after) {
    double was = 0;
    for (const auto &[t0, s0] : before)
      if (t0 == tid) was = s0;
    all += s - was;
    busiest = std::max(busiest, s - was);
  }
  return {all, busiest};
}

int storm(const Run &run, const Target &target) {
  const ProcReading before = target.pid > 0 ? read_hosts(target) : ProcReading{};
  const auto t0 = Clock::now();
  LoginGate gate(run.logins_at_once);
  auto bots = make_players(run, target, t0, &gate, nullptr);
  Crew crew(bots, run.threads);
  crew.start();
  while (Clock::now() - t0 < login_wait(run.nbots)) {
    const Crew::Count c = crew.count();
    if (c.stopped + c.gone >= run.nbots) break;
    std::this_thread::sleep_for(kWatchEvery);
  }
  crew.stop();
  const ProcReading after = target.pid > 0 ? read_hosts(target) : ProcReading{};

  Clock::time_point first{}, last{};
  Samples since_first;
  int on = 0;
  for (const auto &b : bots) {
    if (b->called_at() != Clock::time_point{} && (first == Clock::time_point{} || b->called_at() < first))
      first = b->called_at();
    if (b->logged_on()) {
      ++on;
      last = std::max(last, b->logged_on_at());
    }
  }
  for (const auto &b : bots)
    if (b->logged_on()) since_first.add(ms_between(first, b->logged_on_at()));
  Samples own = login_times(bots);
  const double last_s = on > 0 ? ms_between(first, last) / 1000 : 0;
  const double span = std::max(0.001, std::chrono::duration<double>(Clock::now() - t0).count());

  std::printf("storm: %d %s callers at once, %d logged on, %d not\n", run.nbots, way_name(run.way),
              on, run.nbots - on);
  print_refusals(bots);
  std::printf("cores (nproc) %ld, bot threads %d\n", sysconf(_SC_NPROCESSORS_ONLN), run.threads);
  std::printf("from the first connect: last logged on after %.2f s, median %.2f s\n", last_s,
              since_first.quantile(0.5) / 1000);
  std::printf("each caller's connect to logged on: %s\n", own.summary("ms").c_str());
  if (target.pid > 0) {
    std::printf("host CPU: %.2f s over %.1f s (event loop %.2f s); memory peak VmHWM %ld KiB, "
                "idle VmRSS %ld KiB\n",
                after.cpu_s - before.cpu_s, span, after.main_cpu_s - before.main_cpu_s,
                after.hwm_kib, before.rss_kib);
    std::printf("host CPU per login: %.2f ms\n",
                1000 * (after.cpu_s - before.cpu_s) / std::max(1, on));
  }
  std::printf("goal: the last logged on within 10 s on a 15-core machine: %s\n",
              verdict(on == run.nbots && last_s <= 10));
  for (auto &b : bots) b->line.close();
  return on > 0 ? 0 : 3;
}

int play(const Run &run, const Target &target) {
  const bool known = target.pid > 0;
  const ProcReading idle = known ? read_hosts(target) : ProcReading{};
  const auto t0 = Clock::now();
  LoginGate gate(run.logins_at_once);
  KeyTrace trace(kTraceLines);
  auto bots = make_players(run, target, t0, &gate, run.trace ? &trace : nullptr);
  Crew crew(bots, run.threads);
  crew.start();
  Crew::Count c;
  while (true) {
    c = crew.count();
    // Every bot plays (or has been dropped), or the wait is over.
    if (c.playing + c.gone >= run.nbots || Clock::now() - t0 >= login_wait(run.nbots)) break;
    std::this_thread::sleep_for(kWatchEvery);
  }
  // Memory with every bot playing and nobody watching; then, with
  // watchers, once every bot has one.
  const ProcReading unwatched = known ? read_hosts(target) : ProcReading{};
  std::unique_ptr<Audience> audience;
  if (run.watchers) {
    audience = std::make_unique<Audience>(run.nbots, run.prefix, run.stall_watchers, target);
    audience->start();
    const auto w0 = Clock::now();
    while (audience->watching() < c.playing && Clock::now() - w0 < std::chrono::seconds(30))
      std::this_thread::sleep_for(kWatchEvery);
    std::printf("%d watchers watching after %.1f s%s\n", audience->watching(),
                std::chrono::duration<double>(Clock::now() - w0).count(),
                run.stall_watchers ? " (each stops reading once it watches)" : "");
  }
  const auto since = Clock::now();
  const ProcReading start = known ? read_hosts(target) : ProcReading{};
  const auto self_start = thread_cpu(getpid());
  crew.record();
  std::printf("%d of %d bots playing after %.1f s (each login an argon2id check)\n", c.playing,
              run.nbots, std::chrono::duration<double>(since - t0).count());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(run.seconds));
  const double window = std::max(0.001, std::chrono::duration<double>(Clock::now() - since).count());
  const ProcReading busy = known ? read_hosts(target) : ProcReading{};
  const auto [own, busiest] = own_cpu(self_start, thread_cpu(getpid()));
  crew.stop();
  if (audience) audience->stop();

  Samples latency, unanswered, login = login_times(bots);
  uint64_t bytes = 0, game_bytes = 0, pieces = 0, keys = 0, unknown = 0, unseen = 0, lost = 0;
  int gone = 0, games = 0, on = 0;
  for (const auto &b : bots) {
    latency.merge(b->latencies);
    unanswered.merge(b->unanswered);
    keys += b->keys;
    unknown += b->keys_unknown;
    unseen += b->keys_unseen;
    lost += b->keys_lost;
    bytes += b->recorded_bytes;
    game_bytes += b->game_bytes;
    pieces += b->pieces;
    gone += b->stage() == Player::Stage::kDead;
    on += b->logged_on() && b->stage() != Player::Stage::kDead;
    games += b->games();
  }
  const int callers = std::max(1, on);
  std::printf("%s bots %d on %d thread%s, measured %.1f s, %d ms between keys, games ended %d, "
              "bots dropped %d\n",
              way_name(run.way), run.nbots, run.threads, run.threads == 1 ? "" : "s", window,
              run.interval_ms, games, gone);
  print_refusals(bots);
  std::printf("login (connect to logged on): %s (%zu logged on)\n", login.summary("ms").c_str(),
              login.size());
  std::printf("keys pressed %llu, %.1f per second per bot: carried out %zu, not carried out (a "
              "move or turn that did not fit) %zu, not timed (the bot did not know the piece) "
              "%llu, carried out above the board (nothing to draw) %llu\n",
              static_cast<unsigned long long>(keys),
              static_cast<double>(keys) / window / callers, latency.size(), unanswered.size(),
              static_cast<unsigned long long>(unknown), static_cast<unsigned long long>(unseen));
  std::printf("key-to-screen latency of the keys carried out: %s; after 10 ms: %zu, after 500 "
              "ms: %zu\n",
              latency.summary("ms").c_str(), latency.above(10), latency.above(500));
  std::printf("keys not carried out, their wait for whatever came next (gravity's step): %s\n",
              unanswered.summary("ms").c_str());
  std::printf("keys to be carried out that had no answer within 2 s: %llu\n",
              static_cast<unsigned long long>(lost));
  std::printf("bytes per second per caller: %.0f\n",
              static_cast<double>(bytes) / window / callers);
  std::printf("bytes per landed piece: %.0f (%llu bytes received in games, %llu pieces landed "
              "as the panel's PIECES counter grew)\n",
              static_cast<double>(game_bytes) / static_cast<double>(std::max<uint64_t>(1, pieces)),
              static_cast<unsigned long long>(game_bytes), static_cast<unsigned long long>(pieces));
  const double cpu = busy.cpu_s - start.cpu_s;
  const double per_caller = static_cast<double>(busy.rss_kib - idle.rss_kib) / callers;
  if (known) {
    std::printf("host CPU: %.2f s over %.1f s (%.0f%% of one core; event loop %.2f s, %.0f%%)\n",
                cpu, window, 100.0 * cpu / window, busy.main_cpu_s - start.main_cpu_s,
                100.0 * (busy.main_cpu_s - start.main_cpu_s) / window);
    std::printf("host memory: VmRSS idle %ld KiB, playing %ld KiB (peak VmHWM %ld KiB); %.1f KiB "
                "per caller\n",
                idle.rss_kib, busy.rss_kib, busy.hwm_kib, per_caller);
    if (audience)
      std::printf("host memory per caller: %.1f KiB without watchers, %.1f KiB with one watcher "
                  "each (VmRSS above idle)\n",
                  static_cast<double>(unwatched.rss_kib - idle.rss_kib) / callers, per_caller);
  } else {
    std::printf("host CPU and memory: not known (no process found for the port: give --pid)\n");
  }
  if (audience)
    std::printf("watchers: %d watching at the end by their own count, %d by the host's "
                "(/api/online), %d seen let go; %.0f bytes per second per watcher\n",
                audience->still(), watchers_counted(target), audience->let_go(),
                static_cast<double>(audience->bytes()) / window / std::max(1, run.nbots));
  std::printf("loadbots' own CPU: %.2f s (%.0f%% of one core; its busiest thread %.0f%%: near "
              "100%% the bots themselves add to the latency)\n",
              own, 100.0 * own / window, 100.0 * busiest / window);
  char host_part[200] = "host not known";
  if (known)
    std::snprintf(host_part, sizeof host_part,
                  "host CPU %.0f%% of a core, host memory %.1f KiB per caller (VmHWM %.1f MiB)",
                  100.0 * cpu / window, per_caller, static_cast<double>(busy.hwm_kib) / 1024);
  std::printf("summary: %d %s callers, key-to-screen p50 %.2f ms, p99 %.2f ms, %s, %.1f keys/s "
              "per bot, bots' CPU %.0f%% of a core (%d thread%s, busiest %.0f%%)\n",
              on, way_name(run.way), latency.quantile(0.5), latency.quantile(0.99), host_part,
              static_cast<double>(keys) / window / callers, 100.0 * own / window, run.threads,
              run.threads == 1 ? "" : "s", 100.0 * busiest / window);
  for (auto &b : bots) b->line.close();
  return c.playing > 0 ? 0 : 3;
}

int usage(FILE *to) {
  std::fprintf(
      to,
      "usage: loadbots [--ws | --ssh] [--bots N] [--seconds S] [--interval-ms M]\n"
      "                [--bot-threads T] [--logins-at-once L] [--trace]\n"
      "                [--register] [--accounts-from PREFIX] [--password PW]\n"
      "                [--port P [--address A] [--pid PID]] [-- HOST-OPTIONS]\n"
      "                [--host-cpus LIST] [--bench-cpus LIST] [--hosts N [--store URL]]\n"
      "       loadbots --storm [same options]\n"
      "  --ws: the bots call over the web page's WebSocket, not telnet\n"
      "  --ssh: the bots call over SSH (password login, pty xterm 80x24)\n"
      "  --bots N: 1 to 10000 (100; a storm 1000)\n"
      "  --bot-threads T: threads driving the bots (one per 500 bots, at most 12)\n"
      "  --logins-at-once L: bots logging on at any moment (200; 16 with --port; 0: all)\n"
      "  --trace: write each key slower than 500 ms to standard error\n"
      "  --port P: call the host running at A:P (A 127.0.0.1) instead of starting one;\n"
      "            P is its telnet port (its web port with --ws, its SSH port with --ssh)\n"
      "  --pid PID: that host's process, for its CPU and memory (found by the port if not)\n"
      "  --register: each bot makes its account at NEW (user-id PREFIX<i>), or logs on to\n"
      "              it when it exists; the host must allow registration (not over SSH)\n"
      "  --accounts-from PREFIX: the bots log on as PREFIX0, PREFIX1, ... (made beforehand\n"
      "              with: pilohost user add PREFIX<i> --password-stdin); with --port and\n"
      "              no --accounts-from, --register's PREFIX is loadbot\n"
      "  --password PW: the bots' password (loadbot-pw)\n"
      "  --watchers: once every bot plays, one watcher on the web page (/watch/USERID)\n"
      "              for each; with --port, --watch-port P names the host's web port\n"
      "  --stall-watchers: the same, each watcher stopping reading once it watches\n"
      "  --host-cpus LIST, --bench-cpus LIST: the CPUs the host (not with --port) and\n"
      "              loadbots run on, as taskset takes them (\"0-5\", \"6-14\"; any)\n"
      "  --hosts N: N hosts of its own on the same ports (SO_REUSEPORT) sharing one store:\n"
      "            --store URL, or a private PostgreSQL server it starts\n"
      "  HOST-OPTIONS: pilohost serve's, for the host loadbots starts (not with --port)\n");
  return to == stdout ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Args args(argc, argv);
  if (args.flag("--help")) return usage(stdout);
  Run run;
  run.storm = args.flag("--storm");
  const bool web = args.flag("--ws");
  const bool ssh = args.flag("--ssh");
  run.way = web ? Way::kWebSocket : ssh ? Way::kSsh : Way::kTelnet;
  run.nbots = static_cast<int>(args.number("--bots", run.storm ? 1000 : 100));
  run.seconds = static_cast<int>(args.number("--seconds", 20));
  run.interval_ms = static_cast<int>(args.number("--interval-ms", 100));
  run.trace = args.flag("--trace");
  run.register_first = args.flag("--register");
  run.stall_watchers = args.flag("--stall-watchers");
  run.watchers = args.flag("--watchers") || run.stall_watchers;
  const int watch_port = static_cast<int>(args.number("--watch-port", 0));
  const int port = static_cast<int>(args.number("--port", 0));
  run.own_host = port == 0;
  const std::string address = args.text("--address", "127.0.0.1");
  const std::string accounts = args.text("--accounts-from", "");
  run.password = args.text("--password", kBotPassword);
  const int pid = static_cast<int>(args.number("--pid", -1));
  const std::string host_cpus = args.text("--host-cpus", "");
  const std::string bench_cpus = args.text("--bench-cpus", "");
  const int nhosts = static_cast<int>(args.number("--hosts", 1));
  std::string store_url = args.text("--store", "");
  const int default_threads =
      std::clamp((run.nbots + kBotsPerThread - 1) / kBotsPerThread, 1, kMaxBotThreads);
  run.threads = static_cast<int>(args.number("--bot-threads", default_threads));
  Target target;
  const bool address_ok = parse_address(address, &target.address);
  const int default_logins = run.storm ? 0
                             : !is_loopback(target.address) ? kPreloginPerAddress
                             : run.own_host                 ? kLoginsAtOnce
                                                            : kLoginsAtOnceRunning;
  run.logins_at_once = static_cast<int>(args.number("--logins-at-once", default_logins));
  if (!accounts.empty()) run.prefix = accounts;
  else if (!run.own_host) run.prefix = "loadbot";
  if (std::string bad = args.unknown(); !bad.empty() || run.nbots < 1 || run.nbots > kMaxBots ||
                                        (web && ssh) || run.threads < 1 || run.threads > 256 ||
                                        port < 0 || port > 65535 || !address_ok ||
                                        run.logins_at_once < 0 || (ssh && run.register_first) ||
                                        (!run.own_host && !args.host_args().empty()) ||
                                        (!run.own_host && !run.register_first && accounts.empty()) ||
                                        (run.own_host && (pid > 0 || address != "127.0.0.1")) ||
                                        (!run.own_host && !host_cpus.empty()) ||
                                        nhosts < 1 || nhosts > 16 ||
                                        (!run.own_host && (nhosts > 1 || !store_url.empty())) ||
                                        (run.watchers && (run.storm || ssh ||
                                                          (!run.own_host && watch_port <= 0)))) {
    if (!bad.empty()) std::fprintf(stderr, "loadbots: not understood: %s\n", bad.c_str());
    if (!run.own_host && !run.register_first && accounts.empty())
      std::fprintf(stderr, "loadbots: with --port the bots need --register or --accounts-from\n");
    return usage(stderr);
  }
  // Before the bots' threads and the host start: both take the CPUs
  // of the thread that makes them.
  if (std::string error; !bench_cpus.empty() && !pin_to_cpus(bench_cpus, &error)) {
    std::fprintf(stderr, "loadbots: --bench-cpus: %s\n", error.c_str());
    return 1;
  }
  const long files = raise_file_limit();

  Host host;
  std::vector<std::unique_ptr<Host>> more_hosts;
  std::unique_ptr<test::PgServer> pg;
  if (run.own_host && nhosts > 1 && store_url.empty()) {
    pg = std::make_unique<test::PgServer>();
    if (!pg->available()) {
      std::fprintf(stderr, "loadbots: --hosts needs a store: %s\n", pg->why().c_str());
      return 77;  // skipped: no PostgreSQL server on this machine
    }
    store_url = pg->url();
  }
  if (run.own_host) {
    const std::string room = std::to_string(std::min(kMaxBots, run.nbots + 8));
    HostConfig config{.accounts = run.register_first ? 0 : run.nbots,
                      .account_prefix = run.prefix,
                      .web = web || run.watchers,
                      .ssh = ssh,
                      .cpus = host_cpus,
                      .args = {"--max-callers", room, "--max-prelogin", room}};
    if (web || run.watchers)
      config.add_args({"--http-max", std::to_string(2 * run.nbots + 16)});
    config.add_args(args.host_args());
    if (!store_url.empty()) {
      config.store = store_url;
      config.reuse_port = true;
      config.add_args({"--host-id", "bench0"});
    }
    std::string error;
    if (!host.start(config, &error)) {
      std::fprintf(stderr, "loadbots: %s\n", error.c_str());
      return 1;
    }
    // The further hosts: the same ports, the same store, the accounts made.
    for (int i = 1; i < nhosts; ++i) {
      HostConfig more = config;
      more.accounts = 0;
      more.port = host.port();
      more.web_port = host.web_port();
      more.ssh_port = host.ssh_port();
      more.add_args({"--host-id", "bench" + std::to_string(i)});
      more_hosts.push_back(std::make_unique<Host>());
      if (!more_hosts.back()->start(more, &error)) {
        std::fprintf(stderr, "loadbots: host %d: %s\n", i, error.c_str());
        return 1;
      }
      target.more.push_back(more_hosts.back()->pid());
    }
    if (nhosts > 1 || !store_url.empty())
      std::printf("hosts: %d on the same ports, one store (%s)\n", nhosts,
                  pg ? "a private PostgreSQL server" : "--store");
    target.port = web ? host.web_port() : ssh ? host.ssh_port() : host.port();
    target.web_port = host.web_port();
    target.pid = host.pid();
  } else {
    target.port = port;
    target.web_port = web ? port : watch_port;
    target.pid = pid > 0 ? pid : find_listener(target.address, port);
    std::printf("calling the host at %s:%d (process %s)\n", address.c_str(), port,
                target.pid > 0 ? std::to_string(target.pid).c_str() : "not found");
  }
  print_file_limits(files, target.pid, run.nbots);
  if (!host_cpus.empty() || !bench_cpus.empty())
    std::printf("CPUs: the host %s, loadbots %s\n", host_cpus.empty() ? "any" : host_cpus.c_str(),
                bench_cpus.empty() ? "any" : bench_cpus.c_str());
  const int code = run.storm ? storm(run, target) : play(run, target);
  if (!run.own_host) return code;
  std::string why;
  for (auto &h : more_hosts) {
    std::string w;
    if (h->stop(&w) != 0) std::printf("a further host's exit: %s\n", w.c_str());
  }
  const int exit_code = host.stop(&why);
  std::printf("host exit: %s\n", why.c_str());
  return exit_code != 0 ? 2 : code;
}
