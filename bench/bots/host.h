// host.h -- the host process of a load benchmark: the real pilohost,
// started in a temporary folder of its own with the bots' accounts, on
// free ports, on the CPUs it is given; and what /proc tells of a process
// (its CPU time, memory, threads and open files, the listener of a port),
// for the host a bench started or one that runs already.
//
// Threads: a Host belongs to the thread that started it; the readings may
// be taken from any thread.
#ifndef PILO_BENCH_BOTS_HOST_H
#define PILO_BENCH_BOTS_HOST_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pilo::bench {

// The password of every account the benchmarks make.
inline constexpr const char *kBotPassword = "loadbot-pw";

// Settings of a host to start.
struct HostConfig {
  int accounts = 0;                // <prefix>0 .. <prefix><accounts-1>, password kBotPassword
  std::string account_prefix = "bot";
  bool web = false;                // also serve the web page and /ws, on a free port
  bool ssh = false;                // also serve SSH, on a free port
  std::string cpus;                // the CPUs it runs on (a pin_to_cpus() list); empty: any
  std::vector<std::string> args;   // more options of pilohost serve, "--name value"
  // The store several hosts share (pilohost serve --store): the accounts
  // are made there; "" for the host's own data folder.
  std::string store;
  // The ports, for a further host on the same ports (--reuse-port in
  // args); 0: free ones.
  int port = 0, web_port = 0, ssh_port = 0;
  bool reuse_port = false;         // pilohost serve --reuse-port

  // Adds options (Args::host_args()); one that args gives already
  // replaces it there (the host takes each option once).
  void add_args(const std::vector<std::string> &more);
};

// pilohost, built beside the benchmarks, serving the game on a free port
// of 127.0.0.1 with a data folder of its own in a new temporary folder.
class Host {
 public:
  Host() = default;
  ~Host();  // kills a host still running; removes the folder
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // Makes the folder and the accounts, starts the host and waits until it
  // serves and the game's thread runs.  Returns false, with *error, when
  // it does not start within 30 s (its console output is in *error).
  bool start(const HostConfig &config, std::string *error);

  // Stops the host (SIGTERM) and waits for it, at most 30 s (then it is
  // killed).  Returns its exit code; -1 when it was killed or crashed
  // (*why says how).
  int stop(std::string *why);

  int port() const { return port_; }
  int web_port() const { return web_port_; }  // 0 unless config.web
  int ssh_port() const { return ssh_port_; }  // 0 unless config.ssh
  pid_t pid() const { return pid_; }
  std::string console() const;  // what the host printed
  // The password-check workers the host said it runs (0: not said).
  int hash_workers() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  int web_port_ = 0;
  int ssh_port_ = 0;
};

// What /proc says of a process.
struct ProcReading {
  double cpu_s = 0;        // user + system time of every thread so far
  double main_cpu_s = 0;   // of its first thread (pilohost's event loop)
  int threads = 0;         // threads now
  long rss_kib = 0;        // VmRSS
  long hwm_kib = 0;        // VmHWM, the peak VmRSS so far
};
ProcReading read_proc(pid_t pid);
// The CPU time (user + system, seconds) of each of a process's threads so
// far, by thread id.
std::vector<std::pair<pid_t, double>> thread_cpu(pid_t pid);

// The open files of a process now (the entries of /proc/<pid>/fd; -1 when
// they cannot be read), and its soft limit on them (-1: not known;
// kUnlimitedFiles when it has none).
int open_files(pid_t pid);
long file_limit(pid_t pid);
inline constexpr long kUnlimitedFiles = 1L << 30;

// Raises the soft limit on open files to the hard one: thousands of lines
// on the bench's side, and as many on the host's (it inherits the limit).
// Returns the limit now in force.
long raise_file_limit();

// The process that listens on the TCP port of address (0: any address),
// found as the owner of the listening socket's inode (/proc/net/tcp and
// /proc/<pid>/fd): -1 when there is none, or it belongs to a user whose
// files this process may not read.
pid_t find_listener(uint32_t address, int port);

// Keeps the calling thread, and the threads it makes from now on, on the
// CPUs of list ("6-14", "0,2,4-5"), as taskset does.  Returns false, with
// *error, on a list that names none or on a CPU this machine lacks.
bool pin_to_cpus(const std::string &list, std::string *error);

// What a file holds (a /proc file, a host's console); empty when it
// cannot be read.
std::string read_file(const std::filesystem::path &p);

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_HOST_H
