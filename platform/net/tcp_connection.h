// tcp_connection.h -- one caller's TCP connection on the host's event loop.
//
// TcpConnection reads what the client sends, writes what the host gives
// it (all that one turn of the loop gave in one send, once the turn is
// over), and says when everything given has left the machine: written to the
// socket and no longer in the kernel's unsent queue (ioctl SIOCOUTQNSD),
// which it checks with a short timer, backing off from 1 ms to 16 ms,
// while anything is outstanding.  With a line speed (bits per second, ten
// bits a byte) it writes in slices paced to that speed, and "left the
// machine" waits for the line time of the last slice too.
//
// A connection never calls its handler from inside one of its own calls:
// close() reports on_closed on a later turn of the loop.  A client that
// lets more than the backlog limit of output pile up unread is hung up.
//
// The same connection carries a Unix-domain stream socket (a door
// process on this machine), named by a label in place of an address.
//
// Threads: the thread of the event loop the socket belongs to, only; that
// loop must have one thread.  Held by shared_ptr; the loop's pending
// operations keep it alive.
#ifndef PILO_PLATFORM_NET_TCP_CONNECTION_H
#define PILO_PLATFORM_NET_TCP_CONNECTION_H

#include <array>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace pilo::net {

// What a connection tells its owner.  Called on the loop, never from
// inside a call the owner made into the connection.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Bytes the client sent.
  virtual void on_read(std::string_view bytes) = 0;
  // Every byte given to write() so far has left the machine.
  virtual void on_flushed() = 0;
  // The connection is closed (the client dropped it, an error, or close());
  // nothing more is called after this.
  virtual void on_closed(const std::string &why) = 0;
};

struct ConnectionOptions {
  int bps = 0;                        // emulated line speed, 0 = as fast as the link
  size_t max_backlog = 1 << 20;       // unread output that hangs the caller up
  // The caller's endpoint when a balancer named it (the PROXY header):
  // its address alone and "address:port"; empty: the socket's.
  std::string address, peer;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  TcpConnection(boost::asio::ip::tcp::socket socket, ConnectionOptions opts);
  // A local stream socket; label stands for the address and the peer.
  TcpConnection(boost::asio::local::stream_protocol::socket socket, ConnectionOptions opts,
                const std::string &label);
  ~TcpConnection();

  // Starts reading; handler must outlive the connection or expire (weak).
  void start(std::weak_ptr<ConnectionHandler> handler);

  // Queues bytes for the client (nothing when closed).
  void write(std::string_view bytes);

  // Closes once everything written has left the machine (or at once when
  // nothing is outstanding).
  void close_after_flush();

  // Closes at once; what was not written is dropped.
  void close(const std::string &why = "closed by the host");

  bool is_open() const { return !closed_; }
  // Something given to write() has not been reported by on_flushed yet,
  // so a report will follow (while the connection stays open).
  bool flush_due() const { return unflushed_ && !closed_; }
  // Bytes given to write() and not yet handed to the kernel.
  size_t backlog() const { return pending_.size() + inflight_.size(); }
  // The socket's descriptor, or -1 once closed.
  int native_handle();
  // "address:port" of the client.
  const std::string &peer() const { return peer_; }
  // The client's address alone.
  const std::string &address() const { return address_; }

 private:
  void read_more();
  void kick_write();
  void after_write();
  void check_flushed();
  void finish(const std::string &why);

  boost::asio::generic::stream_protocol::socket socket_;
  ConnectionOptions opts_;
  std::weak_ptr<ConnectionHandler> handler_;
  std::string peer_;
  std::string address_;
  std::array<char, 2048> buf_{};
  std::string pending_;           // written, not yet handed to the socket
  std::string inflight_;          // being written now
  bool writing_ = false;          // an async write is under way
  bool kick_posted_ = false;      // a write of what is pending is posted for this turn's end
  bool unflushed_ = false;        // bytes written since the last on_flushed
  bool flush_close_ = false;      // close_after_flush() was asked for
  bool closed_ = false;
  bool checking_ = false;         // the drain timer is set
  std::chrono::milliseconds backoff_{1};
  boost::asio::steady_timer drain_timer_;
  boost::asio::steady_timer pace_timer_;
  std::chrono::steady_clock::time_point line_free_;  // with bps: when the line is free again
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_TCP_CONNECTION_H
