// rlogin_transport.h -- a caller sent by another BBS over RLogin: the
// handshake (rlogin_codec.h), then the caller's bytes raw on the TCP
// connection (tcp_connection.h).
//
// First read_handshake() reads the four NUL-terminated fields, each at
// most kMaxHandshakeField bytes; the owner decides and either accepts
// (the NUL acknowledgement goes out) or refuses (a short notice, then
// the close).  start() then asks for the window size with the urgent
// byte and hands the caller's bytes to the call, window-change controls
// taken out.  The terminal report holds the handshake's terminal type and
// speed and the window size the client told; it is settled from the
// start, as the handshake is all the client says of its terminal.
#ifndef PILO_PLATFORM_NET_RLOGIN_TRANSPORT_H
#define PILO_PLATFORM_NET_RLOGIN_TRANSPORT_H

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/rlogin_codec.h"
#include "platform/net/tcp_connection.h"
#include "platform/net/transport.h"

namespace pilo::net {

class RloginTransport : public Transport,
                        public ConnectionHandler,
                        public std::enable_shared_from_this<RloginTransport> {
 public:
  // Bytes the caller may send between the handshake and the start of the
  // call; more are dropped.
  static constexpr size_t kMaxEarly = 4096;

  RloginTransport(boost::asio::ip::tcp::socket socket, ConnectionOptions opts);

  // The handshake read: its four fields, or nullptr and why it failed
  // (the owner then refuses; a connection the client closed stays
  // closed).  Called once, on the loop.
  using Greeted =
      std::function<void(const std::vector<std::string> *fields, const std::string &why)>;
  // Starts the connection and reads the handshake.
  void read_handshake(Greeted greeted);
  // Sends the acknowledgement: the call may start().
  void accept_handshake();
  // Sends the notice and closes once it has left.
  void refuse(std::string_view notice);

  void start(std::weak_ptr<TransportHandler> handler) override;
  void send(std::string_view bytes) override;
  bool flush_due() const override { return conn_->flush_due(); }
  void close_after_flush() override { conn_->close_after_flush(); }
  void close(const std::string &why) override { conn_->close(why); }
  const TerminalReport &terminal() const override { return report_; }
  const std::string &peer() const override { return conn_->peer(); }
  const std::string &address() const override { return conn_->address(); }
  int native_handle() override { return conn_->native_handle(); }

 private:
  void on_read(std::string_view bytes) override;
  void on_flushed() override;
  void on_closed(const std::string &why) override;
  void deliver(std::string_view bytes);

  boost::asio::any_io_executor executor_;  // the loop's, for the hand-over at start
  std::shared_ptr<TcpConnection> conn_;
  NulFields fields_{4, kMaxHandshakeField};
  WindowFilter window_;
  Greeted greeted_;    // until the handshake is read
  std::string early_;  // the caller's bytes before start()
  std::weak_ptr<TransportHandler> handler_;
  bool started_ = false;
  std::string closed_why_;  // closed before start(): said at start
  bool closed_ = false;
  TerminalReport report_;
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_RLOGIN_TRANSPORT_H
