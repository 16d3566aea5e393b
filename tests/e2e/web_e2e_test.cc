// End-to-end tests of the web page's side of pilohost: the real host with
// the game module, its web page on a free loopback port, and callers over
// WebSockets (web_client.h) whose screens libvterm paints; HTTP asked of
// it the way a browser asks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/web_client.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;

struct HttpAnswer {
  int status = 0;  // 0: no answer (the connection closed, or an error)
  std::string body;
  http::response<http::string_body> res;
};

// One HTTP/1.1 request to the web port; the answer, read with a bound.
HttpAnswer http_get(int port, const std::string &target, http::verb verb = http::verb::get) {
  HttpAnswer out;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(10));
  stream.socket().connect({boost::asio::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(port)},
                          ec);
  if (ec) return out;
  http::request<http::empty_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(false);
  http::write(stream, req, ec);
  if (ec) return out;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.skip(verb == http::verb::head);  // no body follows the answer to HEAD
  http::read(stream, buf, parser, ec);
  if (ec) return out;
  out.res = parser.release();
  out.status = static_cast<int>(out.res.result_int());
  out.body = out.res.body();
  return out;
}

// A raw connection to the web port: sends the bytes and reads what comes
// until the host closes the connection (true) or 10 s pass (false).
bool closed_after(int port, const std::string &bytes, std::string *got, const char *from = "127.0.0.1") {
  int fd = connect_from(from, port);
  if (fd < 0) return false;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the host may close before it has read everything
    off += static_cast<size_t>(n);
  }
  char buf[4096];
  bool closed = false;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      closed = true;
      break;
    }
    if (n < 0) break;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return closed;
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class WebE2E : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    if (IsSkipped()) return;
    web_ = tmp_.path() / "web";
    fs::create_directories(web_ / "vendor");
    std::ofstream(web_ / "index.html") << "<!DOCTYPE html><title>Pilo</title><script src=\"app.js\"></script>";
    std::ofstream(web_ / "app.js") << "'use strict';";
    std::ofstream(web_ / "vendor" / "xterm.js") << "// xterm";
    std::ofstream(tmp_.path() / "secret.txt") << "the outside file";
    fs::create_symlink(tmp_.path() / "secret.txt", web_ / "out.txt");
  }

  void start_web(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--http-port", "-1", "--web", web_.string()});
    start(extra);
    if (HasFatalFailure()) return;
    ASSERT_GT(server_->web_port(), 0) << server_->log();
  }

  std::unique_ptr<WebClient> web_caller(WebOptions opts = {}) {
    auto c = std::make_unique<WebClient>(server_->web_port(), std::move(opts));
    EXPECT_TRUE(c->connected()) << c->why();
    return c;
  }

  // A web caller logged in and at the game's menu.
  std::unique_ptr<WebClient> web_player(const std::string &user, WebOptions opts = {}) {
    auto c = web_caller(std::move(opts));
    EXPECT_TRUE(c->wait_prompt("User-ID: ")) << c->screen().dump();
    c->line(user, "\r");
    EXPECT_TRUE(c->wait_prompt("Password: ")) << c->screen().dump();
    c->line(kPassword, "\r");
    EXPECT_TRUE(c->pass_terminal_prompt("\r")) << c->screen().dump();
    EXPECT_TRUE(c->wait_text(kMenu)) << c->screen().dump();
    return c;
  }

  fs::path web_;
};

// The frame, the panel and a moving piece stand where they stand on
// telnet; the web caller was asked no probe question, and its tunes come
// in CTerm's form.
TEST_F(WebE2E, AGameOnTheWebShowsTheScreenTelnetShowsAndCTermTunes) {
  ASSERT_TRUE(add_user(data_, "wendy", kPassword));
  ASSERT_TRUE(add_user(data_, "tom", kPassword));
  start_web();
  auto w = web_caller();
  ASSERT_TRUE(w->wait_prompt("User-ID: ")) << w->screen().dump();
  w->line("wendy", "\r");
  ASSERT_TRUE(w->wait_prompt("Password: "));
  w->line(kPassword, "\r");
  ASSERT_TRUE(w->wait_text("Terminal: UTF-8, CTerm music, 80x24")) << w->screen().dump();
  ASSERT_TRUE(w->pass_terminal_prompt("\r"));
  ASSERT_TRUE(w->wait_text(kMenu)) << w->screen().dump();
  // Not one probe question: no cursor report asked, no identification, no
  // UTF-8 test.
  for (const char *q : {"\x1b[6n", "\x1b[c", "\x1b[0c", "\xEF\xBB\xBF", "\x1b[999;999H"})
    EXPECT_EQ(w->data().find(q), std::string::npos) << q;
  EXPECT_EQ(w->data().find('\xFF'), std::string::npos);  // no telnet either

  auto t = player("tom");
  begin_game(*w);
  begin_game(*t);
  for (int r = 1; r <= 24; ++r) {
    for (int col : {kFrameLeft, kFrameRight}) {
      EXPECT_EQ(w->screen().cell(r, col).ch, t->screen().cell(r, col).ch) << r << "," << col;
    }
  }
  for (int col = kFrameLeft; col <= kFrameRight; ++col) {
    EXPECT_EQ(w->screen().cell(kFrameTop, col).ch, test::kLowerHalf) << col;
    EXPECT_EQ(w->screen().cell(kFrameBottom, col).ch, test::kUpperHalf) << col;
  }
  for (int row : {kScoreRow, kLevelRow, kPiecesRow, kCellsRow, kRowsRow})
    EXPECT_EQ(panel(*w, row), panel(*t, row)) << row;
  EXPECT_EQ(panel(*w, kScoreRow), "000000000");

  // The arrow keys as a browser's terminal sends them move the piece.
  auto left = [&] {
    int l = 99;
    for (auto [r, col] : blocks(*w)) l = std::min(l, col);
    return l;
  };
  const int l0 = left();
  EXPECT_TRUE(press(*w, "\x1b[D", [&] { return left() != l0; })) << w->screen().dump();
  EXPECT_EQ(left(), l0 - 2) << w->screen().dump();
  EXPECT_TRUE(press(*w, "\x1b[C", [&] { return left() != l0 - 2; })) << w->screen().dump();
  EXPECT_EQ(left(), l0) << w->screen().dump();

  // Sound on; a turn and drops play tunes, each in CTerm's form.
  w->type("S");
  ASSERT_TRUE(w->sync());
  for (int i = 0; i < 3; ++i) {
    w->type("9");
    ASSERT_TRUE(w->sync());
    drop(*w);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(panel(*w, kPiecesRow), "3") << w->screen().dump();
  EXPECT_EQ(w->data().find("\x1b[M"), std::string::npos);
  const size_t tunes = count(w->data(), "\x1b[|");
  EXPECT_GE(tunes, 3u);
  EXPECT_EQ(count(w->data(), "\x0e\x0f"), tunes);
  EXPECT_NE(w->data().find("\xE2\x96\x88"), std::string::npos);  // full blocks as UTF-8
}

// /api/online lists a caller in a game; after game over the score is in
// /api/scores and /scores, as the game's own list has it.
TEST_F(WebE2E, TheScoresAndWhoIsOnAreThereForAnyone) {
  ASSERT_TRUE(add_user(data_, "wendy", kPassword));
  ASSERT_TRUE(add_user(data_, "ivy", kPassword));
  start_web();
  const int port = server_->web_port();
  EXPECT_EQ(http_get(port, "/api/scores").body, "[]");
  auto idle = web_player("ivy");
  auto w = web_player("wendy");
  begin_game(*w);
  HttpAnswer on = http_get(port, "/api/online");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.res[http::field::content_type], "application/json");
  EXPECT_EQ(on.body, "{\"on\":2,\"playing\":[\"wendy\"],\"games\":[{\"userid\":\"wendy\",\"watch\":true,"
            "\"watchers\":0,\"cols\":80,\"rows\":24}]}");

  std::string score = play_to_the_end(*w);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(http_get(port, "/api/online").body, "{\"on\":2,\"playing\":[],\"games\":[]}");
  HttpAnswer json = http_get(port, "/api/scores");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.body.rfind("[{\"rank\":1,\"userid\":\"wendy\",\"score\":" + score + ",", 0), 0u)
      << json.body;
  HttpAnswer page = http_get(port, "/scores");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<td>" + score + "</td><td>wendy</td>"), std::string::npos) << page.body;
  EXPECT_TRUE(listed(*w, score, "wendy")) << w->screen().dump();
}

// The page's files, and nothing beside them.
TEST_F(WebE2E, OnlyTheWebFoldersFilesAreServed) {
  start_web();
  const int port = server_->web_port();
  struct Case {
    const char *target;
    int status;
    const char *type;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/vendor/xterm.js", 200, "text/javascript; charset=utf-8"},
      {"/../secret.txt", 400, nullptr},
      {"/vendor/../../secret.txt", 400, nullptr},
      {"/%2e%2e/secret.txt", 400, nullptr},
      {"/%2E%2E%2Fsecret.txt", 400, nullptr},
      {"/vendor/%2e%2e/%2e%2e/secret.txt", 400, nullptr},
      {"/..%5csecret.txt", 400, nullptr},
      {"/out.txt", 404, nullptr},  // a link out of the folder
      {"/vendor", 404, nullptr},   // no listing
      {"/vendor/", 400, nullptr},
      {"/nothing.html", 404, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    HttpAnswer a = http_get(port, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.find("the outside file"), std::string::npos);
    EXPECT_EQ(a.res["X-Content-Type-Options"], "nosniff");
    std::string csp(a.res["Content-Security-Policy"]);
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    if (c.type) {
      EXPECT_EQ(a.res[http::field::content_type], c.type);
    }
  }
  HttpAnswer head = http_get(port, "/app.js", http::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(http_get(port, "/", http::verb::post).status, 405);
  EXPECT_EQ(http_get(port, "/", http::verb::delete_).status, 405);
}

// The terminal opens only from the page's own origin or a named one.
TEST_F(WebE2E, AForeignOriginIsRefused) {
  start_web({"--web-origin", "https://bbs.example.org"});
  const int port = server_->web_port();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string origin;
    std::string host;
    bool open;
  };
  const Case cases[] = {
      {own, "", true},
      {"https://bbs.example.org", "", true},
      {"", "", false},
      {"null", "", false},
      {"http://evil.example", "", false},
      {"http://127.0.0.1:" + std::to_string(port + 1), "", false},
      {"http://localhost:" + std::to_string(port), "localhost:" + std::to_string(port),
       true},  // a page of another of the host's names, as its Host says
      {"http://127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.origin + " / " + c.host);
    WebOptions o;
    o.origin = c.origin;
    o.host = c.host;
    WebClient w(port, o);
    EXPECT_EQ(w.connected(), c.open);
    if (c.open) {
      EXPECT_TRUE(w.wait_prompt("User-ID: ")) << w.screen().dump();
      continue;
    }
    // The same handshake by hand: answered 403, and closed.
    std::string got;
    EXPECT_TRUE(closed_after(port,
                             "GET /ws?cols=80&rows=24 HTTP/1.1\r\nHost: " +
                                 (c.host.empty() ? "127.0.0.1:" + std::to_string(port) : c.host) +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\n" +
                                 (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") + "\r\n",
                             &got));
    EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
  }
}

// The page answers only to the host's own names (the listen address,
// localhost, the machine's names, web-host and the web-origin names): a
// request that names another, as a page does whose name was pointed at
// this machine, is refused (421, or 400 without a Host or with one that is
// no host[:port]) before anything is served, and closed.  The port of a
// Host does not matter; its case neither.
TEST_F(WebE2E, OnlyTheHostsOwnNamesAreServed) {
  start_web({"--web-host", "play.example.net", "--web-origin", "https://bbs.example.org"});
  const int port = server_->web_port();
  const std::string p = ":" + std::to_string(port);
  struct Case {
    std::string host;    // the Host header's value; "" = none
    std::string target;
    bool websocket;      // an upgrade, with the Origin http://HOST
    const char *status;  // the answer's first line, up to its code
    const char *body;    // in the answer, when served
    const char *version = "1.1";
  };
  const Case cases[] = {
      {"evil.example", "/", false, "HTTP/1.1 421", nullptr},
      {"evil.example" + p, "/api/scores", false, "HTTP/1.1 421", nullptr},
      {"evil.example" + p, "/ws?cols=80&rows=24", true, "HTTP/1.1 421", nullptr},
      {"evil.example", "/watch/tom", false, "HTTP/1.1 421", nullptr},
      {"localhost.evil.example" + p, "/", false, "HTTP/1.1 421", nullptr},
      {"[::2]" + p, "/", false, "HTTP/1.1 421", nullptr},
      {"", "/api/scores", false, "HTTP/1.1 400", nullptr},
      {"local host", "/", false, "HTTP/1.1 400", nullptr},
      {"localhost:http", "/", false, "HTTP/1.1 400", nullptr},
      {"localhost\r\nHost: localhost", "/", false, "HTTP/1.1 400", nullptr},  // two Hosts
      {"localhost" + p, "/", false, "HTTP/1.1 200", "<title>Pilo</title>"},
      {"127.0.0.1" + p, "/api/scores", false, "HTTP/1.1 200", "[]"},
      {"LocalHost:1", "/", false, "HTTP/1.1 200", "<title>Pilo</title>"},
      {"[::1]" + p, "/api/scores", false, "HTTP/1.1 200", "[]"},
      {"play.example.net", "/", false, "HTTP/1.1 200", "<title>Pilo</title>"},
      {"play.example.net" + p, "/ws?cols=80&rows=24", true, "HTTP/1.1 101", nullptr},
      {"bbs.example.org", "/api/scores", false, "HTTP/1.1 200", "[]"},
      {"", "/api/scores", false, "HTTP/1.0 200", "[]", "1.0"},  // HTTP/1.0 names none
  };
  int refused = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host + " " + c.target);
    const bool served = std::string_view(c.status).substr(9, 1) != "4";
    if (!served) ++refused;
    if (c.websocket && served) {
      WebOptions o;
      o.host = c.host;
      o.origin = "http://" + c.host;
      WebClient w(port, o);
      ASSERT_TRUE(w.connected()) << w.why();
      EXPECT_TRUE(w.wait_prompt("User-ID: ")) << w.screen().dump();
      continue;
    }
    std::string req = "GET " + c.target + " HTTP/" + c.version + "\r\n";
    if (!c.host.empty()) req += "Host: " + c.host + "\r\n";
    if (c.websocket)
      req += "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
             "Origin: http://" + c.host + "\r\n";
    else
      req += "Connection: close\r\n";
    std::string got;
    EXPECT_TRUE(closed_after(port, req + "\r\n", &got));
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
    EXPECT_EQ(count(got, "HTTP/1."), 1u) << got;  // one answer, then closed
    if (served) {
      EXPECT_NE(got.find(c.body), std::string::npos) << got;
    } else {
      EXPECT_EQ(got.find("<title>"), std::string::npos) << got;
      EXPECT_EQ(got.find("[]"), std::string::npos) << got;
    }
  }
  // The refusals are audited, at most one entry a minute.
  EXPECT_TRUE(logged("HOST REFUSED")) << server_->log();
  EXPECT_LT(count(server_->log(), "HOST REFUSED"), static_cast<size_t>(refused)) << server_->log();
}

// Past the bounds on what a caller sends, the connection closes.
TEST_F(WebE2E, AnOversizedHeaderOrMessageClosesTheConnection) {
  start_web();
  const int port = server_->web_port();
  // A request line and headers past 8 KiB: answered 431, closed.
  struct Case {
    const char *name;
    std::string request;
    const char *status;
  };
  const Case cases[] = {
      {"long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + [] {
         std::string h;
         for (int i = 0; i < 400; ++i) h += "X-H" + std::to_string(i) + ": aaaaaaaaaaaaaaaaaaaa\r\n";
         return h;
       }() + "\r\n", "HTTP/1.1 431"},
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 431"},
      {"a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400"},
      {"garbage", "\x16\x03\x01 not http\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_TRUE(closed_after(port, c.request, &got));
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got.substr(0, 80);
  }
  // A WebSocket message past 64 KiB ends the call.
  auto w = web_caller();
  ASSERT_TRUE(w->wait_prompt("User-ID: "));
  w->send_binary(std::string(64 * 1024 + 1, 'a'));
  EXPECT_TRUE(w->wait_closed()) << w->screen().dump();
  // Text messages that are not a window size are ignored; the call goes on.
  auto v = web_caller();
  ASSERT_TRUE(v->wait_prompt("User-ID: "));
  v->send_text("{\"cols\":\"x\"}");
  v->send_text(std::string(1000, '{'));
  v->type("nobody\r");
  EXPECT_TRUE(v->wait_prompt("Password: ")) << v->screen().dump();
  EXPECT_FALSE(v->closed());
  EXPECT_TRUE(server_->log().find("a WebSocket message past its limit") != std::string::npos ||
              read_file(data_ / "AUDIT.LOG").find("a WebSocket message past its limit") !=
                  std::string::npos);
}

// The page's size at connect, when a screen can have it; a new size from
// the page, as a text message, is the call's size from then on (one no
// screen has is not taken).
TEST_F(WebE2E, TheWindowSizeComesFromThePage) {
  ASSERT_TRUE(add_user(data_, "wendy", kPassword));
  start_web();
  struct Case {
    std::string query;    // of /ws
    std::string message;  // sent at the User-ID prompt, if any
    const char *shown;
  };
  const Case cases[] = {
      {"cols=100&rows=30", "", "Terminal: UTF-8, CTerm music, 100x30"},
      {"cols=5000&rows=30", "", "Terminal: UTF-8, CTerm music, 80x24"},
      {"cols=100", "", "Terminal: UTF-8, CTerm music, 80x24"},
      {"cols=abc&rows=30", "", "Terminal: UTF-8, CTerm music, 80x24"},
      {"cols=80&rows=24", "{\"cols\":100,\"rows\":30}", "Terminal: UTF-8, CTerm music, 100x30"},
      {"cols=80&rows=24", "{\"cols\":5000,\"rows\":30}", "Terminal: UTF-8, CTerm music, 80x24"},
      {"cols=80&rows=24", "{\"cols\":100}", "Terminal: UTF-8, CTerm music, 80x24"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query + " " + c.message);
    WebOptions o;
    o.query = c.query;
    o.cols = 132;
    o.rows = 40;
    auto w = web_caller(o);
    ASSERT_TRUE(w->wait_prompt("User-ID: "));
    if (!c.message.empty()) w->send_text(c.message);
    w->line("wendy", "\r");
    ASSERT_TRUE(w->wait_prompt("Password: "));
    w->line(kPassword, "\r");
    EXPECT_TRUE(w->wait_text(c.shown)) << w->screen().dump();
    w->line("", "\r");
    ASSERT_TRUE(w->wait_text(kMenu)) << w->screen().dump();
    w->line("X", "\r");
    EXPECT_TRUE(w->wait_closed()) << w->screen().dump();
  }
}

// Web calls count against the same channels and the same per-address
// limits as telnet calls; X-Forwarded-For names the address only when the
// connection comes from the trusted proxy.
TEST_F(WebE2E, WebCallsMeetTheLimitsOfEveryCall) {
  start_web({"--max-callers", "3", "--max-prelogin", "3", "--max-prelogin-per-address", "1",
             "--trusted-proxy", "127.0.0.9"});
  const char *kAddressFull = "Too many calls from your address are logging in";
  const std::pair<std::string, std::string> fwd_a = {"X-Forwarded-For", "10.1.1.1, 203.0.113.7"};
  const std::pair<std::string, std::string> fwd_b = {"X-Forwarded-For", "203.0.113.8"};
  WebOptions from_a;
  from_a.source = "127.0.0.5";
  auto a = web_caller(from_a);
  ASSERT_TRUE(a->wait_prompt("User-ID: "));
  // The same address again: turned away in the terminal.
  auto a2 = web_caller(from_a);
  EXPECT_TRUE(a2->wait_text(kAddressFull)) << a2->screen().dump();
  EXPECT_TRUE(a2->wait_closed());
  // Through the trusted proxy, each forwarded address counts apart.
  WebOptions proxy_a;
  proxy_a.source = "127.0.0.9";
  proxy_a.headers = {fwd_a};
  auto p = web_caller(proxy_a);
  ASSERT_TRUE(p->wait_prompt("User-ID: ")) << p->screen().dump();
  auto p2 = web_caller(proxy_a);
  EXPECT_TRUE(p2->wait_text(kAddressFull)) << p2->screen().dump();
  // An X-Forwarded-For from anyone else is not believed: 127.0.0.5 is full.
  WebOptions liar = from_a;
  liar.headers = {fwd_b};
  auto l = web_caller(liar);
  EXPECT_TRUE(l->wait_text(kAddressFull)) << l->screen().dump();
  // Two calls wait at the login; a telnet call takes the third place, and
  // then the places are full for the web too (none has waited its grace).
  ClientOptions t;
  t.source = "127.0.0.6";
  TelnetClient tc(server_->port(), t);
  ASSERT_TRUE(tc.wait_prompt("User-ID: ")) << tc.screen().dump();
  WebOptions other;
  other.source = "127.0.0.7";
  auto full = web_caller(other);
  EXPECT_TRUE(full->wait_text("Too many callers are logging in")) << full->screen().dump();
  EXPECT_TRUE(full->wait_closed());
}

// Open web connections are capped per address.
TEST_F(WebE2E, WebConnectionsAreCappedPerAddress) {
  start_web({"--http-per-address", "2"});
  const int port = server_->web_port();
  // Two connections kept alive, each answered once: both are open at the host.
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    held.push_back(fd);
    const std::string req = "GET /api/online HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[4096];
    while (answer.find("\"playing\"") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  std::string got;
  EXPECT_TRUE(closed_after(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", &got));
  EXPECT_EQ(got, "");  // closed unanswered
  got.clear();
  EXPECT_TRUE(closed_after(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", &got,
                           "127.0.0.8"));
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  for (int fd : held) ::close(fd);
}

// A crowd of slow requests from many addresses: the page is still served.
TEST_F(WebE2E, SlowRequestsFromManyAddressesLeaveThePageToCallers) {
  start_web({"--http-max", "20"});
  const int port = server_->web_port();
  // Thirty addresses each begin a request and never finish it.
  std::vector<int> slow;
  for (int i = 0; i < 30; ++i) {
    int fd = connect_from("127.0.20." + std::to_string(i + 1), port);
    if (fd < 0) continue;
    const std::string part = "GET / HTTP/1.1\r\nHo";
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // A caller asks for the page, again while the host turns it away, as a
  // browser's user would; once the slow ones have had their second, one
  // of them gives way.
  HttpAnswer page;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       page.status != 200 && std::chrono::steady_clock::now() < end;) {
    page = http_get(port, "/");
    if (page.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Pilo</title>"), std::string::npos);
  for (int fd : slow) ::close(fd);
}

// Watchers have a share of their own: a crowd of them never takes a
// player's place.
TEST_F(WebE2E, WatchersFromManyAddressesLeaveRoomForPlayers) {
  ASSERT_TRUE(add_user(data_, "amy", kPassword));
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start_web({"--http-max", "6", "--watch-max", "3"});
  auto amy = web_player("amy");
  std::vector<std::unique_ptr<WebClient>> watchers;
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    WebOptions w;
    w.path = "/watch/amy";
    w.source = "127.0.21." + std::to_string(i + 1);
    auto c = std::make_unique<WebClient>(server_->web_port(), w);
    if (c->connected() && c->wait_for([&] { return c->closed() || c->screen().contains("Pilo"); }) &&
        !c->closed())
      watchers.push_back(std::move(c));
    else
      ++refused;
  }
  EXPECT_EQ(watchers.size(), 3u);
  EXPECT_EQ(refused, 5);
  // The next player gets the page and the prompt.
  EXPECT_EQ(http_get(server_->web_port(), "/").status, 200);
  WebOptions from;
  from.source = "127.0.22.1";
  auto bob = web_player("bob", from);
  EXPECT_TRUE(bob->screen().contains(kMenu)) << bob->screen().dump();
}

// With tls-cert and tls-key the page is https and the terminal wss; a
// plain request on that port gets nothing.
TEST_F(WebE2E, WithACertificateThePageAndTheTerminalAreTls) {
  const fs::path cert = tmp_.path() / "cert.pem", key = tmp_.path() / "key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key.string() + " -out " + cert.string() + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  start_web({"--tls-cert", cert.string(), "--tls-key", key.string()});
  ASSERT_NE(server_->log().find("web page on https://127.0.0.1:"), std::string::npos) << server_->log();
  const int port = server_->web_port();
  namespace ssl = boost::asio::ssl;
  namespace websocket = beast::websocket;
  boost::asio::io_context io;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);  // the test's own certificate
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"),
                                          static_cast<unsigned short>(port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  beast::error_code ec;
  {
    beast::ssl_stream<beast::tcp_stream> s(io, ctx);
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(s).connect(ep, ec);
    ASSERT_FALSE(ec) << ec.message();
    s.handshake(ssl::stream_base::client, ec);
    ASSERT_FALSE(ec) << ec.message();
    http::request<http::empty_body> req{http::verb::get, "/api/online", 11};
    req.set(http::field::host, host);
    http::write(s, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "{\"on\":0,\"playing\":[],\"games\":[]}");
  }
  {
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(ws).connect(ep, ec);
    ASSERT_FALSE(ec) << ec.message();
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    ASSERT_FALSE(ec) << ec.message();
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type &r) {
      r.set(http::field::origin, "https://" + host);
    }));
    ws.handshake(host, "/ws?cols=80&rows=24", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string data;
    while (data.find("User-ID: ") == std::string::npos) {
      beast::flat_buffer buf;
      ws.read(buf, ec);
      ASSERT_FALSE(ec) << ec.message();
      data += beast::buffers_to_string(buf.data());
    }
    EXPECT_EQ(data.find("\x1b[6n"), std::string::npos);
  }
  std::string got;
  closed_after(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", &got);
  EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
}

}  // namespace
}  // namespace pilo::e2e
