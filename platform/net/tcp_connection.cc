// tcp_connection.cc -- reads, paced writes and drain detection on a socket.
#include "platform/net/tcp_connection.h"

#include <algorithm>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/net/kernel_queue.h"

namespace pilo::net {

// The buffer of a connection's reads.  Asio, having read, reads again at
// once when the next read is asked for (a read that finds nothing, the
// caller having sent one key), unless the read before said the socket is
// exhausted; for a stream it says so only at the end of the stream.  A
// read into this buffer says so whenever it brings less than the buffer
// holds: on a stream socket everything that had come was taken, so the
// next read waits for the socket to be readable again, which the reactor
// learns from the edge-triggered readiness it registered the socket for
// once -- no read that finds nothing, and no change of registration (a
// wait for readability, asio's async_wait, changes it every time).
struct StreamReadBuffer {
  boost::asio::mutable_buffer buffer;
  const boost::asio::mutable_buffer *begin() const { return &buffer; }
  const boost::asio::mutable_buffer *end() const { return &buffer + 1; }
};

}  // namespace pilo::net

namespace boost::asio::detail {

// The read of a StreamReadBuffer, as asio's own read of one buffer, but
// that a short read leaves the socket exhausted.
template <>
class reactive_socket_recv_op_base<pilo::net::StreamReadBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code &success_ec, socket_type socket,
                               socket_ops::state_type state,
                               const pilo::net::StreamReadBuffer &buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffers.buffer),
        flags_(flags) {}

  static status do_perform(reactor_op *base) {
    auto *o = static_cast<reactive_socket_recv_op_base *>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(),
                                        o->flags_, stream, o->ec_, o->bytes_transferred_))
      return not_done;
    if (stream && !o->ec_ && o->bytes_transferred_ < o->buffer_.size()) return done_and_exhausted;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

namespace pilo::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kMaxBackoff{16};  // slowest drain check
constexpr int kSliceMs = 10;                          // with bps: one slice of line time

}  // namespace

namespace {

// The client's address, read before the socket becomes a generic one.
std::string address_of(const asio::ip::tcp::socket &socket, std::string *peer) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  std::string address = ec ? std::string("unknown") : ep.address().to_string();
  *peer = ec ? address : address + ":" + std::to_string(ep.port());
  return address;
}

asio::ip::tcp::socket without_delay(asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  return socket;
}

}  // namespace

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, ConnectionOptions opts)
    : socket_(socket.get_executor()),
      opts_(opts),
      drain_timer_(socket.get_executor()),
      pace_timer_(socket.get_executor()) {
  address_ = address_of(socket, &peer_);
  if (!opts_.address.empty()) {
    address_ = opts_.address;
    peer_ = opts_.peer;
  }
  socket_ = asio::generic::stream_protocol::socket(without_delay(std::move(socket)));
}

TcpConnection::TcpConnection(asio::local::stream_protocol::socket socket, ConnectionOptions opts,
                             const std::string &label)
    : socket_(std::move(socket)),
      opts_(opts),
      peer_(label),
      address_(label),
      drain_timer_(socket_.get_executor()),
      pace_timer_(socket_.get_executor()) {}

TcpConnection::~TcpConnection() = default;

void TcpConnection::start(std::weak_ptr<ConnectionHandler> handler) {
  handler_ = std::move(handler);
  read_more();
}

int TcpConnection::native_handle() { return closed_ ? -1 : socket_.native_handle(); }

void TcpConnection::read_more() {
  if (closed_) return;
  socket_.async_read_some(StreamReadBuffer{asio::buffer(buf_)}, [self = shared_from_this()](
                                                  const boost::system::error_code &ec, size_t n) {
    if (self->closed_) return;
    if (ec) {
      self->finish(ec == asio::error::eof ? "the caller dropped the line" : ec.message());
      return;
    }
    if (auto h = self->handler_.lock()) h->on_read(std::string_view(self->buf_.data(), n));
    self->read_more();
  });
}

void TcpConnection::write(std::string_view bytes) {
  if (closed_ || bytes.empty()) return;
  pending_.append(bytes);
  unflushed_ = true;
  if (backlog() > opts_.max_backlog) {
    close("the caller reads no output");
    return;
  }
  // What this turn of the loop writes goes out in one send, once the turn
  // is over.
  if (writing_ || kick_posted_) return;
  kick_posted_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->kick_posted_ = false;
    self->kick_write();
  });
}

void TcpConnection::kick_write() {
  if (closed_ || writing_ || pending_.empty()) return;
  if (opts_.bps > 0) {
    auto now = Clock::now();
    if (line_free_ > now + std::chrono::milliseconds(kSliceMs)) {
      // The line is still busy with earlier slices: wait for it.
      pace_timer_.expires_at(line_free_ - std::chrono::milliseconds(kSliceMs));
      writing_ = true;
      pace_timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
        self->writing_ = false;
        if (!ec) self->kick_write();
      });
      return;
    }
    size_t per_slice = std::max<size_t>(1, static_cast<size_t>(opts_.bps) / 10 * kSliceMs / 1000);
    size_t n = std::min(pending_.size(), per_slice);
    inflight_.assign(pending_, 0, n);
    pending_.erase(0, n);
    line_free_ = std::max(line_free_, now) +
                 std::chrono::microseconds(static_cast<int64_t>(n) * 10'000'000 / opts_.bps);
  } else {
    inflight_.swap(pending_);
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(inflight_),
                    [self = shared_from_this()](const boost::system::error_code &ec, size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        self->finish(ec.message());
                        return;
                      }
                      self->inflight_.clear();
                      self->after_write();
                    });
}

void TcpConnection::after_write() {
  if (!pending_.empty()) {
    kick_write();
    return;
  }
  backoff_ = std::chrono::milliseconds(1);
  check_flushed();
}

void TcpConnection::check_flushed() {
  if (closed_ || writing_ || !pending_.empty() || checking_) return;
  auto now = Clock::now();
  bool line_busy = opts_.bps > 0 && line_free_ > now;
  if (!line_busy && unsent_in_kernel(socket_.native_handle()) == 0) {
    if (unflushed_) {
      unflushed_ = false;
      if (auto h = handler_.lock()) h->on_flushed();
    }
    if (flush_close_ && pending_.empty() && !writing_) close("closed by the host");
    return;
  }
  checking_ = true;
  if (line_busy)
    drain_timer_.expires_at(line_free_);
  else
    drain_timer_.expires_after(backoff_);
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  drain_timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
    self->checking_ = false;
    if (!ec) self->check_flushed();
  });
}

void TcpConnection::close_after_flush() {
  if (closed_) return;
  flush_close_ = true;
  if (!writing_ && pending_.empty()) {
    // Let the loop turn, so the report comes after the caller's call.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->check_flushed(); });
  }
}

void TcpConnection::close(const std::string &why) {
  if (closed_) return;
  finish(why);
}

void TcpConnection::finish(const std::string &why) {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_both, ec);
  socket_.close(ec);
  drain_timer_.cancel();
  pace_timer_.cancel();
  pending_.clear();
  // Reported on a later turn: never inside a call of the owner's.
  asio::post(drain_timer_.get_executor(), [self = shared_from_this(), why] {
    if (auto h = self->handler_.lock()) h->on_closed(why);
  });
}

}  // namespace pilo::net
