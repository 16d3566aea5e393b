// proxy_gate.h -- connections from a trusted balancer: the PROXY header
// (platform/net/proxy_header.h) read first, and the caller it names taken
// as the connection's caller.
//
// The setting proxy-from (ADDRESS[/PREFIX], repeatable) names the
// balancers.  A telnet, SSH or RLogin connection from one of them is not
// admitted yet when the listener takes it: its descriptor goes to a
// connection loop, which reads the header there -- only bytes that belong
// to it (peeked first, so the caller's own bytes that follow are left for
// the way in), at most net::kMaxHeader of them, within kDeadline -- and
// the connection then comes back to the main loop and its way in as if
// the caller named had connected: the admission, the login guard, the
// known addresses and RLogin's peers all see the caller's address.  A
// header that is broken or late ends the connection (audit PROXY
// REFUSED); LOCAL (a balancer's health check) leaves the balancer's own
// address.  A connection from anyone else is never looked at: whatever it
// sends, a PROXY header included, is the caller's bytes.  At most
// kMaxReading headers are read at once; past that a connection is closed.
//
// Threads: trusts() and take() on the main loop (the listener's gate);
// each header is read on its connection loop, and the connection handed
// back on the main loop.  (The host's thread contract: docs/host.md,
// Threads.)
#ifndef PILO_PLATFORM_SERVER_PROXY_GATE_H
#define PILO_PLATFORM_SERVER_PROXY_GATE_H

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/server/ways/listener.h"

namespace pilo::server {

// An address or a network.
struct Network {
  boost::asio::ip::address first;
  int prefix = 0;
  bool holds(const boost::asio::ip::address &a) const;
};

// Reads "ADDRESS[/PREFIX]": "" or why not.
std::string parse_network(const std::string &text, Network *out);

class ProxyGate {
 public:
  static constexpr std::chrono::seconds kDeadline{5};
  static constexpr int kMaxReading = 4096;
  using Audit = std::function<void(const std::string &title, const std::string &detail)>;
  using NextLoop = std::function<boost::asio::io_context &()>;

  ProxyGate(boost::asio::io_context &main, std::vector<Network> trusted, Audit audit,
            NextLoop next_loop);

  // The listener's gate for listener: takes the connections of a trusted
  // balancer, reads their headers and hands them on to listener.
  TcpListener::Gate gate_for(TcpListener &listener);

  bool trusts(const boost::asio::ip::address &a) const;
  bool empty() const { return trusted_.empty(); }

  struct Reading;

 private:
  boost::asio::io_context &main_;
  std::vector<Network> trusted_;
  Audit audit_;
  NextLoop next_loop_;
  std::shared_ptr<std::atomic<int>> reading_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_PROXY_GATE_H
