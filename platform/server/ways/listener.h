// listener.h -- the one listener of every way in: telnet, the web page,
// SSH, RLogin and the door socket.
//
// A Listener waits on the main loop for its acceptor to be readable and
// then takes the connections waiting there, up to kBatch at a time, each
// as a bare descriptor (an Accepted) that no event loop watches yet: the
// way in decides on it -- admission.h's place, a peer's address, a door's
// credentials -- and only a connection let in is adopted onto the
// connection loop that next_loop chooses (io_loops.h), while one turned
// away is given its word and closed without ever being registered with a
// loop.  A crowd that calls faster than it can be served so costs the
// host an accept, a write and a close a call.  An accept that fails --
// descriptors run out, the kernel's buffers -- is tried again after
// kRetry, never at once, so a host out of descriptors waits instead of
// spinning; and it is audited (ACCEPT) at most once a second a listener,
// with the failures passed over since the last entry counted in it.
// stop() closes the acceptor; nothing is taken after it.
//
// The acceptor is opened by the way in (listen_on for TCP, the door its
// own Unix-domain socket) before start().
//
// Threads: construct, start and stop on the main loop's thread; the taker
// runs there too.  An Accepted may be adopted or closed on any thread.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_LISTENER_H
#define PILO_PLATFORM_SERVER_LISTENER_H

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/server/call/admission.h"

namespace pilo::server {

// Opens acceptor and listens on address:port (port 0 or -1: any free one;
// the address reused at once after a restart).  On failure returns false
// with *error "cannot listen on ADDRESS:PORT<what>: reason", what naming
// the way in (" for SSH"; empty for telnet).  reuse_port: other
// processes may listen on the same port (SO_REUSEPORT; several hosts on
// one machine).
bool listen_on(boost::asio::ip::tcp::acceptor &acceptor, const std::string &address, int port,
               const std::string &what, std::string *error, bool reuse_port = false);

// What every listener shares: the retry and the audit of failed accepts.
class AcceptFailures {
 public:
  static constexpr std::chrono::milliseconds kRetry{100};   // after a failed accept
  static constexpr std::chrono::seconds kAuditEvery{1};     // at most one ACCEPT entry so often
  using Audit = std::function<void(const std::string &title, const std::string &detail)>;

  AcceptFailures(std::string way, Audit audit) : way_(std::move(way)), audit_(std::move(audit)) {}

  // Notes a failed accept: audited now, or counted for the next entry.
  void failed(const std::string &why, std::chrono::steady_clock::time_point now);
  // Failures passed over since the last entry.
  int passed_over() const { return passed_over_; }

 private:
  std::string way_;   // "telnet", "the web page", ...
  Audit audit_;
  std::chrono::steady_clock::time_point last_{};  // the last entry's time
  bool audited_ = false;                          // an entry was made
  int passed_over_ = 0;
};

// A connection taken from the kernel and not yet adopted by a loop: its
// descriptor (closed with it unless adopted) and the caller's endpoint.
template <class Protocol>
class Accepted {
 public:
  using Endpoint = typename Protocol::endpoint;
  // proxied: a trusted balancer named peer (proxy_gate.h); the socket's
  // own peer is the balancer.
  Accepted(int fd, Endpoint peer, bool proxied = false) : fd_(fd), peer_(peer), proxied_(proxied) {}
  ~Accepted() { close(); }
  Accepted(Accepted &&o) noexcept
      : fd_(std::exchange(o.fd_, -1)), peer_(o.peer_), proxied_(o.proxied_) {}
  Accepted &operator=(Accepted &&) = delete;
  Accepted(const Accepted &) = delete;

  int fd() const { return fd_; }
  const Endpoint &peer() const { return peer_; }
  bool proxied() const { return proxied_; }
  // The descriptor, no longer closed with this.
  int release() { return std::exchange(fd_, -1); }
  // The caller's address as text ("unknown" for a Unix-domain caller).
  std::string address() const;
  // "address:port" of the caller.
  std::string peer_text() const { return address() + ":" + std::to_string(peer_.port()); }
  // The connection as a socket of loop.
  typename Protocol::socket adopt(boost::asio::io_context &loop) {
    return typename Protocol::socket(loop, peer_.protocol(), std::exchange(fd_, -1));
  }
  // A last word for a caller turned away (as much as the kernel takes at
  // once), then the close.
  void refuse(std::string_view notice);
  void close();

 private:
  int fd_;
  Endpoint peer_;
  bool proxied_ = false;
};

template <class Protocol>
class Listener {
 public:
  static constexpr int kBatch = 64;  // connections taken at one wake-up
  using Acceptor = typename Protocol::acceptor;
  using Take = std::function<void(Accepted<Protocol> accepted)>;
  using NextLoop = std::function<boost::asio::io_context &()>;
  // Looks at a connection before it is taken: true when it took the
  // connection itself (a balancer's, whose header it reads first and then
  // hands on), false to leave it to the taker.
  using Gate = std::function<bool(Accepted<Protocol> &accepted)>;

  // way names the way in for the audit.  next_loop null: every
  // connection stays on main.
  Listener(boost::asio::io_context &main, std::string way, AcceptFailures::Audit audit,
           NextLoop next_loop = {})
      : main_(main),
        acceptor_(main),
        retry_(main),
        next_loop_(std::move(next_loop)),
        failures_(std::move(way), std::move(audit)) {
    if (!next_loop_) next_loop_ = [this]() -> boost::asio::io_context & { return main_; };
  }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  Acceptor &acceptor() { return acceptor_; }
  typename Protocol::endpoint endpoint() const {
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec);
  }
  // The connection loop for a connection let in.
  boost::asio::io_context &next_loop() { return next_loop_(); }
  // The connection let in, as a socket of the loop it is to live on.
  typename Protocol::socket adopt(Accepted<Protocol> &a) { return a.adopt(next_loop_()); }

  void set_gate(Gate gate) { gate_ = std::move(gate); }
  // A connection a gate took, handed on to the taker.  The main loop.
  void hand_on(Accepted<Protocol> accepted) {
    if (!stopped_) take_(std::move(accepted));
  }

  // Accepts until stop(), each connection to take.
  void start(Take take) {
    take_ = std::move(take);
    stopped_ = false;
    boost::system::error_code ec;
    acceptor_.non_blocking(true, ec);
    wait();
  }
  void stop() {
    stopped_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  }
  bool stopped() const { return stopped_; }

 private:
  void wait() {
    if (stopped_) return;
    acceptor_.async_wait(Acceptor::wait_read, [this](const boost::system::error_code &ec) {
      if (stopped_ || ec == boost::asio::error::operation_aborted) return;
      if (ec) return failed(ec.message());
      take_some();
    });
  }

  void take_some() {
    for (int i = 0; i < kBatch && !stopped_; ++i) {
      typename Protocol::endpoint peer;
      socklen_t len = static_cast<socklen_t>(peer.capacity());
      const int fd = ::accept4(acceptor_.native_handle(), peer.data(), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return wait();
        if (errno == EINTR || errno == ECONNABORTED) continue;  // gone before it was taken
        return failed(std::strerror(errno));
      }
      peer.resize(len);
      Accepted<Protocol> accepted(fd, peer);
      if (gate_ && gate_(accepted)) continue;
      take_(std::move(accepted));
    }
    // More may wait: the loop's other work first.
    boost::asio::post(main_, [this] {
      if (!stopped_) take_some();
    });
  }

  void failed(const std::string &why) {
    failures_.failed(why, std::chrono::steady_clock::now());
    retry_.expires_after(AcceptFailures::kRetry);
    retry_.async_wait([this](const boost::system::error_code &e) {
      if (!e) wait();
    });
  }

  boost::asio::io_context &main_;
  Acceptor acceptor_;
  boost::asio::steady_timer retry_;
  NextLoop next_loop_;
  AcceptFailures failures_;
  Take take_;
  Gate gate_;
  bool stopped_ = true;
};

// The relay of a handshake under way (an RLogin peer's, a door's hello)
// to its place: taken back, the handshake is refused with notice on its
// own loop.  Pending has finished, timer and transport->refuse().
template <class Pending>
std::shared_ptr<EvictionRelay<Pending>> refusing_relay(const char *notice) {
  return EvictionRelay<Pending>::make([notice](const std::shared_ptr<Pending> &q, Eviction) {
    boost::asio::post(q->timer.get_executor(), [q, notice] {
      if (q->finished) return;
      q->finished = true;
      q->timer.cancel();
      q->transport->refuse(notice);
    });
  });
}

using TcpListener = Listener<boost::asio::ip::tcp>;
using LocalListener = Listener<boost::asio::local::stream_protocol>;
using TcpAccepted = Accepted<boost::asio::ip::tcp>;
using LocalAccepted = Accepted<boost::asio::local::stream_protocol>;

template <class Protocol>
void Accepted<Protocol>::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

template <class Protocol>
void Accepted<Protocol>::refuse(std::string_view notice) {
  if (fd_ < 0) return;
  ssize_t n = ::send(fd_, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)n;  // a caller that cannot take the word gets the close alone
  close();
}

template <>
inline std::string Accepted<boost::asio::ip::tcp>::address() const {
  return peer_.address().to_string();
}

template <>
inline std::string Accepted<boost::asio::local::stream_protocol>::address() const {
  return "unknown";
}

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LISTENER_H
