// web_client.cc -- the tests' WebSocket caller on Beast.
#include "tests/e2e/web_client.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace pilo::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each step runs only while ec is clear, so the first failure is what why_ reports, with closed_
// set and connected_ still false. On success one read is left pending, and it advances only while
// write, sync or wait_for runs io_.
WebClient::WebClient(int port, WebOptions opts)
    : ws_(io_),
      screen_(std::make_unique<test::Screen>(opts.rows, opts.cols, test::ScreenBytes::kUtf8)) {
  beast::error_code ec;
  auto &sock = beast::get_lowest_layer(ws_).socket();
  sock.open(tcp::v4(), ec);
  // Calls "from another address" come from another loopback address.
  if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(opts.source, ec), 0), ec);
  // Set before connect, because TCP settles its window scaling in the opening handshake.
  if (!ec && opts.recv_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(opts.recv_buffer), ec);
  if (!ec)
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                 ec);
  if (ec) {
    closed_ = true;
    why_ = ec.message();
    return;
  }
  sock.set_option(tcp::no_delay(true), ec);
  const std::string page = "127.0.0.1:" + std::to_string(port);
  const std::string origin = opts.origin.value_or("http://" + page);
  auto headers = opts.headers;
  // Captured by copy, since the stream keeps the decorator after these locals are gone.
  ws_.set_option(websocket::stream_base::decorator([origin, headers](websocket::request_type &req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
    for (const auto &[name, value] : headers) req.set(name, value);
  }));
  // With the defaults this gives "cols=80&rows=24". A query of the test's own changes only what
  // the host is told; screen_ keeps opts.rows and opts.cols.
  const std::string query = opts.query.empty() ? "cols=" + std::to_string(opts.cols) +
                                                     "&rows=" + std::to_string(opts.rows)
                                               : opts.query;
  websocket::response_type res;
  ws_.handshake(res, opts.host.empty() ? page : opts.host, opts.path + "?" + query, ec);
  if (ec) {
    closed_ = true;
    why_ = ec.message();
    return;
  }
  connected_ = true;
  ws_.binary(true);
  // Beast calls this only from within a read, so pongs are counted only while read_more has one
  // pending.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++pongs_;
  });
  read_more();
}

// Drops the connection without a WebSocket close handshake. The pending read's handler holds this,
// but io_ is not run again, so it is never called.
WebClient::~WebClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void WebClient::read_more() {
  ws_.async_read(in_, [this](const beast::error_code &ec, size_t) {
    if (ec) {
      closed_ = true;
      why_ = ec.message();
      return;
    }
    std::string bytes = beast::buffers_to_string(in_.data());
    // Beast appends to in_, so an unconsumed message would be painted again with the next.
    in_.consume(in_.size());
    data_ += bytes;
    screen_->feed(tunes_.push(bytes));
    read_more();
  });
}

// The handler refers to done and the buffer to the caller's bytes, so io_ must run until the write
// completes. Messages arriving meanwhile are painted here too.
void WebClient::write(std::string_view bytes, bool text) {
  if (closed_ || !connected_) return;
  bool done = false;
  ws_.text(text);
  ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                  [&done](const beast::error_code &, size_t) { done = true; });
  while (!done && !io_.stopped()) io_.run_one();
  io_.restart();
}

bool WebClient::sync(std::chrono::milliseconds timeout) {
  for (int ping = 0; ping < 2; ++ping) {
    if (closed_ || !connected_) return false;
    // From pongs_ 0 the first round waits for 1 and the second for 2.
    const int want = pongs_ + 1;
    bool done = false;
    ws_.async_ping({}, [&done](const beast::error_code &) { done = true; });
    while (!done && !io_.stopped()) io_.run_one();
    io_.restart();
    if (!wait_for([&] { return pongs_ >= want; }, timeout)) return false;
  }
  return true;
}

void WebClient::type(std::string_view keys) { write(keys, false); }
void WebClient::send_text(std::string_view text) { write(text, true); }
void WebClient::send_binary(std::string_view bytes) { write(bytes, false); }

bool WebClient::wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() >= end || closed_) return cond();
    // One handler at a time (a message painted, a pong counted), so that
    // cond() sees each step of the screen.
    io_.restart();
    // The short bound brings the loop back to check the deadline when the host is silent.
    io_.run_one_for(std::chrono::milliseconds(20));
  }
}

bool WebClient::wait_closed(std::chrono::milliseconds timeout) {
  return wait_for([&] { return closed_; }, timeout);
}

}  // namespace pilo::e2e
