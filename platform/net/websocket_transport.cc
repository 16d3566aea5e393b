// websocket_transport.cc -- the web page's terminal over a WebSocket.
#include "platform/net/websocket_transport.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "platform/net/input_line_ends.h"
#include "platform/net/kernel_queue.h"

namespace pilo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The drain checks start at this wait after a completed write and double up to kMaxBackoff, so a
// short queue is noticed quickly and a slow caller costs few wake-ups.
constexpr std::chrono::milliseconds kFirstBackoff{1};  // first drain check
constexpr std::chrono::milliseconds kMaxBackoff{16};   // slowest drain check
constexpr std::chrono::seconds kCloseWait{5};          // the closing handshake, at most

// Output goes from send() into pending_, then as one message through inflight_ to the socket,
// after which check_flushed() watches the kernel's queue. At most one write and one drain timer
// run at a time. Each handler holds a shared_ptr to the transport, and once closed_ is set, the
// read, write and timer handlers still to come return early.
template <class WS>
class WebSocketTransport : public Transport,
                           public std::enable_shared_from_this<WebSocketTransport<WS>> {
 public:
  WebSocketTransport(WS ws, WebSocketOptions opts)
      : ws_(std::move(ws)), opts_(std::move(opts)), drain_timer_(ws_.get_executor()) {
    // Beast fails a read past this limit with message_too_big, which on_message() turns into
    // on_broken.
    ws_.read_message_max(opts_.max_message);
    ws_.binary(true);
    // In Beast the handshake timeout also bounds async_close, so a page that does not answer the
    // close cannot hold the transport open indefinitely. With no idle timeout, a caller who sits
    // quiet is not cut off.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kCloseWait;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    report_.cols = opts_.size.cols;
    report_.rows = opts_.size.rows;
    report_.types = {"WEB"};
    report_.settled = true;
    report_.known = KnownTerminal{true, true};
  }

  void start(std::weak_ptr<TransportHandler> handler) override {
    // The handler must be in place before the first read completes. Call start() once: Beast
    // allows a single outstanding read, and on_message() starts each following one.
    handler_ = std::move(handler);
    read_more();
  }

  void send(std::string_view bytes) override {
    if (closed_ || bytes.empty()) return;
    pending_.append(bytes);
    unflushed_ = true;
    // The new bytes are counted too, and the bound itself is still allowed: with max_backlog at
    // 1048576 and 600000 bytes in flight, 448576 pending bytes pass and one more hangs the caller
    // up.
    if (pending_.size() + inflight_.size() > opts_.max_backlog) {
      finish("the caller reads no output");
      return;
    }
    // What this turn of the loop sends goes out as one message, once the
    // turn is over.
    if (writing_ || write_posted_) return;
    write_posted_ = true;
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->write_posted_ = false;
      self->write_more();
    });
  }

  bool flush_due() const override { return unflushed_ && !closed_; }

  void close_after_flush() override {
    if (closed_) return;
    flush_close_ = true;
    // When output is pending or being written, the write's completion sees flush_close_ and runs
    // the check. With nothing left to write no completion will come, so the check is posted here.
    if (!writing_ && pending_.empty())
      asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->check_flushed(); });
  }

  void close(const std::string &why) override { finish(why); }
  const TerminalReport &terminal() const override { return report_; }
  const std::string &peer() const override { return opts_.peer; }
  const std::string &address() const override { return opts_.address; }
  int native_handle() override { return -1; }

 private:
  int fd() { return beast::get_lowest_layer(ws_).socket().native_handle(); }

  void read_more() {
    if (closed_) return;
    ws_.async_read(in_, [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
      self->on_message(ec);
    });
  }

  void on_message(const beast::error_code &ec) {
    if (closed_) return;
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        const std::string why = "a WebSocket message past its limit";
        if (auto h = handler_.lock()) h->on_broken(why);
        finish(why);
        return;
      }
      // The host's own closing handshake ends the read with an error as well, so closing_ is
      // tested first; otherwise that end would be put down to the caller.
      finish(closing_ ? "closed by the host"
             : ec == websocket::error::closed || ec == asio::error::eof
                 ? "the caller dropped the line"
                 : ec.message());
      return;
    }
    std::string message = beast::buffers_to_string(in_.data());
    // async_read appends to in_, so without this the next message would begin with the bytes of
    // this one.
    in_.consume(in_.size());
    auto h = handler_.lock();
    // got_text() tells of the message just read, so it is asked before read_more() starts another.
    if (ws_.got_text()) {
      // The page's word about its window; anything else is no keystroke.
      std::optional<WindowSize> size = parse_window_message(message);
      // A size already known raises no report: after 80 by 24 at connect, the same again is
      // dropped, while 132 by 24 updates report_ before the handler is told.
      if (size && (size->cols != report_.cols || size->rows != report_.rows)) {
        report_.cols = size->cols;
        report_.rows = size->rows;
        if (h) h->on_terminal_report();
      }
    } else if (h) {
      std::string bytes;
      line_ends_.take(message, bytes);
      h->on_read(bytes);
    }
    read_more();
  }

  void write_more() {
    if (closed_ || writing_ || closing_ || pending_.empty()) return;
    // inflight_ is empty here, so the swap leaves pending_ free for new output. The bytes being
    // written must stay untouched until the completion, which is why send() appends to pending_
    // and finish() leaves inflight_ alone.
    inflight_.swap(pending_);
    writing_ = true;
    ws_.async_write(asio::buffer(inflight_),
                    [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        self->finish(ec.message());
                        return;
                      }
                      self->inflight_.clear();
                      if (!self->pending_.empty()) {
                        self->write_more();
                        return;
                      }
                      self->backoff_ = kFirstBackoff;
                      // Nobody waits for a watcher's output to leave: the
                      // kernel's queue is looked at only to close.
                      if (self->opts_.report_flushed || self->flush_close_) self->check_flushed();
                    });
  }

  void check_flushed() {
    if (closed_ || writing_ || closing_ || !pending_.empty() || checking_) return;
    if (unsent_in_kernel(fd()) == 0) {
      if (unflushed_) {
        // Cleared before the call, because the handler may send() from inside on_flushed and so
        // set it again.
        unflushed_ = false;
        if (auto h = handler_.lock()) h->on_flushed();
      }
      // on_flushed may have queued more output, so pending_ is tested again; the close then waits
      // until that write's completion comes back here.
      if (flush_close_ && !writing_ && pending_.empty()) begin_close();
      return;
    }
    checking_ = true;
    drain_timer_.expires_after(backoff_);
    // A queue that stays full is looked at after 1, 2, 4, 8, 16 and then every 16 ms.
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    drain_timer_.async_wait([self = this->shared_from_this()](const beast::error_code &e) {
      self->checking_ = false;
      if (!e) self->check_flushed();
    });
  }

  // The WebSocket's closing handshake, then the socket closes.
  void begin_close() {
    if (closing_ || closed_) return;
    // From here write_more() starts no further message, as no data may follow the close frame.
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](const beast::error_code &) {
                      self->finish("closed by the host");
                    });
  }

  void finish(const std::string &why) {
    if (closed_) return;
    // Set before anything else, so that a second call from whichever path does nothing and
    // on_closed is posted once.
    closed_ = true;
    beast::error_code ec;
    auto &socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
    // The cancelled wait completes with an error, and its handler then makes no further check.
    drain_timer_.cancel();
    pending_.clear();
    // Reported on a later turn: never inside a call of the owner's.
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), why] {
      if (auto h = self->handler_.lock()) h->on_closed(why);
    });
  }

  WS ws_;
  WebSocketOptions opts_;
  asio::steady_timer drain_timer_;
  TerminalReport report_;
  std::weak_ptr<TransportHandler> handler_;
  beast::flat_buffer in_;
  InputLineEnds line_ends_;
  std::string pending_;        // sent, not yet handed to the WebSocket
  std::string inflight_;       // being written now, as one message
  bool writing_ = false;       // a write is under way
  bool write_posted_ = false;  // a write of what is pending is posted for this turn's end
  bool unflushed_ = false;     // bytes sent since the last on_flushed
  bool flush_close_ = false;   // close_after_flush() was asked for
  bool closing_ = false;       // the closing handshake is under way
  bool closed_ = false;
  bool checking_ = false;      // the drain timer is set
  std::chrono::milliseconds backoff_ = kFirstBackoff;
};

}  // namespace

std::shared_ptr<Transport> make_websocket_transport(PlainWebSocket ws, WebSocketOptions opts) {
  // shared_from_this() works only on an object that a shared_ptr owns, hence make_shared.
  return std::make_shared<WebSocketTransport<PlainWebSocket>>(std::move(ws), std::move(opts));
}

std::shared_ptr<Transport> make_websocket_transport(TlsWebSocket ws, WebSocketOptions opts) {
  return std::make_shared<WebSocketTransport<TlsWebSocket>>(std::move(ws), std::move(opts));
}

}  // namespace pilo::net
