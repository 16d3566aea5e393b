// host.cc -- the host process a load benchmark starts, and what /proc
// tells of a process.
#include "bench/bots/host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "bench/bots/clock.h"
#include "platform/accounts/account_store.h"
#include "platform/accounts/password_hash.h"
#include "platform/store/store.h"

namespace fs = std::filesystem;

namespace pilo::bench {

namespace {

constexpr auto kStartWait = std::chrono::seconds(30);  // for the host to serve, or to exit

// The number after name in /proc/<pid>/status (KiB for the Vm fields).
long status_field(const std::string &status, const char *name) {
  // name carries its colon, as in "VmRSS:"; atol then skips the blanks and stops at the unit. A
  // missing field, or an empty status, reads as 0.
  size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

// The fields of a /proc stat line after the command's name: the state
// is field 0, utime 11, stime 12, num_threads 17.
std::vector<std::string> stat_fields(const fs::path &p) {
  std::string s = read_file(p);
  std::vector<std::string> v;
  // The command's name stands in parentheses and may itself hold blanks and parentheses, so the
  // fields are counted from the last ")". The + 2 skips it and the blank after it.
  size_t rp = s.rfind(')');
  if (rp == std::string::npos || rp + 2 > s.size()) return v;
  std::istringstream in(s.substr(rp + 2));
  std::string f;
  while (in >> f) v.push_back(f);
  return v;
}

double cpu_of(const std::vector<std::string> &f) {
  // A process that has gone gives no fields and so reads as 0. Times are in clock ticks: 250 user
  // and 50 system ticks at 100 a second make 3.0 s.
  if (f.size() < 13) return 0;
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPUs of a list as taskset takes it: numbers and ranges, by commas.
bool parse_cpus(const std::string &list, cpu_set_t *set, std::string *error) {
  CPU_ZERO(set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  std::istringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    long first = -1, last = -1;
    char dash = 0, extra = 0;
    // The count of conversions tells the forms apart: "5" gives 1, "4-5" gives 3, "4-" gives 2,
    // and "4-5x" gives 4 because extra catches the tail. The last two are refused.
    const int n = std::sscanf(part.c_str(), "%ld%c%ld%c", &first, &dash, &last, &extra);
    if (n == 1) last = first;
    if (!((n == 1) || (n == 3 && dash == '-')) || first < 0 || last < first || last >= online ||
        last >= CPU_SETSIZE) {
      *error = "\"" + list + "\" is no list of this machine's CPUs (0-" +
               std::to_string(online - 1) + ")";
      return false;
    }
    for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), set);
  }
  // Reached with an empty list, for which the loop above sees no part.
  if (CPU_COUNT(set) == 0) {
    *error = "\"" + list + "\" names no CPU";
    return false;
  }
  return true;
}

}  // namespace

// ---- /proc, and the process's own limits ------------------------------------

std::string read_file(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool pin_to_cpus(const std::string &list, std::string *error) {
  cpu_set_t set;
  // Parsed in full first, so a bad list leaves the thread's CPUs as they were. The 0 below means
  // the calling thread.
  if (!parse_cpus(list, &set, error)) return false;
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    *error = std::string("sched_setaffinity: ") + std::strerror(errno);
    return false;
  }
  return true;
}

int open_files(pid_t pid) {
  std::error_code ec;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  int n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return -1;
    ++n;
  }
  return n;
}

long file_limit(pid_t pid) {
  // "Max open files            20000                20000                files"
  std::istringstream limits(read_file("/proc/" + std::to_string(pid) + "/limits"));
  std::string row;
  while (std::getline(limits, row)) {
    if (!row.starts_with("Max open files")) continue;
    // 14 is the length of "Max open files"; the soft limit is the first column after it.
    // "unlimited" counts for the soft limit when it comes before the first digit: in "1024
    // unlimited" the digit comes first, so 1024 is returned.
    const std::string_view soft = std::string_view(row).substr(14);
    const size_t unlimited = soft.find("unlimited");
    if (unlimited != std::string_view::npos && soft.find_first_of("0123456789") > unlimited)
      return kUnlimitedFiles;
    return std::atol(row.c_str() + 14);
  }
  return -1;
}

long raise_file_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  // Read again because setrlimit may be refused; this gives the limit in force either way.
  getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<long>(rl.rlim_cur);
}

ProcReading read_proc(pid_t pid) {
  ProcReading r;
  const fs::path dir = "/proc/" + std::to_string(pid);
  std::vector<std::string> all = stat_fields(dir / "stat");
  r.cpu_s = cpu_of(all);
  if (all.size() > 17) r.threads = std::atoi(all[17].c_str());
  // The first thread's id equals the process id, so this file covers that thread alone, while the
  // stat file above sums the whole process.
  r.main_cpu_s = cpu_of(stat_fields(dir / "task" / std::to_string(pid) / "stat"));
  std::string status = read_file(dir / "status");
  r.rss_kib = status_field(status, "VmRSS:");
  r.hwm_kib = status_field(status, "VmHWM:");
  return r;
}

std::vector<std::pair<pid_t, double>> thread_cpu(pid_t pid) {
  std::vector<std::pair<pid_t, double>> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::atoi(e.path().filename().c_str());
    // A thread that ends between the listing and this read has no stat file left and is reported
    // with 0 s.
    out.emplace_back(tid, cpu_of(stat_fields(e.path() / "stat")));
  }
  return out;
}

// Works in two steps: the socket tables give the inode of a listening socket that matches, then
// the fd links of the processes in /proc are searched for the one that holds this inode. address
// is in host byte order.
pid_t find_listener(uint32_t address, int port) {
  // /proc/net/tcp and tcp6: "sl local_address rem_address st ... uid
  // timeout inode", the local address in hex as the kernel holds it (the
  // address's bytes in network order, read as a number of this machine),
  // a colon, the port.  An IPv6 listener serves IPv4 callers on :: and
  // on ::ffff:a.b.c.d.
  constexpr int kListen = 0x0A;
  const std::string kAny6(32, '0'), kMapped6 = "0000000000000000FFFF0000";
  std::string inode;
  for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream table(read_file(file));
    std::string row;
    std::getline(table, row);  // the heading
    while (inode.empty() && std::getline(table, row)) {
      std::istringstream f(row);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, ino;
      if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> ino))
        continue;
      const size_t colon = local.find(':');
      if (colon == std::string::npos || std::strtol(state.c_str(), nullptr, 16) != kListen ||
          std::strtol(local.c_str() + colon + 1, nullptr, 16) != port)
        continue;
      std::string hex = local.substr(0, colon);
      if (hex == kAny6) hex = "00000000";
      if (hex.size() == 32 && hex.starts_with(kMapped6)) hex = hex.substr(kMapped6.size());
      if (hex.size() != 8) continue;
      const uint32_t at = ntohl(static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
      if (at == address || at == 0 || address == 0) inode = ino;
    }
  }
  if (inode.empty() || inode == "0") return -1;
  const std::string want = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto &p : fs::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fec;
    // With an error code, a process that has ended or whose fd folder may not be read gives an
    // empty walk instead of an exception, and the search goes on.
    for (const auto &fd : fs::directory_iterator(p.path() / "fd", fec)) {
      std::error_code lec;
      if (fs::read_symlink(fd.path(), lec).string() == want) return std::atoi(name.c_str());
    }
  }
  return -1;
}

// ---- Host ------------------------------------------------------------------

void HostConfig::add_args(const std::vector<std::string> &more) {
  for (const std::string &m : more) {
    if (!m.starts_with("--")) continue;
    // args is kept as name and value pairs, hence the steps of 2. With "--a 1 --b 2", adding "--a
    // 3" erases the first pair and leaves "--b 2 --a 3".
    for (size_t i = 0; i + 1 < args.size(); i += 2)
      if (args[i] == m) {
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        break;
      }
  }
  args.insert(args.end(), more.begin(), more.end());
}

Host::~Host() {
  // The test matters: kill() with -1 would signal every process this user may signal. The wait
  // reaps the host, so it no longer writes in the folder when that is removed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string Host::console() const { return read_file(folder_ / "host.log"); }

int Host::hash_workers() const {
  static const std::regex workers("([0-9]+) password-check workers");
  // Kept in a local because the match holds iterators into it.
  std::string text = console();
  std::smatch m;
  return std::regex_search(text, m, workers) ? std::atoi(m[1].str().c_str()) : 0;
}

// Runs in a fixed order: folder, accounts, command line, fork, then reading the log until the
// ports and the thread's start show in it. On failure the folder, and a host still running, are
// left to the destructor.
bool Host::start(const HostConfig &config, std::string *error) {
  std::string tmpl = (fs::temp_directory_path() / "pilo-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    *error = tmpl + ": " + std::strerror(errno);
    return false;
  }
  // Set once mkdtemp has put the real name in tmpl, so the destructor never removes a folder that
  // was not made here.
  folder_ = tmpl;
  const fs::path data = folder_ / "var";
  fs::create_directories(data);
  if (config.accounts > 0) {
    std::string why;
    std::unique_ptr<accounts::AccountStore> store;
    if (config.store.empty()) {
      store = accounts::AccountStore::open(data / "pilohost.db", &why);
    } else if (auto shared = store::Store::open(config.store, data, &why)) {
      store = shared->take_accounts();
    }
    if (!store) {
      *error = why;
      return false;
    }
    // One hash for every account: the host checks each at its own cost.
    std::optional<std::string> hash = accounts::hash_password(kBotPassword);
    if (!hash) {
      *error = "cannot hash the bots' password";
      return false;
    }
    for (int i = 0; i < config.accounts; ++i) {
      accounts::StoredAccount a;
      a.userid = config.account_prefix + std::to_string(i);
      a.pwhash = *hash;
      // In a shared store an account may exist already, made for another host, and that is
      // accepted. In the host's own new folder a duplicate is an error.
      if (accounts::StoreResult res = store->add(a);
          !res.ok() && !(res.code == accounts::StoreResult::Code::kExists && !config.store.empty())) {
        *error = a.userid + ": " + res.message;
        return false;
      }
    }
  }

  const fs::path log = folder_ / "host.log";
  // Off gives "0", on with a port gives that port, and on without one gives "-1"; the port in use
  // is then read from the log.
  const auto port_arg = [](bool on, int port) { return !on ? "0" : port ? std::to_string(port) : "-1"; };
  std::vector<std::string> args = {PILOHOST, "serve", "--data", data.string(), "--port",
                                   std::to_string(config.port),
                                   "--http-port", port_arg(config.web, config.web_port),
                                   "--ssh-port", port_arg(config.ssh, config.ssh_port),
                                   "--module", TRENKO_DIR};
  if (!config.store.empty()) args.insert(args.end(), {"--store", config.store});
  if (config.reuse_port) args.push_back("--reuse-port");
  args.insert(args.end(), config.args.begin(), config.args.end());
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not change from here until execv.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cpu_set_t cpus;
  // Checked before the fork, while a bad list can still be reported through *error; the child can
  // tell no more than exit status 127.
  if (!config.cpus.empty() && !parse_cpus(config.cpus, &cpus, error)) return false;
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // The child leaves by _exit, which skips the exit handlers and the stdio buffers it copied
    // from the bench.
    if (!config.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(127);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both outputs share one open file and its offset, so they follow each other in the log
    // instead of overwriting.
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }

  const std::regex serving("serving on 127\\.0\\.0\\.1:([0-9]+)");
  const std::regex web("web page on http://127\\.0\\.0\\.1:([0-9]+)/");
  const std::regex ssh("ssh on 127\\.0\\.0\\.1:([0-9]+) ");
  const auto until = Clock::now() + kStartWait;
  while (Clock::now() < until) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // The host is reaped and its number may be used again, so pid_ is cleared before the
      // destructor could signal it. st is the raw wait status: an exit code of 127 shows as 32512.
      pid_ = -1;
      *error = "the host exited (status " + std::to_string(st) + "):\n" + console();
      return false;
    }
    // The whole log is read anew each turn, since a line may have been half written the last time;
    // a port already found is not searched for again.
    std::string text = console();
    std::smatch m;
    if (port_ == 0 && std::regex_search(text, m, serving)) port_ = std::atoi(m[1].str().c_str());
    if (config.web && web_port_ == 0 && std::regex_search(text, m, web))
      web_port_ = std::atoi(m[1].str().c_str());
    if (config.ssh && ssh_port_ == 0 && std::regex_search(text, m, ssh))
      ssh_port_ = std::atoi(m[1].str().c_str());
    // The game's thread runs once the module has started.
    if (port_ != 0 && (!config.web || web_port_ != 0) && (!config.ssh || ssh_port_ != 0) &&
        text.find("THREAD STARTED") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "the host did not start within 30 s:\n" + console();
  return false;
}

int Host::stop(std::string *why) {
  if (pid_ <= 0) {
    *why = "the host was not running";
    return -1;
  }
  kill(pid_, SIGTERM);
  int st = 0;
  const auto until = Clock::now() + kStartWait;
  pid_t got = 0;
  // waitpid gives 0 while the host still runs, so the loop ends on its exit or at the time limit.
  while ((got = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (got == 0) {
    kill(pid_, SIGKILL);
    // Without WNOHANG this blocks until the killed host is reaped.
    waitpid(pid_, &st, 0);
    pid_ = -1;
    *why = "the host did not exit within 30 s of SIGTERM";
    return -1;
  }
  // From here a second stop() reports that the host was not running, and the destructor sends no
  // signal.
  pid_ = -1;
  // Tested first because WEXITSTATUS has a meaning only for a process that exited by itself.
  if (WIFSIGNALED(st)) {
    *why = std::string("the host died of signal ") + strsignal(WTERMSIG(st));
    return -1;
  }
  *why = "exit code " + std::to_string(WEXITSTATUS(st));
  return WEXITSTATUS(st);
}

}  // namespace pilo::bench
