// signal_storm.cc -- pilohost stopped by SIGTERM or SIGINT at any moment of
// its start-up and its first moments of serving.
//
//   signal_storm [--runs N] [--max-delay-ms D] [--seed S] [--parallel P]
//                [--from-block] [--pilohost PATH] [-- HOST-OPTIONS]
//
// Starts pilohost serve N times (1000), each in a data folder of its own
// in a new temporary folder, on free ports (--port 0, and the web page and
// SSH on --http-port -1 --ssh-port -1, so that every listener starts),
// with the HOST-OPTIONS given after "--" (pilohost serve's) in place of
// those.  Each run sends the host one signal, SIGTERM and SIGINT in turn,
// at a moment drawn evenly from 0 to D ms (500) after its exec, and waits
// for its exit.  A run is clean when the host exits with 0 within 5 s of
// the signal and its audit log says SYSTEM DOWN on that signal.  The
// moments come from the seed S (one from the clock unless given; it is
// printed, so that a run can be made again); P hosts (4) run at once.
//
// The host starts as from an operator's shell: no signal blocked, SIGINT
// and SIGTERM at their defaults, whatever this program's threads have.
// When posix_spawn returns, the host's exec is past the point where it
// could fail (glibc's waits for that), and the delay is counted from
// there.  Until the host's own first line has
// blocked the two signals, one ends it as it would any program: the
// kernel and the dynamic loader take that long to start a process (a few
// milliseconds for pilohost's libraries).  Just before each signal the
// host's mask is read from /proc/PID/status, so the report tells the runs
// whose signal came before the host had blocked it from those after.
// --from-block counts the moment from when the host has blocked them (the
// mask is read every 0.1 ms until then) instead of from its exec: every
// run must then be clean on any machine, however busy (the smoke run).
//
// Reported: the runs, the clean exits, how many signals came before the
// host had blocked them, while it was starting (before its "serving on"
// line) and once it served, the exit times (signal to exit: median, p99
// and the slowest run) and every failure by kind, with the first few
// failed runs (the signal, its moment, what happened, the end of the
// host's console).
//
// The host is the pilohost built beside this program, with the game
// module of the same build; --pilohost PATH runs another (a build of
// another configuration, e.g. the ThreadSanitizer one), with the module
// it finds beside itself.
//
// Exits 0 when every run was clean, 1 on a usage error, 2 when a run
// failed.  A smoke run is a test (bench/CMakeLists.txt).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bots/args.h"
#include "bench/bots/clock.h"
#include "bench/bots/host.h"
#include "bench/bots/measure.h"

using namespace pilo::bench;
namespace fs = std::filesystem;

namespace {

constexpr auto kExitWait = std::chrono::seconds(5);  // from the signal to the host's exit
constexpr int kShownFailures = 10;                   // failed runs told in full
constexpr size_t kConsoleTail = 600;                 // bytes of a failed host's console shown
constexpr auto kMaskLook = std::chrono::microseconds(100);  // --from-block: the mask read so often

// What went wrong in a run.
enum class Fault {
  kNone, kSpawn, kNeverBlocked, kEarlyExit, kKilled, kExitCode, kNoExit, kNoAudit
};
constexpr const char *kFaultNames[] = {
    "",                                            // kNone
    "the host could not be started",               // kSpawn
    "the host never blocked the signals",          // kNeverBlocked (--from-block)
    "the host exited before the signal",           // kEarlyExit
    "killed by a signal",                          // kKilled
    "exit code not 0",                             // kExitCode
    "no exit within 5 s of the signal",            // kNoExit
    "exit 0, but no SYSTEM DOWN on the signal",    // kNoAudit
};
constexpr int kFaults = static_cast<int>(std::size(kFaultNames));

// One run: its signal and when it is sent, and what came of it.
struct Run {
  int sig = SIGTERM;
  double delay_ms = 0;        // after the exec (--from-block: after the host blocked them)
  Fault fault = Fault::kNone;
  int status = 0;             // the exit code, or the signal that ended the host
  bool sent = false;          // the signal went
  bool blocked = false;       // ... with SIGINT and SIGTERM blocked in the host's main thread
  bool serving = false;       // ... after the host had said it serves
  double exit_ms = -1;        // from the signal to the exit; -1: no exit seen
  std::string console;        // the end of the host's console, for a failed run
};

const char *signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// Whether the main thread of the process has SIGINT and SIGTERM blocked
// (its SigBlk in /proc/PID/status); false too when it cannot be read.
bool stop_signals_blocked(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nSigBlk:");
  if (at == std::string::npos) return false;
  const uint64_t mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
  const uint64_t both = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return (mask & both) == both;
}

// Starts the host with the arguments, its standard output and error on
// out_fd and its input from /dev/null, as a shell would start it: an
// empty signal mask and SIGINT and SIGTERM at their defaults.  Returns
// its process id once it is in its exec (-1 and *error when it could not
// be started).
pid_t spawn_host(std::vector<std::string> args, int out_fd, std::string *error) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out_fd, 1);
  posix_spawn_file_actions_adddup2(&files, out_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &stops);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    *error = std::string(argv[0]) + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Waits up to timeout for the child behind pidfd to exit; true when it has
// (it is not reaped).
bool exited_within(int pidfd, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (r > 0) return true;
    if (r == 0 || (r < 0 && errno != EINTR)) return false;
  }
}

// Notes how the reaped host ended (its wait status) in the run.
void note_end(int st, Run &run) {
  if (WIFSIGNALED(st)) {
    run.fault = Fault::kKilled;
    run.status = WTERMSIG(st);
  } else {
    run.status = WEXITSTATUS(st);
    if (run.status != 0) run.fault = Fault::kExitCode;
  }
}

// One run of the host in a new temporary folder, removed afterwards.
void one_run(const std::string &pilohost, const std::vector<std::string> &host_args,
             bool from_block, Run &run) {
  std::string tmpl = (fs::temp_directory_path() / "pilo-storm-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    run.fault = Fault::kSpawn;
    run.console = tmpl + ": " + std::strerror(errno);
    return;
  }
  const fs::path folder = tmpl, data = folder / "var", log = folder / "host.log";
  std::error_code ec;
  fs::create_directories(data, ec);
  std::vector<std::string> args = {pilohost, "serve", "--data", data.string()};
  args.insert(args.end(), host_args.begin(), host_args.end());
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string error;
  const pid_t pid = out < 0 ? -1 : spawn_host(args, out, &error);
  const auto exec_done = Clock::now();
  if (out >= 0) ::close(out);
  const int pidfd = pid < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pid < 0 || pidfd < 0) {
    run.fault = Fault::kSpawn;
    run.console = pid < 0 ? (out < 0 ? log.string() + ": " + std::strerror(errno) : error)
                          : std::string("pidfd_open: ") + std::strerror(errno);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder, ec);
    return;
  }

  auto from = exec_done;
  bool seen_blocked = !from_block;
  if (from_block) {
    while (!(seen_blocked = stop_signals_blocked(pid)) && Clock::now() - exec_done < kExitWait &&
           !exited_within(pidfd, std::chrono::milliseconds(0)))
      std::this_thread::sleep_for(kMaskLook);
    from = Clock::now();
  }
  const auto delay = std::chrono::duration<double, std::milli>(run.delay_ms);
  std::this_thread::sleep_until(from + std::chrono::duration_cast<Clock::duration>(delay));
  int st = 0;
  if (exited_within(pidfd, std::chrono::milliseconds(0))) {
    waitpid(pid, &st, 0);
    note_end(st, run);
    run.fault = Fault::kEarlyExit;
  } else if (!seen_blocked) {
    run.fault = Fault::kNeverBlocked;
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  } else {
    run.serving = read_file(log).find("serving on") != std::string::npos;
    run.blocked = stop_signals_blocked(pid);
    run.sent = true;
    kill(pid, run.sig);
    const auto sent = Clock::now();
    if (exited_within(pidfd, kExitWait)) {
      run.exit_ms = ms_between(sent, Clock::now());
      waitpid(pid, &st, 0);
      note_end(st, run);
      const std::string want = std::string("shutting down on ") + signal_name(run.sig);
      if (run.fault == Fault::kNone) {
        const std::string audit = read_file(data / "AUDIT.LOG");
        if (audit.find("SYSTEM DOWN") == std::string::npos ||
            audit.find(want) == std::string::npos)
          run.fault = Fault::kNoAudit;
      }
    } else {
      run.fault = Fault::kNoExit;
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  ::close(pidfd);
  if (run.fault != Fault::kNone) {
    std::string text = read_file(log);
    run.console =
        text.size() > kConsoleTail ? "..." + text.substr(text.size() - kConsoleTail) : text;
  }
  fs::remove_all(folder, ec);
}

// What happened in a failed run, in a few words.
std::string what_happened(const Run &r) {
  switch (r.fault) {
    case Fault::kKilled:
      return std::string("killed by ") + strsignal(r.status);
    case Fault::kExitCode:
      return "exit code " + std::to_string(r.status);
    case Fault::kEarlyExit:
      return "exited before the signal, status " + std::to_string(r.status);
    default:
      return kFaultNames[static_cast<int>(r.fault)];
  }
}

}  // namespace

int main(int argc, char **argv) {
  Args args(argc, argv);
  const int runs = static_cast<int>(args.number("--runs", 1000));
  const double max_delay_ms = args.number("--max-delay-ms", 500);
  const auto clock_seed = static_cast<double>(std::random_device{}() & 0xffffff);
  const auto seed = static_cast<uint64_t>(args.number("--seed", clock_seed));
  const int parallel = static_cast<int>(args.number("--parallel", 4));
  const bool from_block = args.flag("--from-block");
  const std::string own_host = PILOHOST;
  const std::string pilohost = args.text("--pilohost", own_host);
  if (std::string bad = args.unknown(); !bad.empty() || runs < 1 || max_delay_ms < 0 ||
                                        parallel < 1 || parallel > 64) {
    std::fprintf(stderr,
                 "usage: signal_storm [--runs N] [--max-delay-ms D] [--seed S] [--parallel P]\n"
                 "                    [--from-block] [--pilohost PATH] [-- HOST-OPTIONS]\n");
    return 1;
  }
  const char *origin = from_block ? "after the host blocked it" : "after exec";

  // The game module of this build goes with this build's host; another
  // host finds its own beside itself.
  HostConfig config{.args = {"--port", "0", "--http-port", "-1", "--ssh-port", "-1"}};
  if (pilohost == own_host) config.args.insert(config.args.end(), {"--module", TRENKO_DIR});
  config.add_args(args.host_args());

  std::vector<Run> all(static_cast<size_t>(runs));
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> moment(0, max_delay_ms);
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].sig = i % 2 == 0 ? SIGTERM : SIGINT;
    all[i].delay_ms = moment(random);
  }

  std::printf("signal_storm: %d runs of %s, seed %llu, the signal 0-%.0f ms %s, %d at once\n", runs,
              pilohost.c_str(), static_cast<unsigned long long>(seed), max_delay_ms, origin,
              parallel);
  std::fflush(stdout);
  const auto t0 = Clock::now();
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < std::min(parallel, runs); ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < all.size();)
        one_run(pilohost, config.args, from_block, all[i]);
    });
  for (std::thread &t : workers) t.join();
  const double took_s = ms_between(t0, Clock::now()) / 1000;

  // The runs by when their signal went, and the failures among them.
  enum Phase { kUnblocked, kStarting, kServing, kPhases };
  constexpr const char *kPhaseNames[kPhases] = {
      "before the host had blocked it",  // kUnblocked
      "while starting, blocked",         // kStarting
      "while serving",                   // kServing
  };
  int sent[kPhases] = {}, failed[kPhases] = {};
  int clean = 0;
  int by_fault[kFaults] = {};
  Samples exits;
  int slowest = -1;
  double first_ms = -1, last_ms = -1;  // the failed runs' moments
  for (size_t i = 0; i < all.size(); ++i) {
    const Run &r = all[i];
    ++by_fault[static_cast<int>(r.fault)];
    if (r.fault == Fault::kNone) ++clean;
    if (r.sent) {
      const Phase ph = r.serving ? kServing : r.blocked ? kStarting : kUnblocked;
      ++sent[ph];
      if (r.fault != Fault::kNone) ++failed[ph];
    }
    if (r.fault != Fault::kNone) {
      if (first_ms < 0 || r.delay_ms < first_ms) first_ms = r.delay_ms;
      last_ms = std::max(last_ms, r.delay_ms);
    }
    if (r.exit_ms >= 0) {
      exits.add(r.exit_ms);
      if (slowest < 0 || r.exit_ms > all[static_cast<size_t>(slowest)].exit_ms)
        slowest = static_cast<int>(i);
    }
  }
  std::printf("%-36s %d (in %.1f s)\n", "runs", runs, took_s);
  std::printf("%-36s %d\n", "clean exits (0, SYSTEM DOWN)", clean);
  std::printf("%-36s %d\n", "signals sent", sent[kUnblocked] + sent[kStarting] + sent[kServing]);
  for (int ph = 0; ph < kPhases; ++ph)
    std::printf("  %-34s %d (%d failed)\n", kPhaseNames[ph], sent[ph], failed[ph]);
  std::printf("%-36s %s\n", "exit after the signal", exits.summary("ms").c_str());
  if (slowest >= 0) {
    const Run &r = all[static_cast<size_t>(slowest)];
    std::printf("%-36s %.1f ms (run %d, %s %.1f ms %s, %s)\n", "slowest exit", r.exit_ms, slowest,
                signal_name(r.sig), r.delay_ms, origin, r.serving ? "serving" : "starting");
  }
  std::printf("%-36s %d\n", "failures", runs - clean);
  for (int f = 1; f < kFaults; ++f)
    if (by_fault[f] > 0) std::printf("  %-34s %d\n", kFaultNames[f], by_fault[f]);
  if (first_ms >= 0)
    std::printf("  %-34s %.2f to %.2f ms %s\n", "their signals came", first_ms, last_ms, origin);
  int shown = 0;
  for (size_t i = 0; i < all.size() && shown < kShownFailures; ++i) {
    const Run &r = all[i];
    if (r.fault == Fault::kNone) continue;
    ++shown;
    const char *when = !r.sent      ? "never sent"
                       : r.serving  ? "while serving"
                       : r.blocked  ? "while starting, blocked"
                                    : "before the host had blocked it";
    std::printf("run %zu: %s %.2f ms %s, %s: %s\n", i, signal_name(r.sig), r.delay_ms, origin, when,
                what_happened(r).c_str());
    std::istringstream console(r.console);
    for (std::string line; std::getline(console, line);) std::printf("    | %s\n", line.c_str());
  }
  return clean == runs ? 0 : 2;
}
