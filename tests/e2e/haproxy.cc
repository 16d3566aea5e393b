// haproxy.cc -- a balancer of the test's own.
#include "tests/e2e/haproxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/testhost/pg_server.h"
#include "tests/e2e/raw_client.h"

namespace pilo::e2e {

namespace {

// The first of two fixed paths that this user may execute, or null, which the constructor turns
// into why_ while pid_ stays -1.
const char *haproxy_program() {
  for (const char *p : {"/usr/sbin/haproxy", "/usr/bin/haproxy"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

}  // namespace

Haproxy::Haproxy(const std::vector<Backend> &hosts, const std::string &balance) {
  const char *program = haproxy_program();
  if (program == nullptr) {
    why_ = "no haproxy (scripts/setup installs it for the tests)";
    return;
  }
  // A free port can be taken by another program before haproxy binds it:
  // then haproxy stops at once, and it is started again on other ports.
  for (int attempt = 0; attempt < 3 && !available(); ++attempt)
    if (!start(program, hosts, balance)) break;
}

bool Haproxy::start(const char *program, const std::vector<Backend> &hosts, const std::string &balance) {
  // A second attempt starts from zero, so a way that no host offers reports port 0 and not a stale
  // one.
  telnet_ = ssh_ = rlogin_ = web_ = 0;
  std::ofstream cfg(folder_.path() / "haproxy.cfg");
  cfg << "global\n  maxconn 4000\n\n"
         "defaults\n  timeout connect 5s\n  timeout client 1h\n  timeout server 1h\n"
         "  timeout tunnel 1h\n\n";
  // Each row ties a port field of Backend to the member that receives the front port, so one loop
  // writes all four ways.
  struct Way {
    const char *name;
    int Backend::*port;
    int *front;
    bool http;
  } ways[] = {{"telnet", &Backend::telnet, &telnet_, false},
              {"ssh", &Backend::ssh, &ssh_, false},
              {"rlogin", &Backend::rlogin, &rlogin_, false},
              {"web", &Backend::web, &web_, true}};
  for (const Way &w : ways) {
    std::string servers;
    for (size_t i = 0; i < hosts.size(); ++i) {
      // Skipped hosts still count in i: with telnet ports 0 and 2301 the only server line is named
      // h1.
      if (hosts[i].*w.port == 0) continue;
      servers += "  server h" + std::to_string(i) + " 127.0.0.1:" + std::to_string(hosts[i].*w.port) +
                 (w.http ? "" : " send-proxy-v2") + " source " + kSource + "\n";
    }
    if (servers.empty()) continue;
    *w.front = test::free_port();
    cfg << "frontend " << w.name << "\n  mode " << (w.http ? "http" : "tcp") << "\n  bind 127.0.0.1:"
        << *w.front << "\n" << (w.http ? "  option forwardfor\n" : "") << "  default_backend "
        << w.name << "_hosts\n\nbackend " << w.name << "_hosts\n  mode " << (w.http ? "http" : "tcp")
        << "\n  balance " << balance << "\n" << servers << "\n";
  }
  // Closing flushes the text to disk before the child reads it.
  cfg.close();
  // Both paths are built before the fork, so the child has only system calls left to make.
  const std::string conf = (folder_.path() / "haproxy.cfg").string();
  const std::string log = (folder_.path() / "haproxy.log").string();
  pid_ = ::fork();
  // With -db haproxy stays in the foreground, so pid_ is the balancer itself and the later kill
  // and waitpid reach it. Exit code 127 means that the exec failed.
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(program, "haproxy", "-db", "-f", conf.c_str(), nullptr);
    ::_exit(127);
  }
  // Up once its first frontend takes a connection.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const int probe = telnet_ ? telnet_ : web_;
  for (;;) {
    int fd = connect_from("127.0.0.1", probe);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs and its pid once it has ended. That call also reaps it,
    // so only a child still running is killed and waited for below.
    const bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > end) {
      if (!exited) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
      }
      // Makes available() false and keeps the destructor from signalling a pid that is already
      // reaped.
      pid_ = -1;
      why_ = "haproxy did not start (" + log + ")";
      std::ifstream in(log);
      const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return exited && said.find("cannot bind") != std::string::npos;  // a port taken: try others
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Haproxy::~Haproxy() {
  // The wait ends before folder_ is destroyed, so haproxy is gone when its configuration and log
  // go.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace pilo::e2e
