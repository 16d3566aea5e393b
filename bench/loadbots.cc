// loadbots.cc -- N telnet bots playing the game on pilohost at once.
//
//   loadbots [--bots N] [--seconds S] [--interval-ms M]
//
// Starts pilohost (built beside this program) on a free loopback port with
// a temporary data folder holding N accounts, connects N bots that log in,
// start a game at level 0 and press keys (left, right, turn, drop) one at a
// time, and plays for S seconds.  Reported:
//   - key-to-screen latency: from a key's last byte leaving the bot to the
//     first byte of the host's answer arriving (median, p99, max); a key is
//     pressed only after the answer to the last one and a quiet spell, so
//     that the game takes it (it takes one key per drain of its output);
//   - bytes per second per caller (received by the bots);
//   - the host's CPU time over the run and its memory (VmRSS, /proc), idle
//     and with every bot playing, and the difference per caller.
// Run by hand; not a test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/accounts/password_hash.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kBotPassword = "loadbot-pw";
constexpr const char kKeys[] = {'4', '6', '9', '4', '6', '7', ' '};  // left, right, turn, drop

enum class Stage { kUserid, kPassword, kMenu, kPlaying, kDead };

struct Bot {
  int fd = -1;
  Stage stage = Stage::kUserid;
  std::string text;            // recent data, telnet stripped (for prompts)
  int iac = 0;                 // telnet parser state: bytes of a command still to skip
  bool in_sb = false;          // inside a subnegotiation
  bool sb_iac = false;         // IAC seen inside it
  Clock::time_point key_at{};  // when the last key left; zero when answered
  Clock::time_point quiet_from{};  // last data arrived
  size_t next_key = 0;
  uint64_t bytes = 0;
  int games = 0;
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long proc_field(pid_t pid, const char *name) {
  std::string s = slurp("/proc/" + std::to_string(pid) + "/status");
  size_t at = s.find(name);
  return at == std::string::npos ? -1 : std::atol(s.c_str() + at + std::strlen(name));
}

double cpu_seconds(pid_t pid) {
  std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t rp = s.rfind(')');
  std::istringstream in(s.substr(rp + 2));
  std::string f;
  std::vector<std::string> v;
  while (in >> f) v.push_back(f);
  // Fields after the name: state is 0; utime 11, stime 12.
  return (std::atof(v[11].c_str()) + std::atof(v[12].c_str())) / sysconf(_SC_CLK_TCK);
}

void send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Takes telnet commands out; keeps the last few KiB of text for prompts.
void take(Bot &b, const char *buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (b.in_sb) {
      if (b.sb_iac) {
        b.sb_iac = false;
        if (c == 0xF0) b.in_sb = false;
      } else if (c == 0xFF) {
        b.sb_iac = true;
      }
      continue;
    }
    if (b.iac == 1) {
      if (c == 0xFF) {
        b.text.push_back(static_cast<char>(c));
        b.iac = 0;
      } else if (c == 0xFA) {
        b.in_sb = true;
        b.iac = 0;
      } else {
        b.iac = (c >= 0xFB && c <= 0xFE) ? 2 : 0;
      }
      continue;
    }
    if (b.iac == 2) {
      b.iac = 0;
      continue;
    }
    if (c == 0xFF) {
      b.iac = 1;
      continue;
    }
    b.text.push_back(static_cast<char>(c));
  }
  if (b.text.size() > 8192) b.text.erase(0, b.text.size() - 4096);
}

bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int nbots = 100, seconds = 20, interval_ms = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--bots") nbots = std::atoi(argv[i + 1]);
    else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--interval-ms") interval_ms = std::atoi(argv[i + 1]);
  }
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);

  char tmpl[] = "/tmp/pilo-load-XXXXXX";
  fs::path tmp = mkdtemp(tmpl);
  fs::path data = tmp / "var";
  fs::create_directories(data);
  {
    std::string err;
    auto store = pilo::accounts::AccountStore::open(data / "pilohost.db", &err);
    if (!store) {
      std::fprintf(stderr, "loadbots: %s\n", err.c_str());
      return 1;
    }
    std::string hash = pilo::accounts::hash_password(kBotPassword).value();
    for (int i = 0; i < nbots; ++i) {
      pilo::accounts::StoredAccount a;
      a.userid = "bot" + std::to_string(i);
      a.pwhash = hash;
      store->add(a);
    }
  }
  fs::path log = tmp / "host.log";
  pid_t pid = fork();
  if (pid == 0) {
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::string max = std::to_string(nbots + 8);
    execl(PILOHOST, "pilohost", "serve", "--data", data.c_str(), "--port", "0", "--module",
          TRENKO_DIR, "--max-callers", max.c_str(), "--hash-threads", "4", nullptr);
    _exit(127);
  }
  int port = 0;
  std::regex serving("serving on 127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::smatch m;
    std::string t = slurp(log);
    if (std::regex_search(t, m, serving)) port = std::atoi(m[1].str().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port == 0) {
    std::fprintf(stderr, "loadbots: the host did not start:\n%s", slurp(log).c_str());
    kill(pid, SIGKILL);
    return 1;
  }
  while (slurp(log).find("THREAD STARTED") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  long rss_idle = proc_field(pid, "VmRSS:");

  std::vector<Bot> bots(static_cast<size_t>(nbots));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (Bot &b : bots) {
    b.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(b.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(b.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) b.stage = Stage::kDead;
    fcntl(b.fd, F_SETFL, O_NONBLOCK);
  }

  auto t0 = Clock::now();
  auto playing_since = Clock::time_point{};
  double cpu0 = 0;
  std::vector<double> latencies;
  uint64_t bytes_window = 0;
  std::vector<pollfd> pfds(bots.size());
  char buf[65536];
  bool measuring = false;
  auto deadline = t0 + std::chrono::seconds(seconds + 120);
  while (Clock::now() < deadline) {
    int playing = 0;
    for (const Bot &b : bots) playing += b.stage == Stage::kPlaying;
    auto now = Clock::now();
    if (!measuring && playing == nbots) {
      measuring = true;
      playing_since = now;
      cpu0 = cpu_seconds(pid);
      std::printf("all %d bots playing after %.1f s (logins include an argon2id check each)\n",
                  nbots, std::chrono::duration<double>(now - t0).count());
      std::fflush(stdout);
    }
    if (measuring && now - playing_since >= std::chrono::seconds(seconds)) break;
    for (size_t i = 0; i < bots.size(); ++i) pfds[i] = {bots[i].fd, POLLIN, 0};
    ::poll(pfds.data(), pfds.size(), 5);
    now = Clock::now();
    for (size_t i = 0; i < bots.size(); ++i) {
      Bot &b = bots[i];
      if (b.stage == Stage::kDead) continue;
      if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(b.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          b.stage = Stage::kDead;
          continue;
        }
        if (n > 0) {
          if (b.key_at != Clock::time_point{}) {
            if (measuring) latencies.push_back(std::chrono::duration<double, std::milli>(now - b.key_at).count());
            b.key_at = {};
          }
          b.quiet_from = now;
          b.bytes += static_cast<uint64_t>(n);
          if (measuring) bytes_window += static_cast<uint64_t>(n);
          take(b, buf, static_cast<size_t>(n));
        }
      }
      switch (b.stage) {
        case Stage::kUserid:
          if (ends_with(b.text, "User-ID: ")) {
            send_all(b.fd, "bot" + std::to_string(i) + "\r\n");
            b.text.clear();
            b.stage = Stage::kPassword;
          }
          break;
        case Stage::kPassword:
          if (ends_with(b.text, "Password: ")) {
            send_all(b.fd, std::string(kBotPassword) + "\r\n");
            b.text.clear();
            b.stage = Stage::kMenu;
          }
          break;
        case Stage::kMenu:
          if (b.text.find("Enter plays): ") != std::string::npos) {
            send_all(b.fd, "P 0\r\n");
            b.text.clear();
            b.stage = Stage::kPlaying;
          }
          break;
        case Stage::kPlaying:
          if (b.text.find("Press any key for the menu.") != std::string::npos) {
            ++b.games;
            b.text.clear();
            send_all(b.fd, "\r");
            b.stage = Stage::kMenu;
            b.key_at = {};
            break;
          }
          if (b.key_at == Clock::time_point{} && b.quiet_from != Clock::time_point{} &&
              now - b.quiet_from >= std::chrono::milliseconds(interval_ms)) {
            char k = kKeys[b.next_key++ % sizeof kKeys];
            send_all(b.fd, std::string(1, k));
            b.key_at = Clock::now();
          } else if (b.key_at != Clock::time_point{} &&
                     now - b.key_at > std::chrono::milliseconds(2000)) {
            b.key_at = {};  // a key the game dropped: no answer is coming
          }
          break;
        case Stage::kDead:
          break;
      }
    }
  }
  double window = std::chrono::duration<double>(Clock::now() - playing_since).count();
  double cpu = cpu_seconds(pid) - cpu0;
  long rss_busy = proc_field(pid, "VmRSS:");
  long hwm = proc_field(pid, "VmHWM:");
  int dead = 0, games = 0;
  for (const Bot &b : bots) {
    dead += b.stage == Stage::kDead;
    games += b.games;
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1,
                                                        static_cast<size_t>(p * latencies.size()))];
  };
  std::printf("bots %d, measured %.1f s, keys answered %zu, games ended %d, bots dropped %d\n",
              nbots, measuring ? window : 0.0, latencies.size(), games, dead);
  std::printf("key-to-screen latency: median %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5),
              pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  std::printf("bytes per second per caller: %.0f\n",
              measuring ? static_cast<double>(bytes_window) / window / nbots : 0.0);
  std::printf("host CPU: %.2f s over %.1f s (%.0f%% of one core)\n", cpu, window,
              100.0 * cpu / std::max(window, 0.001));
  std::printf("host memory: VmRSS idle %ld KiB, playing %ld KiB (peak %ld KiB); %.1f KiB per caller\n",
              rss_idle, rss_busy, hwm, static_cast<double>(rss_busy - rss_idle) / nbots);
  for (Bot &b : bots)
    if (b.fd >= 0) ::close(b.fd);
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  std::printf("host exit: %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
