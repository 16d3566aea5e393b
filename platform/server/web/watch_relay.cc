// watch_relay.cc -- another host's watch WebSocket into a watcher's transport.
#include "platform/server/web/watch_relay.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/server/web/web_server.h"

namespace pilo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// One limit for connecting and the handshake together; handshake() lifts it once the watch is
// open.
constexpr std::chrono::seconds kConnectTime{5};

// The handlers of pending operations keep the relay alive, while the watcher's transport is given
// only a weak pointer to it. Control runs from begin() through connect() and handshake() into
// read(), which repeats until one side ends.
class Relay : public net::TransportHandler, public std::enable_shared_from_this<Relay> {
 public:
  Relay(asio::any_io_executor loop, std::shared_ptr<net::Transport> watcher, std::string web,
        std::string userid, std::string key, std::shared_ptr<void> keep)
      : ws_(loop),
        resolver_(loop),
        watcher_(std::move(watcher)),
        web_(std::move(web)),
        userid_(std::move(userid)),
        key_(std::move(key)),
        keep_(std::move(keep)) {}

  void begin() {
    // Started before anything can fail, since end() sends its message through the watcher.
    watcher_->start(weak_from_this());
    const size_t colon = web_.rfind(':');
    if (colon == std::string::npos) return end("no address of the other host's page");
    std::string host = web_.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    beast::get_lowest_layer(ws_).expires_after(kConnectTime);
    resolver_.async_resolve(host, web_.substr(colon + 1),
                            [self = shared_from_this()](const beast::error_code &ec,
                                                        tcp::resolver::results_type found) {
                              if (ec) return self->end("the other host cannot be found");
                              self->connect(found);
                            });
  }

  // TransportHandler: the watcher reads only; its end ends the relay.
  void on_read(std::string_view) override {}
  void on_terminal_report() override {}
  void on_flushed() override {}
  // With the watcher gone there is no one to tell, so this stops at once. Closing the socket makes
  // a pending read fail, and its handler then lets go of the relay.
  void on_broken(const std::string &) override { stop(); }
  void on_closed(const std::string &) override { stop(); }

 private:
  void connect(const tcp::resolver::results_type &found) {
    beast::get_lowest_layer(ws_).async_connect(
        found, [self = shared_from_this()](const beast::error_code &ec, const tcp::endpoint &) {
          if (ec) return self->end("the other host does not answer");
          self->handshake();
        });
  }

  void handshake() {
    // The other host's page takes its own origin: the name asked for.
    // With the hosts' key it counts the watcher by the watcher's own
    // address, as this host does, not as one more from this host's.
    ws_.set_option(websocket::stream_base::decorator(
        [web = web_, key = key_, watcher = watcher_->address()](websocket::request_type &req) {
          req.set(beast::http::field::origin, "http://" + web);
          if (key.empty()) return;
          req.set(kRelayKeyHeader, key);
          req.set("X-Forwarded-For", watcher);
        }));
    // A longer message makes the read fail, which ends the relay.
    ws_.read_message_max(WebServer::kMaxMessage);
    ws_.async_handshake(web_, "/watch/" + userid_, [self = shared_from_this()](const beast::error_code &ec) {
      if (ec) return self->end("the other host turned the watch away");
      // A watch may stay quiet for as long as the player does, so the connect deadline must not go
      // on running.
      beast::get_lowest_layer(self->ws_).expires_never();
      self->read();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](const beast::error_code &ec, size_t) {
      // stopped_ is tested besides ec because a read may have completed just before stop() closed
      // the socket. The empty reason ends an opened watch without a message.
      if (ec || self->stopped_) return self->end("");
      self->watcher_->send(beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to buffer_, so without this each send would repeat the messages before
      // it. The send above was given its own copy.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // A reason is given only when the watch could not be opened. The watcher is closed after its
  // flush, so the reason or the last relayed output still goes out.
  void end(const std::string &why) {
    if (!why.empty()) watcher_->send("\r\n" + userid_ + " cannot be watched just now (" + why + ").\r\n");
    watcher_->close_after_flush();
    stop();
  }

  // Reached from either side, and more than once: the watcher's end closes the socket, and the
  // failed read comes back through end(). Only the first call acts.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    // Let go here rather than in the destructor, so the watcher's place is free at once even while
    // a handler still holds the relay.
    keep_.reset();
  }

  websocket::stream<beast::tcp_stream> ws_;
  tcp::resolver resolver_;
  beast::flat_buffer buffer_;
  std::shared_ptr<net::Transport> watcher_;
  std::string web_, userid_, key_;
  std::shared_ptr<void> keep_;
  bool stopped_ = false;
};

}  // namespace

void relay_watch(const std::string &web, const std::string &userid, const std::string &key,
                 std::shared_ptr<net::Transport> watcher, asio::any_io_executor loop,
                 std::shared_ptr<void> keep) {
  auto r = std::make_shared<Relay>(loop, std::move(watcher), web, userid, key, std::move(keep));
  asio::post(loop, [r] { r->begin(); });
}

}  // namespace pilo::server
