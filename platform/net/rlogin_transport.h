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
#include "platform/net/preface_transport.h"

namespace pilo::net {

class RloginTransport : public PrefaceTransport {
 public:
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

 private:
  void preface(std::string_view bytes) override;
  void preface_closed(const std::string &why) override;
  void deliver(std::string_view bytes) override;

  NulFields fields_{4, kMaxHandshakeField};
  WindowFilter window_;
  Greeted greeted_;  // until the handshake is read
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_RLOGIN_TRANSPORT_H
