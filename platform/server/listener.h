// listener.h -- the one listener of every way in: telnet, the web page,
// SSH, RLogin and the door socket.
//
// A Listener accepts connections on the main loop, each onto the
// connection loop that next_loop chooses (io_loops.h), and hands each
// accepted socket to its taker, on the main loop.  An accept that fails
// -- descriptors run out, the kernel's buffers, a connection reset
// before it was taken -- is tried again after kRetry, never at once, so a
// host out of descriptors waits instead of spinning; and it is audited
// (ACCEPT) at most once a second a listener, with the failures passed
// over since the last entry counted in it.  stop() closes the acceptor;
// nothing is taken after it.
//
// The acceptor is opened by the way in (listen_on for TCP, the door its
// own Unix-domain socket) before start().
//
// Threads: construct, start and stop on the main loop's thread; the taker
// runs there too.
#ifndef PILO_PLATFORM_SERVER_LISTENER_H
#define PILO_PLATFORM_SERVER_LISTENER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace pilo::server {

// Opens acceptor and listens on address:port (port 0 or -1: any free one;
// the address reused at once after a restart).  On failure returns false
// with *error "cannot listen on ADDRESS:PORT<what>: reason", what naming
// the way in (" for SSH"; empty for telnet).
bool listen_on(boost::asio::ip::tcp::acceptor &acceptor, const std::string &address, int port,
               const std::string &what, std::string *error);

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

template <class Protocol>
class Listener {
 public:
  using Acceptor = typename Protocol::acceptor;
  using Socket = typename Protocol::socket;
  using Take = std::function<void(Socket socket)>;
  using NextLoop = std::function<boost::asio::io_context &()>;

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

  // Accepts until stop(), each socket to take.
  void start(Take take) {
    take_ = std::move(take);
    stopped_ = false;
    accept();
  }
  void stop() {
    stopped_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  }
  bool stopped() const { return stopped_; }

 private:
  void accept() {
    if (stopped_) return;
    acceptor_.async_accept(next_loop_(), [this](const boost::system::error_code &ec,
                                                Socket socket) {
      if (stopped_ || ec == boost::asio::error::operation_aborted) return;
      if (ec) {
        failures_.failed(ec.message(), std::chrono::steady_clock::now());
        retry_.expires_after(AcceptFailures::kRetry);
        retry_.async_wait([this](const boost::system::error_code &e) {
          if (!e) accept();
        });
        return;
      }
      take_(std::move(socket));
      accept();
    });
  }

  boost::asio::io_context &main_;
  Acceptor acceptor_;
  boost::asio::steady_timer retry_;
  NextLoop next_loop_;
  AcceptFailures failures_;
  Take take_;
  bool stopped_ = true;
};

using TcpListener = Listener<boost::asio::ip::tcp>;
using LocalListener = Listener<boost::asio::local::stream_protocol>;

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LISTENER_H
