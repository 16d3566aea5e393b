// loadbots.cc -- N bots playing the game on pilohost at once, or logging
// on at once, over telnet, over the web page's WebSocket or over SSH.
//
//   loadbots [--ws | --ssh] [--bots N] [--seconds S] [--interval-ms M] [-- HOST-OPTIONS]
//   loadbots --storm [--ws | --ssh] [--bots N] [-- HOST-OPTIONS]
//
// Starts pilohost (built beside this program) on a free loopback port with
// a temporary data folder holding N accounts and room for N callers (and
// as many not yet logged on), with the HOST-OPTIONS given after "--"
// (pilohost serve's, e.g. --hash-threads 4), and calls it with N bots at once, each from
// its own loopback address and answering the terminal probe as a terminal
// would (bots.h).
//
// With --ws the host also serves its web page on a free port, with room
// for N web connections, and every bot calls as the page's terminal does:
// a WebSocket on /ws?cols=80&rows=24 with the page's Origin, its keys in
// binary messages and the host's bytes in the host's (bots.h).
//
// With --ssh the host also serves SSH on a free port, and every bot calls
// as a caller's ssh client does (libssh's client, bots.h): the key
// exchange, the password in the SSH login (so the host asks no User-ID or
// password), a pty of xterm 80x24 and a shell, its keys and the host's
// bytes as the channel's data.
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
//     M ms, so that the game takes it (it takes one key per drain of its
//     output);
//   - bytes per second per caller (received by the bots);
//   - bytes per landed piece: the bytes the bots received while in a game
//     over the pieces landed, as the growth of the panel's PIECES counter
//     (bots.h);
//   - the host's CPU time over the run and its memory (VmRSS, /proc), idle
//     and with every bot playing, and the difference per caller;
//   - loadbots' own CPU time over the run: the bots run on one thread, and
//     one that is busy all the time adds its own delay to the latencies.
//
// Storm (--storm, 1,000 bots unless --bots says otherwise): every bot calls
// at the same moment and logs on, and nothing more.  Reported: the time
// from the first connect until the last bot is logged on and the median,
// each bot's own connect-to-logon time, the cores and the host's
// password-check workers, its CPU (in all, and per login) and its peak
// memory.  Goal: the last
// logged on within 10 s on a 15-core machine.
//
// Exits 0 when the host started and stopped cleanly, whatever the figures;
// 1 on a usage error or a host that did not start, 2 when the host did not
// exit cleanly.  A smoke run of each mode is a test (bench/CMakeLists.txt).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bots.h"

using namespace pilo::bench;

namespace {

// The way the bots call.
enum class Way { kTelnet, kWebSocket, kSsh };

const char *way_name(Way way) {
  return way == Way::kWebSocket ? "WebSocket" : way == Way::kSsh ? "SSH" : "telnet";
}

constexpr auto kLoginWait = std::chrono::seconds(120);  // longest wait for every bot


// The bots call the telnet port, the web port or the SSH port.
std::vector<std::unique_ptr<Player>> make_players(const Host &host, Way way, int n,
                                                  Clock::time_point at,
                                                  std::chrono::milliseconds interval,
                                                  bool stop_at_logon) {
  std::vector<std::unique_ptr<Player>> bots;
  for (int i = 0; i < n; ++i) {
    Player::Options o;
    o.from = loopback_address(0, 500 + i);  // 127.0.2.1, 127.0.2.2, ...
    o.port = way == Way::kWebSocket ? host.web_port()
             : way == Way::kSsh     ? host.ssh_port()
                                    : host.port();
    o.web = way == Way::kWebSocket;
    o.ssh = way == Way::kSsh;
    o.call_at = at;
    o.interval = interval;
    o.stop_at_logon = stop_at_logon;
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

int finish(Host &host) {
  std::string why;
  int code = host.stop(&why);
  std::printf("host exit: %s\n", why.c_str());
  return code == 0 ? 0 : 2;
}

int storm(Host &host, Way way, int nbots) {
  ProcReading before = read_proc(host.pid());
  const auto t0 = Clock::now();
  auto bots = make_players(host, way, nbots, t0, std::chrono::milliseconds(0), true);
  std::vector<Caller *> callers;
  for (auto &b : bots) callers.push_back(b.get());
  run_callers(callers, [&](Clock::time_point now) {
    bool pending = std::any_of(bots.begin(), bots.end(), [](const auto &b) {
      return b->stage() != Player::Stage::kLoggedOn && b->stage() != Player::Stage::kDead;
    });
    return pending && now - t0 < kLoginWait;
  });
  ProcReading after = read_proc(host.pid());

  Clock::time_point first{}, last{};
  Samples since_first;
  int on = 0;
  for (const auto &b : bots) {
    if (first == Clock::time_point{} || b->called_at() < first) first = b->called_at();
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
  const int workers = host.hash_workers();

  std::printf("storm: %d %s callers at once, %d logged on, %d not\n", nbots, way_name(way), on,
              nbots - on);
  std::printf("cores (nproc) %ld, password-check workers %d\n", sysconf(_SC_NPROCESSORS_ONLN),
              workers);
  std::printf("from the first connect: last logged on after %.2f s, median %.2f s\n", last_s,
              since_first.quantile(0.5) / 1000);
  std::printf("each caller's connect to logged on: %s\n", own.summary("ms").c_str());
  std::printf("host CPU: %.2f s over %.1f s (event loop %.2f s); memory peak VmHWM %ld KiB, "
              "idle VmRSS %ld KiB\n",
              after.cpu_s - before.cpu_s, span, after.main_cpu_s - before.main_cpu_s,
              after.hwm_kib, before.rss_kib);
  std::printf("host CPU per login: %.2f ms\n",
              1000 * (after.cpu_s - before.cpu_s) / std::max(1, on));
  std::printf("goal: the last logged on within 10 s on a 15-core machine: %s\n",
              on == nbots && last_s <= 10 ? "met" : "MISSED");
  for (auto &b : bots) b->line.close();
  return finish(host);
}

int play(Host &host, Way way, int nbots, int seconds, int interval_ms) {
  const ProcReading idle = read_proc(host.pid());
  const auto t0 = Clock::now();
  auto bots = make_players(host, way, nbots, t0, std::chrono::milliseconds(interval_ms), false);
  std::vector<Caller *> callers;
  for (auto &b : bots) {
    b->record = false;
    callers.push_back(b.get());
  }
  bool measuring = false;
  Clock::time_point since{};
  ProcReading start{}, self_start{};
  run_callers(callers, [&](Clock::time_point now) {
    if (!measuring) {
      int playing = 0, dead = 0;
      for (const auto &b : bots) {
        playing += b->playing();
        dead += b->stage() == Player::Stage::kDead;
      }
      // Every bot plays (or has been dropped), or the wait is over.
      if (playing + dead < nbots && now - t0 < kLoginWait) return true;
      measuring = true;
      since = now;
      start = read_proc(host.pid());
      self_start = read_proc(getpid());
      for (auto &b : bots) b->record = true;
      std::printf("%d of %d bots playing after %.1f s (each login an argon2id check)\n", playing,
                  nbots, std::chrono::duration<double>(now - t0).count());
      std::fflush(stdout);
      return true;
    }
    return now - since < std::chrono::seconds(seconds);
  });
  const double window = std::max(0.001, std::chrono::duration<double>(Clock::now() - since).count());
  const ProcReading busy = read_proc(host.pid());
  const ProcReading self_busy = read_proc(getpid());

  Samples latency, login = login_times(bots);
  uint64_t bytes = 0, game_bytes = 0, pieces = 0;
  int dead = 0, games = 0;
  for (const auto &b : bots) {
    latency.merge(b->latencies);
    bytes += b->recorded_bytes;
    game_bytes += b->game_bytes;
    pieces += b->pieces;
    dead += b->stage() == Player::Stage::kDead;
    games += b->games();
  }
  const double cpu = busy.cpu_s - start.cpu_s;
  std::printf("%s bots %d, measured %.1f s, keys answered %zu, games ended %d, bots dropped %d\n",
              way_name(way), nbots, window, latency.size(), games, dead);
  std::printf("login (connect to logged on): %s (%zu logged on)\n", login.summary("ms").c_str(),
              login.size());
  std::printf("key-to-screen latency: %s; answered after 10 ms: %zu, after 500 ms: %zu\n",
              latency.summary("ms").c_str(), latency.above(10), latency.above(500));
  std::printf("bytes per second per caller: %.0f\n",
              static_cast<double>(bytes) / window / std::max(1, nbots));
  std::printf("bytes per landed piece: %.0f (%llu bytes received in games, %llu pieces landed "
              "as the panel's PIECES counter grew)\n",
              static_cast<double>(game_bytes) / static_cast<double>(std::max<uint64_t>(1, pieces)),
              static_cast<unsigned long long>(game_bytes), static_cast<unsigned long long>(pieces));
  std::printf("host CPU: %.2f s over %.1f s (%.0f%% of one core; event loop %.2f s)\n", cpu,
              window, 100.0 * cpu / window, busy.main_cpu_s - start.main_cpu_s);
  const double own = self_busy.cpu_s - self_start.cpu_s;
  std::printf("loadbots' own CPU: %.2f s (%.0f%% of its one thread: near 100%% the bots "
              "themselves add to the latency)\n",
              own, 100.0 * own / window);
  std::printf("host memory: VmRSS idle %ld KiB, playing %ld KiB (peak %ld KiB); %.1f KiB per "
              "caller\n",
              idle.rss_kib, busy.rss_kib, busy.hwm_kib,
              static_cast<double>(busy.rss_kib - idle.rss_kib) / std::max(1, nbots));
  for (auto &b : bots) b->line.close();
  return finish(host);
}

}  // namespace

int main(int argc, char **argv) {
  Args args(argc, argv);
  const bool is_storm = args.flag("--storm");
  const bool web = args.flag("--ws");
  const bool ssh = args.flag("--ssh");
  const Way way = web ? Way::kWebSocket : ssh ? Way::kSsh : Way::kTelnet;
  const int nbots = static_cast<int>(args.number("--bots", is_storm ? 1000 : 100));
  const int seconds = static_cast<int>(args.number("--seconds", 20));
  const int interval_ms = static_cast<int>(args.number("--interval-ms", 100));
  if (std::string bad = args.unknown();
      !bad.empty() || nbots < 1 || nbots > 9000 || (web && ssh)) {
    std::fprintf(stderr,
                 "usage: loadbots [--ws | --ssh] [--bots N] [--seconds S] [--interval-ms M] "
                 "[-- HOST-OPTIONS]\n"
                 "       loadbots --storm [--ws | --ssh] [--bots N] [-- HOST-OPTIONS]\n"
                 "  --ws: the bots call over the web page's WebSocket, not telnet\n"
                 "  --ssh: the bots call over SSH (password login, pty xterm 80x24)\n");
    return 1;
  }
  raise_file_limit();
  const std::string room = std::to_string(nbots + 8);
  Host host;
  std::string error;
  HostConfig config{.accounts = nbots,
                    .web = web,
                    .ssh = ssh,
                    .args = {"--max-callers", room, "--max-prelogin", room}};
  if (web) config.add_args({"--http-max", room});
  config.add_args(args.host_args());
  if (!host.start(config, &error)) {
    std::fprintf(stderr, "loadbots: %s\n", error.c_str());
    return 1;
  }
  return is_storm ? storm(host, way, nbots) : play(host, way, nbots, seconds, interval_ms);
}
