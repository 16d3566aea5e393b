// preface_transport.h -- what the ways in share that open with a preface
// of their own before the call (RLogin's handshake, a door's hello): the
// caller's bytes raw on a connection (tcp_connection.h), the bytes that
// follow the preface kept until the call starts and handed over then.
//
// A derived class reads the preface from preface() and tells its owner;
// once the owner starts the call, every read goes through deliver().
#ifndef PILO_PLATFORM_NET_PREFACE_TRANSPORT_H
#define PILO_PLATFORM_NET_PREFACE_TRANSPORT_H

#include <memory>
#include <string>
#include <string_view>

#include "platform/net/tcp_connection.h"
#include "platform/net/transport.h"

namespace pilo::net {

class PrefaceTransport : public Transport,
                         public ConnectionHandler,
                         public std::enable_shared_from_this<PrefaceTransport> {
 public:
  // Bytes the caller may send between the preface and the start of the
  // call; more are dropped.
  static constexpr size_t kMaxEarly = 4096;

  void start(std::weak_ptr<TransportHandler> handler) override;
  void send(std::string_view bytes) override;
  bool flush_due() const override { return conn_->flush_due(); }
  void close_after_flush() override { conn_->close_after_flush(); }
  void close(const std::string &why) override { conn_->close(why); }
  const TerminalReport &terminal() const override { return report_; }
  const std::string &peer() const override { return conn_->peer(); }
  const std::string &address() const override { return conn_->address(); }
  int native_handle() override { return conn_->native_handle(); }

 protected:
  PrefaceTransport(std::shared_ptr<TcpConnection> conn, boost::asio::any_io_executor executor);

  // What the caller sends before the call starts.
  virtual void preface(std::string_view bytes) = 0;
  // The connection closed before the call started.
  virtual void preface_closed(const std::string &why) = 0;
  // The caller's bytes once the call runs; as they are by default.
  virtual void deliver(std::string_view bytes);

  // Starts reading the connection.
  void open() { conn_->start(weak_from_this()); }
  // Keeps bytes that came after the preface for the call (kMaxEarly at most).
  void keep(std::string_view bytes);
  bool closed() const { return closed_; }

  std::shared_ptr<TcpConnection> conn_;
  std::weak_ptr<TransportHandler> handler_;
  TerminalReport report_;

 private:
  void on_read(std::string_view bytes) final;
  void on_flushed() final;
  void on_closed(const std::string &why) final;

  boost::asio::any_io_executor executor_;  // the loop's, for the hand-over at start
  std::string early_;                      // the caller's bytes before start()
  bool started_ = false;
  bool closed_ = false;
  std::string closed_why_;  // closed before start(): said at start
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_PREFACE_TRANSPORT_H
