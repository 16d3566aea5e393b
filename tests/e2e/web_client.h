// web_client.h -- a caller from the web page, for the end-to-end tests:
// a WebSocket client (Boost.Beast) on the host's /ws, as the page's
// terminal is one, whose screen libvterm paints as an xterm-like UTF-8
// terminal.
//
// It opens /ws?cols=C&rows=R with an Origin header of the test's choosing
// (by default the page's own, http://127.0.0.1:PORT), sends the caller's
// keys as binary messages and paints every binary message it receives.
// A handshake the host refuses leaves it unconnected.
#ifndef PILO_TESTS_E2E_WEB_CLIENT_H
#define PILO_TESTS_E2E_WEB_CLIENT_H

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/caller.h"
#include "tests/e2e/tune_strip.h"

namespace pilo::e2e {

struct WebOptions {
  int cols = 80, rows = 24;       // the page's terminal
  std::string query;              // the query string of /ws; "" = cols and rows as above
  std::optional<std::string> origin;  // the Origin header; unset = the page's own, "" = none
  std::string source = "127.0.0.1";   // the caller's own address (any of 127.0.0.0/8)
  std::string host;                   // the Host header; "" = 127.0.0.1:PORT
  std::vector<std::pair<std::string, std::string>> headers;  // more request headers
  std::string path = "/ws";           // the WebSocket's path ("/watch/USERID" to watch)
  int recv_buffer = 0;                // the socket's receive buffer, bytes; 0 = the system's
};

class WebClient : public Caller {
 public:
  explicit WebClient(int port, WebOptions opts = {});
  ~WebClient() override;
  WebClient(const WebClient &) = delete;
  WebClient &operator=(const WebClient &) = delete;

  bool connected() const { return connected_; }

  // The caller's keys, as one binary message.
  void type(std::string_view keys) override;
  // A text message (the page's window size, or anything).
  void send_text(std::string_view text);
  // A binary message of exactly these bytes.
  void send_binary(std::string_view bytes);

  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Two pings, each sent once the pong to the one before has come: the
  // host reads messages in order and answers a ping as it reads it
  // (caller.h).
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  test::Screen &screen() override { return *screen_; }

  // Every byte the host sent, in order.
  const std::string &data() const { return data_; }
  bool closed() const { return closed_; }
  // How the connection ended, once closed.
  const std::string &why() const { return why_; }

 private:
  void read_more();
  void write(std::string_view bytes, bool text);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer in_;
  std::unique_ptr<test::Screen> screen_;
  TuneStrip tunes_;  // the page plays tunes; its terminal never shows them
  std::string data_;
  std::string why_;
  int pongs_ = 0;  // pongs the host has sent
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_WEB_CLIENT_H
