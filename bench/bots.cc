// bots.cc -- the host process, loopback telnet, WebSocket and SSH lines,
// the callers' loop, the normal caller and the figures of the load
// benchmarks.
#include "bench/bots.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // TCP_NODELAY, and TCP_INFO's byte counts (glibc's tcp.h lacks them)
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "platform/accounts/account_store.h"
#include "platform/accounts/password_hash.h"

namespace fs = std::filesystem;

namespace pilo::bench {

namespace {

// Telnet's bytes, as the lines read and answer them.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kSb = 250, kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptTtype = 24,
                        kOptNaws = 31;

constexpr int kTurnMs = 5;                          // longest poll of the callers' loop
constexpr size_t kReadSize = 65536;                 // one read of a line
constexpr size_t kTextKeep = 4096, kTextMax = 8192; // text kept for the prompts
constexpr auto kStartWait = std::chrono::seconds(30);  // for the host to serve, or to exit

// The WebSocket's opcodes and bounds.
constexpr unsigned char kWsContinuation = 0x0, kWsText = 0x1, kWsBinary = 0x2, kWsClose = 0x8,
                        kWsPing = 0x9, kWsPong = 0xA;
constexpr size_t kWsHeadMax = 8192;            // the host's answer to the upgrade
constexpr uint64_t kWsMessageMax = 1u << 20;   // one message of the host's
constexpr size_t kWsControlMax = 125;          // a control frame's payload
const char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char *bytes, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes,
                            static_cast<int>(n));
  out.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return out;
}

// What a server must answer to a Sec-WebSocket-Key: the base64 of the
// SHA-1 of the key and the protocol's GUID.
std::string websocket_accept(const std::string &key) {
  const std::string in = key + kWsGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return base64(md, len);
}

// The masks and keys of the WebSocket lines (one thread's).
std::mt19937 &ws_random() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The junk that flood() sends: lines of 78 letters and CR LF, as a caller
// pasting a big text would type them.
const std::string &junk() {
  static const std::string text = [] {
    std::string s;
    for (int line = 0; line < 819; ++line) {
      for (int k = 0; k < 78; ++k) s.push_back(static_cast<char>('a' + (line + k) % 26));
      s += "\r\n";
    }
    return s;
  }();
  return text;
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The number after name in /proc/<pid>/status (KiB for the Vm fields).
long status_field(const std::string &status, const char *name) {
  size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

// The fields of a /proc stat line after the command's name: the state
// is field 0, utime 11, stime 12, num_threads 17.
std::vector<std::string> stat_fields(const fs::path &p) {
  std::string s = slurp(p);
  std::vector<std::string> v;
  size_t rp = s.rfind(')');
  if (rp == std::string::npos || rp + 2 > s.size()) return v;
  std::istringstream in(s.substr(rp + 2));
  std::string f;
  while (in >> f) v.push_back(f);
  return v;
}

double cpu_of(const std::vector<std::string> &f) {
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
  if (CPU_COUNT(set) == 0) {
    *error = "\"" + list + "\" names no CPU";
    return false;
  }
  return true;
}

}  // namespace

bool pin_to_cpus(const std::string &list, std::string *error) {
  cpu_set_t set;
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
  std::istringstream limits(slurp("/proc/" + std::to_string(pid) + "/limits"));
  std::string row;
  while (std::getline(limits, row))
    if (row.starts_with("Max open files")) return std::atol(row.c_str() + 14);
  return -1;
}

long raise_file_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<long>(rl.rlim_cur);
}

uint32_t loopback_address(int net, int i) {
  return (127u << 24) | (static_cast<uint32_t>(net & 255) << 16) |
         (static_cast<uint32_t>((i / 250) & 255) << 8) | static_cast<uint32_t>(i % 250 + 1);
}

std::string address_text(uint32_t address) {
  in_addr a{htonl(address)};
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

bool parse_address(const std::string &text, uint32_t *address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- Args ------------------------------------------------------------------

Args::Args(int argc, char **argv) {
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) words_.emplace_back(argv[i]);
  for (++i; i < argc; ++i) host_.emplace_back(argv[i]);
  taken_.assign(words_.size(), false);
}

double Args::number(const char *name, double def) {
  for (size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = taken_[i + 1] = true;
      char *end = nullptr;
      double v = std::strtod(words_[i + 1].c_str(), &end);
      if (end != nullptr && *end == '\0' && end != words_[i + 1].c_str()) return v;
      taken_[i + 1] = false;  // not a number: reported as unknown
      return def;
    }
  return def;
}

std::string Args::text(const char *name, const std::string &def) {
  for (size_t i = 0; i + 1 < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = taken_[i + 1] = true;
      return words_[i + 1];
    }
  return def;
}

bool Args::flag(const char *name) {
  for (size_t i = 0; i < words_.size(); ++i)
    if (words_[i] == name) {
      taken_[i] = true;
      return true;
    }
  return false;
}

std::string Args::unknown() const {
  std::string out;
  for (size_t i = 0; i < words_.size(); ++i)
    if (!taken_[i]) out += (out.empty() ? "" : " ") + words_[i];
  return out;
}

// ---- Samples ---------------------------------------------------------------

void Samples::merge(const Samples &other) {
  v_.insert(v_.end(), other.v_.begin(), other.v_.end());
  sorted_ = false;
}

void Samples::sort() {
  if (!sorted_) std::sort(v_.begin(), v_.end());
  sorted_ = true;
}

double Samples::quantile(double q) {
  if (v_.empty()) return 0;
  sort();
  return v_[std::min(v_.size() - 1, static_cast<size_t>(q * static_cast<double>(v_.size())))];
}

double Samples::max() {
  if (v_.empty()) return 0;
  sort();
  return v_.back();
}

size_t Samples::above(double v) const {
  return static_cast<size_t>(std::count_if(v_.begin(), v_.end(), [v](double x) { return x > v; }));
}

std::string Samples::summary(const char *unit) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "median %.2f %s, p99 %.2f %s, max %.2f %s", quantile(0.5), unit,
                quantile(0.99), unit, max(), unit);
  return buf;
}

// ---- /proc -----------------------------------------------------------------

ProcReading read_proc(pid_t pid) {
  ProcReading r;
  const fs::path dir = "/proc/" + std::to_string(pid);
  std::vector<std::string> all = stat_fields(dir / "stat");
  r.cpu_s = cpu_of(all);
  if (all.size() > 17) r.threads = std::atoi(all[17].c_str());
  r.main_cpu_s = cpu_of(stat_fields(dir / "task" / std::to_string(pid) / "stat"));
  std::string status = slurp(dir / "status");
  r.rss_kib = status_field(status, "VmRSS:");
  r.hwm_kib = status_field(status, "VmHWM:");
  return r;
}

std::vector<std::pair<pid_t, double>> thread_cpu(pid_t pid) {
  std::vector<std::pair<pid_t, double>> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::atoi(e.path().filename().c_str());
    out.emplace_back(tid, cpu_of(stat_fields(e.path() / "stat")));
  }
  return out;
}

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
    std::istringstream table(slurp(file));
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
    for (size_t i = 0; i + 1 < args.size(); i += 2)
      if (args[i] == m) {
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        break;
      }
  }
  args.insert(args.end(), more.begin(), more.end());
}

Host::~Host() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string Host::console() const { return slurp(folder_ / "host.log"); }

int Host::hash_workers() const {
  static const std::regex workers("([0-9]+) password-check workers");
  std::string text = console();
  std::smatch m;
  return std::regex_search(text, m, workers) ? std::atoi(m[1].str().c_str()) : 0;
}

bool Host::start(const HostConfig &config, std::string *error) {
  std::string tmpl = (fs::temp_directory_path() / "pilo-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    *error = tmpl + ": " + std::strerror(errno);
    return false;
  }
  folder_ = tmpl;
  const fs::path data = folder_ / "var";
  fs::create_directories(data);
  if (config.accounts > 0) {
    std::string why;
    auto store = accounts::AccountStore::open(data / "pilohost.db", &why);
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
      if (accounts::StoreResult res = store->add(a); !res.ok()) {
        *error = a.userid + ": " + res.message;
        return false;
      }
    }
  }

  const fs::path log = folder_ / "host.log";
  std::vector<std::string> args = {PILOHOST, "serve", "--data", data.string(), "--port", "0",
                                   "--http-port", config.web ? "-1" : "0",
                                   "--ssh-port", config.ssh ? "-1" : "0",
                                   "--module", TRENKO_DIR};
  args.insert(args.end(), config.args.begin(), config.args.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cpu_set_t cpus;
  if (!config.cpus.empty() && !parse_cpus(config.cpus, &cpus, error)) return false;
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    if (!config.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(127);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
      pid_ = -1;
      *error = "the host exited (status " + std::to_string(st) + "):\n" + console();
      return false;
    }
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
  while ((got = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (got == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    *why = "the host did not exit within 30 s of SIGTERM";
    return -1;
  }
  pid_ = -1;
  if (WIFSIGNALED(st)) {
    *why = std::string("the host died of signal ") + strsignal(WTERMSIG(st));
    return -1;
  }
  *why = "exit code " + std::to_string(WEXITSTATUS(st));
  return WEXITSTATUS(st);
}

// ---- Line ------------------------------------------------------------------

void Line::reset(bool terminal, Clock::time_point now) {
  close();
  ended_ = false;
  connected_ = false;
  fresh_ = 0;
  fresh_text_.clear();
  text_.clear();
  out_.clear();
  out_pos_ = 0;
  flood_left_ = 0;
  telnet_ = 0;
  esc_ = 0;
  reports_ = 0;
  terminal_ = terminal;
  opened_at_ = now;
  last_data_ = {};
  ws_ = false;
  ws_open_ = false;
  stalled_ = false;
  recv_buffer_ = 0;
  ws_accept_.clear();
  ws_head_.clear();
  ws_queued_.clear();
  ws_hdr_.clear();
  ws_left_ = 0;
  ws_in_payload_ = false;
  ws_in_message_ = false;
  ws_message_ = 0;
  ws_control_.clear();
  ssh_stage_ = SshStage::kNone;
  ssh_tcp_up_ = false;
  ssh_more_ = false;
  ssh_password_.clear();
  ssh_methods_only_ = false;
  ssh_methods_ = 0;
  ssh_wire_in_ = ssh_wire_out_ = 0;
}

bool Line::open(uint32_t from, uint32_t to, int port, bool terminal, Clock::time_point now) {
  reset(terminal, now);
  return connect_from(from, to, port);
}

bool Line::open_websocket(uint32_t from, uint32_t to, int web_port, Clock::time_point now,
                          std::string_view path, int recv_buffer) {
  reset(false, now);  // the host asks a web caller nothing
  ws_ = true;
  unsigned char nonce[16];
  for (unsigned char &b : nonce) b = static_cast<unsigned char>(ws_random()() & 255);
  const std::string key = base64(nonce, sizeof nonce);
  ws_accept_ = websocket_accept(key);
  const std::string site = address_text(to) + ":" + std::to_string(web_port);
  // The first bytes of the line, sent once the connect is through.
  out_ = "GET " + std::string(path) + " HTTP/1.1\r\n"
         "Host: " + site + "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Origin: http://" + site + "\r\n"
         "\r\n";
  recv_buffer_ = recv_buffer;
  return connect_from(from, to, web_port);
}

bool Line::connect_from(uint32_t from, uint32_t to_address, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    ended_ = true;
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (recv_buffer_ > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recv_buffer_, sizeof recv_buffer_);
  // The local port is chosen at connect, for the whole 4-tuple: many
  // calls from one address would run out of ports chosen at bind.
  setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(to_address);
  if (from != 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    close();
    return false;
  }
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    connected_ = true;
  } else if (errno != EINPROGRESS) {
    close();
    return false;
  }
  return true;
}

void Line::close() {
  if (ssh_ != nullptr) {
    ssh_count_wire();
    // The session owns the socket and the channel: both go with it.
    ssh_disconnect(ssh_);
    ssh_free(ssh_);
    ssh_ = nullptr;
    ssh_channel_ = nullptr;
    ssh_stage_ = SshStage::kNone;
    fd_ = -1;
    ended_ = true;
    fresh_ = 0;
    return;
  }
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ended_ = true;
  fresh_ = 0;
}

short Line::events() const {
  if (ssh_ != nullptr) {
    // Writable matters while the connect is under way and while libssh
    // holds output the socket did not take.
    const bool out = !ssh_tcp_up_ || (ssh_get_poll_flags(ssh_) & SSH_WRITE_PENDING) != 0;
    return static_cast<short>(POLLIN | (out ? POLLOUT : 0));
  }
  if (fd_ < 0 || stalled_) return 0;
  if (!connected_) return POLLOUT;
  return static_cast<short>(POLLIN | (output_waiting() ? POLLOUT : 0));
}

void Line::finish_connect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close();
    return;
  }
  connected_ = true;
}

void Line::service(short revents, Clock::time_point now) {
  fresh_ = 0;
  fresh_text_.clear();
  if (stalled_) return;
  if (ssh_ != nullptr) {
    ssh_service(revents, now);
    return;
  }
  if (fd_ < 0) return;
  if (!connected_) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    finish_connect();
    if (!connected_) return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[kReadSize];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close();
      return;
    }
    if (n > 0) {
      fresh_ = static_cast<size_t>(n);
      last_data_ = now;
      bytes_in_ += static_cast<uint64_t>(n);
      if (ws_)
        ws_take(buf, static_cast<size_t>(n));
      else
        take(buf, static_cast<size_t>(n));
    }
  }
  flush();
}

bool Line::take_through(std::string_view s) {
  const size_t at = text_.find(s);
  if (at == std::string::npos) return false;
  text_.erase(0, at + s.size());
  return true;
}

std::string Line::last_words() const {
  std::string line, last;
  int esc = 0;  // 1 after ESC, 2 in a CSI
  for (char c : text_) {
    if (esc == 1) {
      esc = c == '[' ? 2 : 0;
      continue;
    }
    if (esc == 2) {
      if (c >= 0x40 && c <= 0x7e) esc = 0;
      continue;
    }
    if (c == '\x1b') {
      esc = 1;
    } else if (c == '\r' || c == '\n') {
      if (line.find_first_not_of(' ') != std::string::npos) last = line;
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && line.size() < 120) {
      line.push_back(c);
    }
  }
  if (line.find_first_not_of(' ') != std::string::npos) last = line;
  return last;
}

bool Line::arrived(std::string_view s) const {
  if (fresh_text_.empty()) return false;
  const size_t back = fresh_text_.size() + s.size();
  return text_.find(s, text_.size() > back ? text_.size() - back : 0) != std::string::npos;
}

void Line::send(std::string_view bytes) {
  if (ssh_ != nullptr) {
    out_.append(bytes);
    ssh_flush();
    return;
  }
  if (ws_) {
    if (bytes.empty()) return;
    if (!ws_open_) {
      ws_queued_.append(bytes);  // a client sends nothing before the 101
      return;
    }
    ws_send(kWsBinary, bytes);
    return;
  }
  out_.append(bytes);
  if (connected_) flush();
}

// ---- Line: SSH -----------------------------------------------------------------

bool Line::open_ssh(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                    const std::string &password, Clock::time_point now) {
  return ssh_open(from, to, ssh_port, user, password, false, now);
}

bool Line::open_ssh_methods(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                            Clock::time_point now) {
  return ssh_open(from, to, ssh_port, user, "", true, now);
}

bool Line::ssh_open(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                    const std::string &password, bool methods_only, Clock::time_point now) {
  reset(true, now);  // a terminal: the host asks the UTF-8 question
  ssh_methods_only_ = methods_only;
  ssh_ = ssh_new();
  if (ssh_ == nullptr) {
    ended_ = true;
    return false;
  }
  const std::string bind = address_text(from), host = address_text(to);
  int port = ssh_port, verbosity = SSH_LOG_NOLOG, no = 0, yes = 1;
  ssh_options_set(ssh_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port);
  if (from != 0) ssh_options_set(ssh_, SSH_OPTIONS_BINDADDR, bind.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // No configuration or known hosts of the machine's user: every session
  // asks the same and reads no files.
  ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(ssh_, SSH_OPTIONS_NODELAY, &yes);  // keys leave at once, as on a telnet line
  ssh_set_blocking(ssh_, 0);
  ssh_password_ = password;
  ssh_stage_ = SshStage::kConnect;
  if (!ssh_advance()) {
    close();
    return false;
  }
  return true;
}

// Takes the login's steps as far as the server's answers allow; false
// when one fails.
bool Line::ssh_advance() {
  for (;;) {
    int rc = SSH_ERROR;
    switch (ssh_stage_) {
      case SshStage::kConnect:
        rc = ssh_connect(ssh_);
        if (fd_ < 0 && ssh_get_fd(ssh_) != SSH_INVALID_SOCKET) fd_ = ssh_get_fd(ssh_);
        if (rc == SSH_AGAIN) return fd_ >= 0;
        if (rc != SSH_OK) return false;
        ssh_tcp_up_ = connected_ = true;
        ssh_stage_ = ssh_methods_only_ ? SshStage::kMethods : SshStage::kAuth;
        break;
      case SshStage::kMethods:
        // The host turns a login with no secret down, saying what it takes.
        rc = ssh_userauth_none(ssh_, nullptr);
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return false;
        ssh_methods_ = ssh_userauth_list(ssh_, nullptr);
        ssh_stage_ = SshStage::kOffered;
        return true;
      case SshStage::kAuth:
        rc = ssh_userauth_password(ssh_, nullptr, ssh_password_.c_str());
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_SUCCESS) return false;
        ssh_stage_ = SshStage::kChannel;
        break;
      case SshStage::kChannel:
        if (ssh_channel_ == nullptr && (ssh_channel_ = ssh_channel_new(ssh_)) == nullptr)
          return false;
        rc = ssh_channel_open_session(ssh_channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kPty;
        break;
      case SshStage::kPty:
        rc = ssh_channel_request_pty_size(ssh_channel_, "xterm", 80, 24);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kShell;
        break;
      case SshStage::kShell:
        rc = ssh_channel_request_shell(ssh_channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kOpen;
        ssh_more_ = true;  // the host's first bytes may have come with the answer
        return true;
      default:
        return true;
    }
  }
}

void Line::ssh_service(short revents, Clock::time_point now) {
  if (!ssh_tcp_up_ && (revents & POLLOUT) != 0) ssh_tcp_up_ = true;
  if (revents == 0 && !ssh_more_) return;
  if (ssh_stage_ == SshStage::kOffered && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    close();  // it asks nothing more: whatever the host says now ends it
    return;
  }
  if (ssh_stage_ != SshStage::kOpen) {
    if (!ssh_advance()) {
      close();
      return;
    }
    if (ssh_stage_ != SshStage::kOpen) {
      ssh_count_wire();
      return;
    }
  }
  // One read a turn, as on the other lines; what libssh holds beyond it
  // is read on the next turn (poll would not say so).
  ssh_more_ = false;
  char buf[kReadSize];
  const int n = ssh_channel_read_timeout(ssh_channel_, buf, sizeof buf, 0, 0);
  if (n == SSH_ERROR || n == SSH_EOF) {
    close();
    return;
  }
  ssh_more_ = ssh_more_ || n == static_cast<int>(sizeof buf);
  if (n > 0) {
    fresh_ = static_cast<size_t>(n);
    last_data_ = now;
    for (int i = 0; i < n; ++i) data_byte(buf[i]);
    if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
  } else if (ssh_channel_is_eof(ssh_channel_) || ssh_channel_is_closed(ssh_channel_) ||
             !ssh_is_connected(ssh_)) {
    close();
    return;
  }
  ssh_flush();
  ssh_count_wire();
}

// Hands the queued bytes to the channel (libssh sends what the socket
// takes and keeps the rest until it is writable).  A write also reads
// what has come on the socket into libssh's buffers, where poll does not
// see it: the next turn reads the channel whatever poll says.
void Line::ssh_flush() {
  if (ssh_stage_ != SshStage::kOpen) return;
  if (out_pos_ < out_.size()) ssh_more_ = true;
  while (out_pos_ < out_.size()) {
    const int n = ssh_channel_write(ssh_channel_, out_.data() + out_pos_,
                                    static_cast<uint32_t>(out_.size() - out_pos_));
    if (n == SSH_ERROR) {
      out_.clear();  // the connection is gone: the next read ends the line
      out_pos_ = 0;
      return;
    }
    if (n <= 0) return;  // the channel's window is full
    out_pos_ += static_cast<size_t>(n);
  }
  out_.clear();
  out_pos_ = 0;
}

// Adds what the connection received and sent since the last count, as
// the kernel counts it (the SSH packets' payload of TCP, framing included).
void Line::ssh_count_wire() {
  if (fd_ < 0) return;
  tcp_info ti{};
  socklen_t len = sizeof ti;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return;
  if (ti.tcpi_bytes_received > ssh_wire_in_) {
    bytes_in_ += ti.tcpi_bytes_received - ssh_wire_in_;
    ssh_wire_in_ = ti.tcpi_bytes_received;
  }
  if (ti.tcpi_bytes_acked > ssh_wire_out_) {
    bytes_out_ += ti.tcpi_bytes_acked - ssh_wire_out_;
    ssh_wire_out_ = ti.tcpi_bytes_acked;
  }
}

// ---- Line: the WebSocket -------------------------------------------------------

void Line::ws_send(unsigned char opcode, std::string_view payload) {
  const size_t n = payload.size();
  std::string f;
  f.reserve(n + 14);
  f.push_back(static_cast<char>(0x80 | opcode));  // FIN: one frame a message
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));  // masked, as a client's frames must be
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 255));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> shift) & 255));
  }
  const uint32_t m = ws_random()();
  const char mask[4] = {static_cast<char>(m >> 24), static_cast<char>(m >> 16),
                        static_cast<char>(m >> 8), static_cast<char>(m)};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  out_.append(f);
  if (connected_) flush();
}

// The host's answer to the upgrade is complete: true when it took it.
bool Line::ws_head_done() {
  if (!ws_head_.starts_with("HTTP/1.1 101")) return false;
  const std::string head = lower(ws_head_);
  const std::string name = "\r\nsec-websocket-accept:";
  size_t at = head.find(name);
  if (at == std::string::npos) return false;
  at += name.size();
  size_t end = ws_head_.find("\r\n", at);
  std::string value = ws_head_.substr(at, end - at);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value == ws_accept_;
}

// One byte of a frame header; false when the frame is not allowed.
bool Line::ws_header_byte(unsigned char c) {
  ws_hdr_.push_back(static_cast<char>(c));
  if (ws_hdr_.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(ws_hdr_[0]);
  const auto b1 = static_cast<unsigned char>(ws_hdr_[1]);
  if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return false;  // no extensions; a server never masks
  const unsigned len7 = b1 & 0x7f;
  const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
  if (ws_hdr_.size() < need) return true;
  uint64_t len = len7;
  if (len7 >= 126) {
    len = 0;
    for (size_t i = 2; i < need; ++i) len = (len << 8) | static_cast<unsigned char>(ws_hdr_[i]);
  }
  ws_op_ = b0 & 0x0f;
  ws_fin_ = (b0 & 0x80) != 0;
  ws_hdr_.clear();
  if (ws_op_ >= 0x8) {
    if (!ws_fin_ || len > kWsControlMax) return false;
    if (ws_op_ != kWsClose && ws_op_ != kWsPing && ws_op_ != kWsPong) return false;
    ws_control_.clear();
  } else if (ws_op_ == kWsContinuation) {
    if (!ws_in_message_) return false;
  } else if (ws_op_ == kWsText || ws_op_ == kWsBinary) {
    if (ws_in_message_) return false;
    ws_in_message_ = true;
    ws_message_ = 0;
  } else {
    return false;
  }
  if (ws_op_ < 0x8) {
    if (len > kWsMessageMax - ws_message_) return false;
    ws_message_ += len;
  }
  ws_left_ = len;
  ws_in_payload_ = true;
  if (len == 0) ws_frame_done();
  return true;
}

void Line::ws_frame_done() {
  ws_in_payload_ = false;
  if (ws_op_ < 0x8) {
    if (ws_fin_) ws_in_message_ = false;
    return;
  }
  if (ws_op_ == kWsPing) {
    ws_send(kWsPong, ws_control_);
  } else if (ws_op_ == kWsClose) {
    // The host closes: echo its code, send what is waiting, and end.
    ws_send(kWsClose, std::string_view(ws_control_).substr(0, 2));
    flush();
    close();
  }
}

void Line::ws_take(const char *buf, size_t n) {
  size_t i = 0;
  if (!ws_open_) {
    while (i < n) {
      ws_head_.push_back(buf[i++]);
      if (ws_head_.ends_with("\r\n\r\n")) break;
      if (ws_head_.size() >= kWsHeadMax) {
        close();  // no answer to an upgrade is this long
        return;
      }
    }
    if (!ws_head_.ends_with("\r\n\r\n")) return;
    if (!ws_head_done()) {
      // Refused: what the host said is the line's text, and the line ends.
      for (char c : ws_head_) data_byte(c);
      close();
      return;
    }
    ws_open_ = true;
    ws_head_.clear();
    if (!ws_queued_.empty()) {
      std::string queued;
      queued.swap(ws_queued_);
      ws_send(kWsBinary, queued);
    }
  }
  while (i < n && fd_ >= 0) {
    if (!ws_in_payload_) {
      if (!ws_header_byte(static_cast<unsigned char>(buf[i++]))) {
        close();
        return;
      }
      continue;
    }
    const size_t k = static_cast<size_t>(std::min<uint64_t>(ws_left_, n - i));
    if (ws_op_ >= 0x8)
      ws_control_.append(buf + i, k);
    else
      for (size_t j = 0; j < k; ++j) data_byte(buf[i + j]);
    i += k;
    ws_left_ -= k;
    if (ws_left_ == 0) ws_frame_done();
  }
  if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
}

void Line::flood(uint64_t n) {
  flood_left_ += n;
  if (connected_) flush();
}

void Line::open_subnegotiation() {
  const unsigned char sb[] = {kIac, kSb, kOptTtype};
  send(std::string_view(reinterpret_cast<const char *>(sb), sizeof sb));
}

void Line::flush() {
  while (fd_ >= 0 && output_waiting()) {
    const char *p;
    size_t len;
    bool from_out = out_pos_ < out_.size();
    if (from_out) {
      p = out_.data() + out_pos_;
      len = out_.size() - out_pos_;
    } else {
      const std::string &j = junk();
      p = j.data() + flood_pos_;
      len = static_cast<size_t>(std::min<uint64_t>(flood_left_, j.size() - flood_pos_));
    }
    ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // The host has closed the line: what it said last is still to be
      // read (a refusal says why), and the line ends when that is done.
      out_.clear();
      out_pos_ = 0;
      flood_left_ = 0;
      return;
    }
    bytes_out_ += static_cast<uint64_t>(n);
    if (from_out) {
      out_pos_ += static_cast<size_t>(n);
      if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
      }
    } else {
      flood_left_ -= static_cast<uint64_t>(n);
      flood_pos_ = (flood_pos_ + static_cast<size_t>(n)) % junk().size();
    }
    if (static_cast<size_t>(n) < len) return;  // the socket is full
  }
}

void Line::answer_option(unsigned char verb, unsigned char option) {
  if (!terminal_) return;
  auto reply = [this](unsigned char v, unsigned char o) {
    const char b[] = {static_cast<char>(kIac), static_cast<char>(v), static_cast<char>(o)};
    send(std::string_view(b, sizeof b));
  };
  if (verb == kWill) {
    bool take = option == kOptEcho || option == kOptSga || option == kOptBinary;
    reply(take ? kDo : kDont, option);
  } else if (verb == kDo) {
    if (option == kOptNaws) {
      reply(kWill, kOptNaws);
      const unsigned char size[] = {kIac, kSb, kOptNaws, 0, 80, 0, 24, kIac, kSe};
      send(std::string_view(reinterpret_cast<const char *>(size), sizeof size));
    } else {
      bool take = option == kOptSga || option == kOptBinary || option == kOptTtype;
      reply(take ? kWill : kWont, option);
    }
  }
}

void Line::answer_subnegotiation() {
  constexpr char kSend = 1, kIs = 0;
  if (!terminal_ || sb_.size() < 2 || static_cast<unsigned char>(sb_[0]) != kOptTtype ||
      sb_[1] != kSend)
    return;
  // The same name every time: the host asks until a name repeats.
  const char head[] = {static_cast<char>(kIac), static_cast<char>(kSb),
                       static_cast<char>(kOptTtype), kIs};
  const char tail[] = {static_cast<char>(kIac), static_cast<char>(kSe)};
  send(std::string(head, sizeof head) + "XTERM" + std::string(tail, sizeof tail));
}

void Line::data_byte(char c) {
  text_.push_back(c);
  fresh_text_.push_back(c);
  if (!terminal_) return;
  // The probe's cursor question, ESC [ 6 n: the first is the UTF-8 test
  // (a UTF-8 terminal stands in column 1), a second the corner.
  static constexpr char kAsk[] = "\x1b[6n";
  if (c == kAsk[esc_]) {
    if (++esc_ == 4) {
      esc_ = 0;
      send(++reports_ == 1 ? "\x1b[1;1R" : "\x1b[24;80R");
    }
  } else {
    esc_ = c == '\x1b' ? 1 : 0;
  }
}

void Line::take(const char *buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(buf[i]);
    switch (telnet_) {
      case 0:
        if (c == kIac)
          telnet_ = 1;
        else
          data_byte(static_cast<char>(c));
        break;
      case 1:
        if (c == kIac) {
          data_byte(static_cast<char>(c));
          telnet_ = 0;
        } else if (c == kSb) {
          telnet_ = 3;
          sb_.clear();
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          telnet_ = 2;
        } else {
          telnet_ = 0;
        }
        break;
      case 2:
        answer_option(verb_, c);
        telnet_ = 0;
        break;
      case 3:
        if (c == kIac)
          telnet_ = 4;
        else if (sb_.size() < 64)
          sb_.push_back(static_cast<char>(c));
        break;
      default:
        if (c == kSe) {
          answer_subnegotiation();
          telnet_ = 0;
        } else {
          telnet_ = 3;
        }
        break;
    }
  }
  if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
}

// ---- The callers' loop -------------------------------------------------------

void run_callers(std::span<Caller *const> callers,
                 const std::function<bool(Clock::time_point)> &go_on) {
  std::vector<pollfd> pfds;
  std::vector<Caller *> polled;
  pfds.reserve(callers.size());
  polled.reserve(callers.size());
  while (go_on(Clock::now())) {
    pfds.clear();
    polled.clear();
    bool held = false;  // a line holds what arrived where poll does not see it
    for (Caller *c : callers)
      if (c->line.is_open()) {
        pfds.push_back(pollfd{c->line.fd(), c->line.events(), 0});
        polled.push_back(c);
        held = held || c->line.holds_input();
      }
    ::poll(pfds.data(), pfds.size(), held ? 0 : kTurnMs);
    const auto now = Clock::now();
    for (size_t k = 0; k < pfds.size(); ++k) polled[k]->line.service(pfds[k].revents, now);
    for (Caller *c : callers) c->step(now);
  }
}

// ---- BoardView ---------------------------------------------------------------

namespace {
// The screen's places of the board and of the panel's PIECES counter
// (module/screen/pilscr.h: SCR_BRDCOL, SCR_BRDROW, SCR_CELLW, PNL_PCSROW,
// PNL_CNTCOL, PNL_CNTW).
constexpr int kBoardCol = 43, kBoardRow = 2, kCellWidth = 2;
constexpr int kCounterRow = 9, kCounterCol = 67, kCounterWidth = 11;
constexpr int kPreviewRow = 19, kPreviewCol = 68;  // PRV_ROW, PRV_COL
constexpr int kBox = 4;                            // a piece's box is 4 x 4 cells
constexpr int kBoxTop = 15;                        // the mask bit of box cell (0, 0)
constexpr int kScreenRows = 24, kScreenCols = 80;
constexpr uint32_t kFullBlock = 0x2588;
constexpr size_t kParamsMax = 16;
}  // namespace

void BoardView::reset() { *this = BoardView(); }

std::string BoardView::top_rows(int rows) const {
  std::string out;
  for (int r = 0; r < rows && r < kRows; ++r) {
    out += out.empty() ? "|" : " |";
    for (int c = 0; c < kCols; ++c) {
      const size_t i = static_cast<size_t>(r * kCols + c);
      out += piece_[i] ? "@@" : cells_[i] ? "##" : "..";
    }
    out += "|";
  }
  return out;
}

int BoardView::param(size_t i, int def) const {
  size_t at = 0;
  for (size_t k = 0; k < i; ++k) {
    at = params_.find(';', at);
    if (at == std::string::npos) return def;
    ++at;
  }
  const int v = std::atoi(params_.c_str() + at);
  return v > 0 ? v : def;
}

void BoardView::end_number() {
  if (number_ < 0) return;
  counter_ = number_;
  ++counter_draws_;
  number_ = -1;
}

void BoardView::put(uint32_t ch) {
  const bool digit = ch >= '0' && ch <= '9';
  if (digit && row_ == kCounterRow && col_ >= kCounterCol && col_ < kCounterCol + kCounterWidth) {
    if (number_ < 0) {
      // The counter is drawn when the next piece comes: the one on the
      // board is no longer the falling one, and the preview still shows
      // the one that enters.
      if (!seen_) {
        seen_piece_ = piece_;
        seen_cells_ = cells_;
        seen_ = true;
      }
      piece_.reset();
      next_mask_ = preview_;
      number_ = 0;
    }
    if (number_ < 100000000) number_ = number_ * 10 + static_cast<long>(ch - '0');
  } else {
    end_number();
  }
  const int dc = col_ - kBoardCol;
  if (row_ >= kBoardRow && row_ < kBoardRow + kRows && dc >= 0 && dc < kCols * kCellWidth &&
      dc % kCellWidth == 0) {
    const size_t i = static_cast<size_t>((row_ - kBoardRow) * kCols + dc / kCellWidth);
    if (ch == kFullBlock) {
      cells_.set(i);
      piece_.set(i);
    } else if (ch == ' ') {
      cells_.reset(i);
      piece_.reset(i);
    }
  }
  const int pr = row_ - kPreviewRow, pc = col_ - kPreviewCol;
  if (pr >= 0 && pr < kBox && pc >= 0 && pc < kBox * kCellWidth && pc % kCellWidth == 0) {
    const auto bit = static_cast<uint16_t>(1u << (kBoxTop - (kBox * pr + pc / kCellWidth)));
    if (ch == kFullBlock) preview_ |= bit;
    else if (ch == ' ') preview_ &= static_cast<uint16_t>(~bit);
  }
  if (col_ < kScreenCols) ++col_;
}

void BoardView::control(char c) {
  end_number();
  if (c == '\r') col_ = 1;
  if (c == '\n' && row_ < kScreenRows) ++row_;
  if (c == '\b' && col_ > 1) --col_;
}

void BoardView::csi(char final) {
  end_number();
  const int n = param(0, 1);
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(param(0, 1), 1, kScreenRows);
      col_ = std::clamp(param(1, 1), 1, kScreenCols);
      break;
    case 'A': row_ = std::max(1, row_ - n); break;
    case 'B': row_ = std::min(kScreenRows, row_ + n); break;
    case 'C': col_ = std::min(kScreenCols, col_ + n); break;
    case 'D': col_ = std::max(1, col_ - n); break;
    case 'J':
      if (param(0, 0) == 2) {
        cells_.reset();
        piece_.reset();
        preview_ = 0;
      }
      break;
    default: break;  // colours and the rest move nothing on the board
  }
}

void BoardView::take(std::string_view text) {
  seen_ = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (esc_ == 1) {
      if (c == '[') {
        esc_ = 2;
        params_.clear();
      } else {
        esc_ = 0;
        if (c == '7') {
          saved_row_ = row_;
          saved_col_ = col_;
        } else if (c == '8') {
          row_ = saved_row_;
          col_ = saved_col_;
        }
      }
      continue;
    }
    if (esc_ == 2) {
      if (c >= 0x40 && c <= 0x7e) {
        esc_ = 0;
        csi(static_cast<char>(c));
      } else if (params_.size() < kParamsMax) {
        params_.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (utf8_left_ > 0 && (c & 0xC0) == 0x80) {
      utf8_ = (utf8_ << 6) | (c & 0x3F);
      if (--utf8_left_ == 0) {
        const int r = row_, col = col_;
        row_ = utf8_row_;
        col_ = utf8_col_;
        put(utf8_);
        row_ = r;
        col_ = col;
      }
      continue;
    }
    utf8_left_ = 0;
    if (c == 0x1b) {
      end_number();
      esc_ = 1;
    } else if (c < 0x20) {
      control(static_cast<char>(c));
    } else if (c < 0x80) {
      put(c);
    } else {
      // A UTF-8 lead byte: the character takes its column now and is
      // known when its last byte comes.
      utf8_left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      utf8_ = c & (c >= 0xF0 ? 0x07 : c >= 0xE0 ? 0x0F : 0x1F);
      utf8_row_ = row_;
      utf8_col_ = col_;
      end_number();
      if (col_ < kScreenCols) ++col_;
    }
  }
}

// ---- PieceWatch --------------------------------------------------------------

namespace {
constexpr int kStartCol = 3;  // PCE_STARTCOL: the box's column as a piece enters

bool box_cell(uint16_t mask, int r, int c) { return (mask >> (kBoxTop - (kBox * r + c))) & 1u; }

// A quarter turn anticlockwise: new (r, c) = old (c, 3 - r).
uint16_t quarter_turn(uint16_t mask) {
  uint16_t out = 0;
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c)
      if (box_cell(mask, c, kBox - 1 - r)) out |= static_cast<uint16_t>(1u << (kBoxTop - (kBox * r + c)));
  return out;
}
}  // namespace

bool PieceWatch::fits(const Place &p, const Cells &board) {
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c) {
      if (!box_cell(p.mask, r, c)) continue;
      const int y = p.row + r, x = p.col + c;
      if (x < 0 || x >= BoardView::kCols || y >= BoardView::kRows) return false;
      if (y >= 0 && board[static_cast<size_t>(y * BoardView::kCols + x)]) return false;
    }
  return true;
}

PieceWatch::Cells PieceWatch::shown(const Place &p) {
  Cells out;
  for (int r = 0; r < kBox; ++r)
    for (int c = 0; c < kBox; ++c) {
      const int y = p.row + r, x = p.col + c;
      if (box_cell(p.mask, r, c) && y >= 0 && y < BoardView::kRows && x >= 0 && x < BoardView::kCols)
        out.set(static_cast<size_t>(y * BoardView::kCols + x));
    }
  return out;
}

PieceWatch::Place PieceWatch::after_gravity(const Place &p, const Cells &board) {
  Place down = p;
  ++down.row;
  if (fits(down, board)) return down;
  Place landed = p;
  landed.landed = true;
  return landed;
}

// Where key leaves the piece; none when the game does not carry it out.
std::optional<PieceWatch::Place> PieceWatch::after_key(const Place &p, char key,
                                                       const Cells &board) {
  Place q = p;
  switch (key) {
    case '4': --q.col; break;
    case '6': ++q.col; break;
    case '7': q.mask = quarter_turn(p.mask); break;
    case '9': q.mask = quarter_turn(quarter_turn(quarter_turn(p.mask))); break;
    case ' ':
      while (true) {
        Place down = q;
        ++down.row;
        if (!fits(down, board)) break;
        q = down;
      }
      q.landed = true;
      return q;
    default: return std::nullopt;
  }
  if (!fits(q, board)) return std::nullopt;
  return q;
}

void PieceWatch::coming(uint16_t mask) {
  coming_ = mask;
  state_ = mask != 0 ? State::kComing : State::kLost;
}

bool PieceWatch::takes(char key, const Cells &cells) const {
  return known() && after_key(place_, key, cells & ~shown(place_)).has_value();
}

void PieceWatch::seen(const Cells &piece, const Cells &cells, char key) {
  if (state_ == State::kComing) {
    if (piece.none()) return;  // not in yet
    // In at the top: its lowest row of cells on the board's top row.
    int lowest = 0;
    for (int r = 0; r < kBox; ++r)
      for (int c = 0; c < kBox; ++c)
        if (box_cell(coming_, r, c)) lowest = r;
    place_ = Place{coming_, -lowest, kStartCol, false};
    state_ = shown(place_) == piece ? State::kKnown : State::kLost;
    return;
  }
  if (state_ != State::kKnown) return;
  // What the piece can have done since: what the key did and perhaps
  // gravity's step after it, or (no key, or one the game did not carry
  // out) gravity's step alone, which is then what the text was.  The
  // first way that matches the screen is taken (the key's answer alone
  // before the answer and gravity's step in one text, which is rarer);
  // none loses the piece.
  const Cells board = cells & ~piece;
  Place ways[2];
  int n = 0;
  if (const std::optional<Place> done = key != 0 ? after_key(place_, key, board) : std::nullopt) {
    ways[n++] = *done;
    if (!done->landed) ways[n++] = after_gravity(*done, board);
  } else {
    ways[n++] = after_gravity(place_, board);
  }
  std::optional<Place> found;
  for (int i = 0; i < n && !found; ++i)
    if (shown(ways[i]) == piece) found = ways[i];
  if (!found) {
    state_ = State::kLost;
    return;
  }
  place_ = *found;
  if (place_.landed) state_ = State::kLanded;
}

std::string PieceWatch::what() const {
  switch (state_) {
    case State::kNone: return "no piece yet";
    case State::kComing: return "a piece coming";
    case State::kLanded: return "the piece landed";
    case State::kLost: return "the piece not known";
    case State::kKnown: break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "piece %04x at row %d, column %d", place_.mask, place_.row,
                place_.col);
  return buf;
}

// ---- LoginGate, KeyTrace -------------------------------------------------------

bool LoginGate::enter() {
  if (most_ <= 0) {
    in_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  int now = in_.load(std::memory_order_relaxed);
  while (now < most_)
    if (in_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
  return false;
}

void KeyTrace::note(const std::string &line) {
  if (left_.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
  std::fprintf(stderr, "%s\n", line.c_str());  // one write: lines of threads do not mix
}

// ---- Player ------------------------------------------------------------------

namespace {
constexpr char kKeys[] = {'4', '6', '9', '4', '6', '7', ' '};  // left, right, turn, drop
constexpr auto kKeyGiveUp = std::chrono::milliseconds(2000);  // a key the game dropped
constexpr auto kCallAgain = std::chrono::seconds(1);  // after a call turned away
constexpr double kSlowKeyMs = 500;                      // keys slower than this are traced
constexpr const char *kGameName = "Pilo";               // the game in the host's menu

// The host's prompts, as the bot waits for them.
constexpr const char *kUseridPrompt = "User-ID: ";
constexpr const char *kPasswordPrompt = "Password: ";
constexpr const char *kNewUseridPrompt = "Your new user-id: ";
constexpr const char *kNewPasswordPrompt = "Choose a password (6 to 64 characters): ";
constexpr const char *kAgainPrompt = "Type the password again: ";
constexpr const char *kColourPrompt = "Do you want colour? (Y/N): ";
constexpr const char *kTerminalPrompt = "T to change";
constexpr const char *kHostMenuPrompt = "Your choice: ";
constexpr const char *kEntryPrompt = "Press Enter for the Pilo title screen: ";
constexpr const char *kGameMenuPrompt = "Enter plays): ";
constexpr const char *kLevelPrompt = "(Enter: 0): ";
constexpr const char *kGameOver = "Press any key for the menu.";
// What the host says when it makes no account for this caller.
constexpr const char *kTaken = "that user-id is taken";
constexpr const char *kNoAccounts = "makes no accounts for callers";
constexpr const char *kNoMoreAccounts = "makes no more accounts from your address";

// The text with its escapes and other controls shown, at most max bytes of it.
std::string shown(std::string_view text, size_t max) {
  std::string out;
  for (unsigned char c : text.substr(0, max)) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "<%02x>", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The number the host's module menu gives the game ("  2  Pilo"); 1 when
// the menu does not name it.
std::string menu_choice(const std::string &menu) {
  const std::string name = std::string("  ") + kGameName + "\r\n";
  const size_t at = menu.find(name);
  if (at == std::string::npos || at == 0 || !std::isdigit(static_cast<unsigned char>(menu[at - 1])))
    return "1";
  return std::string(1, menu[at - 1]);
}
}  // namespace

Player::Player(int index, Options options)
    : opt_(std::move(options)),
      userid_(opt_.userid.empty() ? "bot" + std::to_string(index) : opt_.userid),
      register_(opt_.register_first) {}

void Player::call(Clock::time_point now) {
  if (now < opt_.call_at) return;
  if (opt_.gate != nullptr) {
    if (!opt_.gate->enter()) return;
    in_gate_ = true;
  }
  ++calls_;
  bool opened = false;
  if (opt_.ssh) {
    // The SSH login carries the password: the host's next word is the
    // terminal's.
    opened = line.open_ssh(opt_.from, opt_.to, opt_.port, userid_, opt_.password, now);
    stage_ = Stage::kTerminal;
  } else {
    opened = opt_.web ? line.open_websocket(opt_.from, opt_.to, opt_.port, now)
                      : line.open(opt_.from, opt_.to, opt_.port, true, now);
    stage_ = Stage::kUserid;
  }
  if (first_call_at_ == Clock::time_point{}) first_call_at_ = now;
  seen_in_ = line.bytes_in();
  if (!opened) call_ended(now);
}

void Player::call_ended(Clock::time_point now) {
  if (in_gate_) {
    opt_.gate->leave();
    in_gate_ = false;
  }
  key_at_ = {};
  if (!logged_on()) {
    why_ = line.last_words();
    if (why_.empty()) why_ = "the call ended before the host asked anything";
    if (calls_ < opt_.tries) {
      stage_ = Stage::kBefore;
      opt_.call_at = now + kCallAgain;
      return;
    }
  }
  stage_ = Stage::kDead;
}

void Player::logged_on_now() {
  logged_on_at_ = line.last_data();
  if (in_gate_) {
    opt_.gate->leave();
    in_gate_ = false;
  }
}

void Player::step(Clock::time_point now) {
  if (stage_ == Stage::kBefore) {
    call(now);
    return;
  }
  if (stage_ == Stage::kDead) return;
  if (line.ended()) {
    call_ended(now);
    return;
  }
  // The bytes are counted as they came over the wire (on an SSH line the
  // kernel's count, which may run ahead of the data read).
  const uint64_t wire = line.bytes_in() - seen_in_;
  seen_in_ = line.bytes_in();
  if (record) {
    recorded_bytes += wire;
    if (stage_ == Stage::kPlaying) game_bytes += wire;
  }
  if (stage_ == Stage::kPlaying) {
    if (line.fresh() > 0) watch(line.fresh_text());
    play_step(now);
    return;
  }
  // The key after a game over went unanswered (the host let it pass):
  // press it again.
  if (stage_ == Stage::kMenu && again_at_ != Clock::time_point{} &&
      now - std::max(again_at_, line.last_data()) > kKeyGiveUp) {
    line.send("\r");
    again_at_ = now;
  }
  prompt_step();
}

void Player::prompt_step() {
  switch (stage_) {
    case Stage::kUserid:
      if (line.take_through(kUseridPrompt)) {
        if (register_) {
          line.send("NEW\r\n");
          stage_ = Stage::kRegister;
        } else {
          line.send(userid_ + "\r\n");
          stage_ = Stage::kPassword;
        }
      }
      break;
    case Stage::kRegister:
      // Taken (by an earlier run's bot, which had this password) or not
      // made here: the bot logs on to it instead.
      if (line.take_through(kTaken)) register_ = false;
      if (line.take_through(kNoAccounts) || line.take_through(kNoMoreAccounts)) {
        register_ = false;
        stage_ = Stage::kUserid;  // the host asks for a user-id again
      } else if (line.take_through(kNewUseridPrompt)) {
        line.send(register_ ? userid_ + "\r\n" : "\r\n");  // an empty one goes back to User-ID
        if (!register_) stage_ = Stage::kUserid;
      } else if (line.take_through(kNewPasswordPrompt) || line.take_through(kAgainPrompt)) {
        line.send(opt_.password + "\r\n");
      } else if (line.take_through(kColourPrompt)) {
        line.send("Y\r\n");
        register_ = false;
        registered_ = true;
        stage_ = Stage::kTerminal;
      }
      break;
    case Stage::kPassword:
      if (line.take_through(kPasswordPrompt)) {
        line.send(opt_.password + "\r\n");
        stage_ = Stage::kTerminal;
      }
      break;
    case Stage::kTerminal:
      if (line.take_through(kTerminalPrompt)) {
        logged_on_now();
        if (opt_.stop_at_logon) {
          stage_ = Stage::kLoggedOn;
          break;
        }
        line.send("\r\n");  // the terminal as found
        stage_ = Stage::kMenu;
      } else if (line.take_through(kUseridPrompt)) {
        // Refused (on already, or the check failed): try again.
        line.send(userid_ + "\r\n");
        stage_ = Stage::kPassword;
      }
      break;
    case Stage::kMenu: menu_step(); break;
    default: break;
  }
}

void Player::menu_step() {
  if (line.has(kHostMenuPrompt)) {
    const std::string choice = menu_choice(line.text());
    line.take_through(kHostMenuPrompt);
    line.send(choice + "\r\n");
  } else if (line.take_through(kEntryPrompt)) {
    line.send("\r\n");
  } else if (line.take_through(kGameMenuPrompt)) {
    line.send("P 0\r\n");
    start_game();
  } else if (line.take_through(kLevelPrompt)) {
    line.send("0\r\n");
    start_game();
  }
}

void Player::start_game() {
  again_at_ = {};
  stage_ = Stage::kPlaying;
  key_at_ = {};
  shown_pieces_ = 0;
  view_.reset();
  falling_ = PieceWatch();
  counter_draws_ = 0;
}

void Player::watch(std::string_view text) {
  view_.take(text);
  const char key = key_at_ != Clock::time_point{} ? key_ : 0;
  falling_.seen(view_.piece_seen(), view_.cells_seen(), key);
  if (view_.counter_draws() != counter_draws_) {
    counter_draws_ = view_.counter_draws();
    // A new game draws 0; a landed piece, one more than before.
    const long v = view_.counter();
    if (v > shown_pieces_ && record) pieces += static_cast<uint64_t>(v - shown_pieces_);
    shown_pieces_ = v;
    // The next piece, and it may be in already.
    falling_.coming(view_.next_mask());
    falling_.seen(view_.piece(), view_.cells(), 0);
  }
  if (key != 0) answered();
}

// The first text after a key has come: the key's answer when the game
// carried the key out.
void Player::answered() {
  const double ms = ms_between(key_at_, line.last_data());
  if (record) {
    if (key_fate_ == Fate::kTaken) latencies.add(ms);
    if (key_fate_ == Fate::kRefused) unanswered.add(ms);
    if (key_fate_ == Fate::kUnknown) ++keys_unknown;
  }
  if (opt_.trace != nullptr && record && ms > kSlowKeyMs) {
    const char *fate = key_fate_ == Fate::kTaken     ? "carried out"
                       : key_fate_ == Fate::kRefused ? "not carried out: it did not fit"
                                                     : "the piece not known";
    char head[200];
    std::snprintf(head, sizeof head, "slow key: %s '%c' after %.0f ms (%s), quiet %.0f ms before it",
                  userid_.c_str(), key_, ms, fate, ms_between(key_quiet_from_, key_at_));
    opt_.trace->note(std::string(head) + "\n  before it: " + key_before_ + "\n  what came: " +
                     shown(line.fresh_text(), 200));
  }
  key_at_ = {};
}

void Player::press(char key) {
  key_ = key;
  key_fate_ = !falling_.known()                   ? Fate::kUnknown
              : falling_.takes(key, view_.cells()) ? Fate::kTaken
                                                   : Fate::kRefused;
  if (opt_.trace != nullptr) key_before_ = falling_.what() + "; the board's top rows " + view_.top_rows(4);
  key_quiet_from_ = line.last_data();
  line.send(std::string(1, key));
  key_at_ = Clock::now();
  if (record) ++keys;
}

void Player::play_step(Clock::time_point now) {
  if (line.arrived(kGameOver)) {
    if (record) ++games_;
    line.clear_text();
    line.send("\r");
    again_at_ = now;
    stage_ = Stage::kMenu;
    key_at_ = {};
    return;
  }
  if (key_at_ == Clock::time_point{}) {
    if (line.last_data() != Clock::time_point{} && now - line.last_data() >= opt_.interval)
      press(kKeys[next_key_++ % sizeof kKeys]);
  } else if (now - key_at_ > kKeyGiveUp) {
    // No answer is coming: for a key the game was to carry out, the host
    // lost it (or the answer to it).
    if (record && key_fate_ == Fate::kTaken) ++keys_lost;
    key_at_ = {};
  }
}

}  // namespace pilo::bench
