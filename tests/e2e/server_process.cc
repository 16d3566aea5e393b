// server_process.cc -- starting and stopping the real pilohost.
#include "tests/e2e/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace pilo::e2e {

namespace fs = std::filesystem;

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempFolder::TempFolder() {
  char tmpl[] = "/tmp/pilo-e2e-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

// Starts pilohost with standard output and error on out_fd (and standard
// input on stdin_fd, unless it is -1).  The test process opens every file
// and pipe close-on-exec, so a host keeps none but these three.
pid_t spawn(const std::vector<std::string> &args, int out_fd, int stdin_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (out_fd >= 0) {
    dup2(out_fd, 1);
    dup2(out_fd, 2);
  }
  if (stdin_fd >= 0) dup2(stdin_fd, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(PILOHOST, argv.data());
  _exit(127);
}

std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ServerProcess::ServerProcess(const fs::path &data, std::vector<std::string> extra) {
  log_ = data.parent_path() / (data.filename().string() + ".log");
  std::vector<std::string> args = {"pilohost", "serve", "--data", data.string(), "--port", "0"};
  // A short pause after a wrong password, unless the test sets its own.
  if (std::find(extra.begin(), extra.end(), "--login-delay-ms") == extra.end())
    args.insert(args.end(), {"--login-delay-ms", "200"});
  // No web page unless the test asks for one (on a port of its own).
  bool web = std::find(extra.begin(), extra.end(), "--http-port") != extra.end();
  if (!web) args.insert(args.end(), {"--http-port", "0"});
  // No SSH either unless asked for: the default port may be another's.
  bool ssh = std::find(extra.begin(), extra.end(), "--ssh-port") != extra.end();
  if (!ssh) args.insert(args.end(), {"--ssh-port", "0"});
  // Several connection loops, whatever the machine, and each new call on
  // the loop with the fewest: the few callers of a test spread over them
  // as the many of a busy host do.
  bool loops = std::find(extra.begin(), extra.end(), "--io-threads") != extra.end();
  if (!loops) args.insert(args.end(), {"--io-threads", "4", "--loop-calls", "1"});
  args.insert(args.end(), extra.begin(), extra.end());
  std::error_code ec;
  fs::remove(log_, ec);  // a log of an earlier run must not be read for this one
  int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int fds[2];
  if (out < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
    if (out >= 0) ::close(out);
    return;
  }
  pid_ = spawn(args, fds[1], -1);
  ::close(fds[1]);
  pipe_ = fds[0];
  out_ = out;
  copier_ = std::thread([this] { copy_output(); });
  if (pid_ < 0) {
    end_output();
    return;
  }
  // The port, from "pilohost: serving on 127.0.0.1:PORT (...": the text
  // after the digits says the port arrived whole.
  std::regex serving("serving on 127\\.0\\.0\\.1:([0-9]+) ");
  // The web page's line comes before it: "web page on http://127.0.0.1:PORT/".
  std::regex page("web page on https?://127\\.0\\.0\\.1:([0-9]+)/");
  // ... and the RLogin listener's: "rlogin on 127.0.0.1:PORT (".
  std::regex rlogin("rlogin on [0-9.]+:([0-9]+) \\(");
  // And SSH's: "ssh on 127.0.0.1:PORT (host key SHA256:...)".
  std::regex ssh_line("ssh on 127\\.0\\.0\\.1:([0-9]+) \\(host key (SHA256:[A-Za-z0-9+/]+)\\)");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::smatch m;
    std::string text = log();
    if (std::regex_search(text, m, serving)) {
      port_ = std::atoi(m[1].str().c_str());
      if (std::regex_search(text, m, page)) web_port_ = std::atoi(m[1].str().c_str());
      if (std::regex_search(text, m, rlogin)) rlogin_port_ = std::atoi(m[1].str().c_str());
      if (std::regex_search(text, m, ssh_line)) {
        ssh_port_ = std::atoi(m[1].str().c_str());
        host_key_ = m[2].str();
      }
      return;
    }
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      end_output();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    reap(pid_, std::chrono::seconds(5));
  }
  end_output();
}

// Copies the host's output into the log file as it arrives, until every
// writer of the pipe has gone, or the host has exited and nothing more is
// waiting (a process of its own that kept the pipe would hold it open).
void ServerProcess::copy_output() {
  char buf[4096];
  while (true) {
    pollfd p{pipe_, POLLIN, 0};
    int r = ::poll(&p, 1, ended_ ? 0 : 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      if (ended_) break;
      continue;
    }
    ssize_t n = ::read(pipe_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out_, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
  }
}

void ServerProcess::end_output() {
  if (!copier_.joinable()) return;
  ended_ = true;
  copier_.join();
  ::close(pipe_);
  ::close(out_);
  pipe_ = -1;
  out_ = -1;
}

std::string ServerProcess::log() const { return read_file(log_); }

std::optional<int> ServerProcess::stop(int sig) {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, sig);
  return wait_exit();
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto r = reap(pid_, timeout);
  if (r) {
    pid_ = -1;
    end_output();
  }
  return r;
}

int run_pilohost(const std::vector<std::string> &args, const std::string &stdin_text,
                 std::string *out) {
  TempFolder tmp;
  fs::path in = tmp.path() / "stdin";
  fs::path log = tmp.path() / "out";
  {
    std::ofstream f(in, std::ios::binary);
    f << stdin_text;
  }
  int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> all = {"pilohost"};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = spawn(all, log_fd, fd);
  ::close(fd);
  if (log_fd >= 0) ::close(log_fd);
  auto rc = reap(pid, std::chrono::seconds(30));
  if (!rc) {
    kill(pid, SIGKILL);
    reap(pid, std::chrono::seconds(5));
  }
  if (out) *out = read_file(log);
  return rc.value_or(-1);
}

bool add_user(const fs::path &data, const std::string &name, const std::string &password,
              const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"user", "add", name, "--password-stdin", "--data", data.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string out;
  return run_pilohost(args, password + "\n", &out) == 0;
}

}  // namespace pilo::e2e
