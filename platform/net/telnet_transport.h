// telnet_transport.h -- a caller over telnet: the telnet protocol
// (telnet_codec.h) on a TCP connection (tcp_connection.h).
//
// At start it opens the negotiation (echo, suppress-go-ahead, binary,
// window size, terminal types) and answers the client's negotiation as it
// comes.  Its terminal report holds the window size the client told
// (NAWS) and every terminal type it named (TTYPE); it is settled once the
// client has named them all and told its size, or refused either.  A
// subnegotiation past the codec's limit breaks the protocol: on_broken,
// then the connection closes.
#ifndef PILO_PLATFORM_NET_TELNET_TRANSPORT_H
#define PILO_PLATFORM_NET_TELNET_TRANSPORT_H

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/tcp_connection.h"
#include "platform/net/telnet_codec.h"
#include "platform/net/transport.h"

namespace pilo::net {

class TelnetTransport : public Transport,
                        public ConnectionHandler,
                        public std::enable_shared_from_this<TelnetTransport> {
 public:
  TelnetTransport(boost::asio::ip::tcp::socket socket, ConnectionOptions opts);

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
  // The connection's reports.
  void on_read(std::string_view bytes) override;
  void on_flushed() override;
  void on_closed(const std::string &why) override;

  void write_wire();
  TerminalReport current_report() const;
  bool report_changed() const;  // current_report() != report_

  std::shared_ptr<TcpConnection> conn_;
  TelnetCodec telnet_;
  TerminalReport report_;
  std::weak_ptr<TransportHandler> handler_;
  bool broken_ = false;
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_TELNET_TRANSPORT_H
