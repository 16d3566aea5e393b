// haproxy.h -- Debian's HAProxy in front of several hosts, for one test.
//
// Haproxy writes a configuration of TCP frontends that pass telnet, SSH
// and RLogin on with send-proxy-v2, and an HTTP frontend for the web page
// with option forwardfor, each over every host given (round robin), and
// runs haproxy in the foreground as a child.  The balancer connects to
// the hosts from kSource, the address the hosts trust (proxy-from,
// trusted-proxy).  available() is false without the haproxy program (the
// test skips).  The destructor stops it.
#ifndef PILO_TESTS_E2E_HAPROXY_H
#define PILO_TESTS_E2E_HAPROXY_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e/server_process.h"

namespace pilo::e2e {

class Haproxy {
 public:
  static constexpr const char *kSource = "127.0.0.9";

  struct Backend {
    int telnet = 0, ssh = 0, rlogin = 0, web = 0;  // a host's ports; 0 = none
  };

  // balance: HAProxy's balance algorithm ("roundrobin"; "source" keeps
  // each caller's address on one host).
  explicit Haproxy(const std::vector<Backend> &hosts, const std::string &balance = "roundrobin");
  ~Haproxy();
  Haproxy(const Haproxy &) = delete;
  Haproxy &operator=(const Haproxy &) = delete;

  bool available() const { return pid_ > 0; }
  const std::string &why() const { return why_; }
  int telnet() const { return telnet_; }
  int ssh() const { return ssh_; }
  int rlogin() const { return rlogin_; }
  int web() const { return web_; }

 private:
  // One start on fresh ports; true when it is worth trying again (a port
  // was taken meanwhile).
  bool start(const char *program, const std::vector<Backend> &hosts, const std::string &balance);

  TempFolder folder_;
  pid_t pid_ = -1;
  int telnet_ = 0, ssh_ = 0, rlogin_ = 0, web_ = 0;
  std::string why_;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_HAPROXY_H
