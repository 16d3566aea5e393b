// web_server.cc -- HTTP, the page's files and API, and the WebSocket
// handshake, on Boost.Beast.
#include "platform/server/web_server.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <type_traits>
#include <unordered_map>

#include "platform/accounts/account_store.h"
#include "platform/net/websocket_transport.h"
#include "platform/server/limits.h"
#include "platform/server/listen.h"
#include "platform/server/static_files.h"
#include "platform/term/settings.h"

namespace pilo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::chrono::milliseconds kAcceptRetry{100};  // after a failed accept
constexpr std::chrono::seconds kHandshakeTime{10};      // the WebSocket's opening and closing

// The page's origin only: scripts and styles from files (the page hands
// the terminal renderer's styles to the CSS object model, which the
// policy allows, rather than as inline style elements), connections back
// to the same host (ws and wss included), nothing framed, no forms, no
// plugins.
constexpr const char *kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Both helpers only re-wrap pointer and length for the two view types; nothing is copied, so the
// result is valid no longer than the string behind it.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold when a byte is above 0x7F.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Held by shared_ptr from the server and from each connection, so it outlives the server while
// connections are still open. They must test host for null before calling it. Settings, tls, root
// and proxy are filled in before accepting starts and are then read without the mutex; mu covers
// the two counts alone.
struct WebServer::Shared {
  Settings settings;
  WebHost *host = nullptr;                 // null once the server is gone
  std::optional<asio::ssl::context> tls;   // with tls-cert and tls-key
  fs::path root;                           // the web folder, canonical; empty when missing
  std::optional<asio::ip::address> proxy;  // the trusted proxy
  std::mutex mu;                                     // the connections' loops share the counts
  std::unordered_map<std::string, int> per_address;  // open connections by address key (mu)
  int total = 0;                                     // open connections in all (mu)

  // Gives back one place taken in accept(), and must run once for each. An address at 2 drops to 1
  // and keeps its entry; at 1 it drops to 0 and the entry is erased, so the map holds just the
  // addresses that have connections open.
  void uncount(const std::string &key) {
    std::lock_guard<std::mutex> lock(mu);
    --total;
    auto it = per_address.find(key);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  }
};

namespace {

void set_common(Response &res) {
  res.set("Content-Security-Policy", kCsp);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
}

// For HEAD the body is dropped but Content-Length still tells what GET would send: a 5-byte body
// gives length 5 and no bytes. The size must be read before the body is moved away, and is set by
// hand because a length computed from the response would be 0.
Response make_response(http::status status, std::string_view type, std::string body,
                       unsigned version, bool keep_alive, bool head) {
  Response res{status, version};
  set_common(res);
  res.set(http::field::content_type, bsv(type));
  res.keep_alive(keep_alive);
  const size_t n = body.size();
  if (!head) res.body() = std::move(body);
  res.content_length(n);
  return res;
}

// Builds a one-line text body such as "404 Not Found". Keep-alive is off, so reply() ends the
// connection after sending it.
Response error_response(http::status status, unsigned version) {
  std::string text = std::to_string(static_cast<int>(status)) + " " +
                     std::string(sv(http::obsolete_reason(status))) + "\n";
  Response res = make_response(status, "text/plain; charset=utf-8", std::move(text), version,
                               false, false);
  return res;
}

// The answer to a GET or HEAD that is no WebSocket.
Response answer(const WebServer::Shared &shared, const Request &req) {
  const bool head = req.method() == http::verb::head;
  const bool keep = req.keep_alive();
  if (req.method() != http::verb::get && !head) {
    Response res = error_response(http::status::method_not_allowed, req.version());
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  std::string_view target = sv(req.target());
  // Without a '?' find gives npos and substr takes the whole target; "/scores?x=1" gives
  // "/scores". Both views point into req, which outlives this call.
  std::string_view path = target.substr(0, target.find('?'));
  // For pages and JSON made from the host's present state: no-store keeps a browser from showing
  // an old copy. The lambda captures by reference, so it must not outlast answer().
  auto ok = [&](std::string_view type, std::string body) {
    Response res = make_response(http::status::ok, type, std::move(body), req.version(), keep, head);
    res.set(http::field::cache_control, "no-store");
    return res;
  };
  if (path == "/api/scores" || path == "/scores") {
    std::vector<ScoreEntry> entries =
        shared.host ? shared.host->high_scores() : std::vector<ScoreEntry>{};
    if (path == "/scores") return ok("text/html; charset=utf-8", scores_html(entries));
    return ok("application/json", scores_json(entries));
  }
  if (path == "/api/online")
    return ok("application/json", online_json(shared.host ? shared.host->online() : OnlineNow{}));
  // An upgrade request for /ws has already gone to upgrade() in on_request, so what arrives here
  // is a plain GET or HEAD and is told to upgrade (426).
  if (path == "/ws") {
    Response res = error_response(http::status::upgrade_required, req.version());
    res.set(http::field::upgrade, "websocket");
    return res;
  }
  if (path.starts_with("/watch/")) {
    // The same page is served whoever is watched, so the id is checked here just to answer 404 for
    // a malformed one; whether that user exists is not looked up.
    if (!watch_userid(path)) return error_response(http::status::not_found, req.version());
    path = "/watch.html";  // the page finds the user-id in its own address
  }
  if (shared.root.empty()) return error_response(http::status::not_found, req.version());
  StaticLookup found = find_static(shared.root, path);
  if (found.status == 400) return error_response(http::status::bad_request, req.version());
  // A lookup that failed and a file that cannot be opened, perhaps removed since the lookup, both
  // end as 404 below.
  std::ifstream in(found.file, std::ios::binary);
  if (found.status != 200 || !in) return error_response(http::status::not_found, req.version());
  std::ostringstream body;
  // The whole file is read into memory before answering. An empty file sets the fail bit on body,
  // as no character was inserted, but str() still gives the empty string that is wanted.
  body << in.rdbuf();
  Response res = make_response(http::status::ok, found.content_type, std::move(body).str(),
                               req.version(), keep, head);
  // Unlike no-store, no-cache lets the browser keep the file but makes it ask again before using
  // it, so a changed web folder shows at the next load.
  res.set(http::field::cache_control, "no-cache");
  return res;
}

// One HTTP connection: requests one after another until it closes, or a
// WebSocket handed to the host.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  // Used with if constexpr: a plain stream has no handshake or shutdown of the TLS kind, so those
  // branches must not be compiled for it.
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  HttpConnection(Stream stream, std::shared_ptr<WebServer::Shared> shared, std::string address,
                 std::string key, unsigned short port)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        address_(std::move(address)),
        key_(std::move(key)),
        port_(port) {}

  // The connection was counted in accept() before it was built, so however it ends, by error,
  // timeout or last answer, its place is returned here unless it was given up or passed on
  // earlier.
  ~HttpConnection() { uncount(); }

  // The loop the connection belongs to.
  asio::any_io_executor executor() { return beast::get_lowest_layer(stream_).get_executor(); }

  // Must run on the connection's own loop, and on an object owned by a shared_ptr. From here on
  // each pending operation holds self; when a handler returns without starting another, the last
  // reference goes and the socket closes. A failed TLS handshake ends that way, unanswered.
  void start() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(WebServer::kRequestTime);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const beast::error_code &ec) {
                                if (!ec) self->read_request();
                              });
    } else {
      read_request();
    }
  }

 private:
  void uncount() {
    // The flag makes a second call harmless: a call on /ws gives its place back early, and the
    // destructor comes through here again.
    if (!counted_) return;
    counted_ = false;
    shared_->uncount(key_);
  }

  void read_request() {
    // A parser takes one message, so each request needs a new one. buf_ is kept instead, since it
    // may already hold the start of the next request. The deadline set below spans both the
    // silence before a request and its arrival. The empty_body type makes a request that carries a
    // body a parse error, answered 400.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(WebServer::kMaxHeader));
    beast::get_lowest_layer(stream_).expires_after(WebServer::kRequestTime);
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
                       self->on_request(ec);
                     });
  }

  void on_request(const beast::error_code &ec) {
    // The peer has left, the time ran out or the operation was cancelled, so there is nobody to
    // send an error to.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset)
      return;  // the connection closes as this object goes
    // With no complete request there is no version to copy from it, so 11, Beast's number for
    // HTTP/1.1, is used here and below.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      reply(error_response(http::status::request_header_fields_too_large, 11));
      return;
    }
    if (ec) {
      reply(error_response(http::status::bad_request, 11));
      return;
    }
    Request req = parser_->release();
    // Tested before answer(), which knows nothing of WebSockets. The request is moved on, so it
    // must not be touched here afterwards.
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    reply(answer(*shared_, req));
  }

  void reply(Response res) {
    // async_write keeps a reference to the message until it finishes, so the response has to live
    // in the object and not on this stack.
    res_ = std::move(res);
    beast::get_lowest_layer(stream_).expires_after(WebServer::kRequestTime);
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
                        if (ec) return;
                        if (self->res_.keep_alive())
                          self->read_request();
                        else
                          self->finish();
                      });
  }

  // After the last answer: the end of the stream, then the connection goes.
  void finish() {
    // The TLS shutdown also waits for the peer's side, still under the deadline reply() set. On a
    // plain socket the sending side is closed, and the rest closes when the last reference goes.
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](const beast::error_code &) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // Checks the path and then the Origin while stream_ can still carry an HTTP refusal. After that
  // the stream moves into ws_, and later into the transport, so neither reply() nor read_request()
  // may be used again.
  void upgrade(Request req) {
    std::string_view target = sv(req.target());
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    // Filled for a well-formed /watch/ path alone, so from here on it also tells a watcher from a
    // call.
    std::optional<std::string> watched;
    if (path.starts_with("/watch/")) watched = watch_userid(path);
    if (path != "/ws" && !watched) {
      reply(error_response(http::status::not_found, req.version()));
      return;
    }
    // Browsers let a page open a WebSocket to another site and name the page's origin in this
    // header, so the server has to do the comparing itself.
    if (!origin_allowed(sv(req[http::field::origin]), sv(req[http::field::host]),
                        shared_->settings.web_origins)) {
      reply(error_response(http::status::forbidden, req.version()));
      return;
    }
    net::WebSocketOptions opts;
    // A missing, unreadable or absurd size leaves opts.size at its default; the connection is not
    // refused for it.
    if (q != std::string_view::npos) {
      if (auto size = net::parse_window_query(target.substr(q + 1));
          size && term::size_is_sane(size->cols, size->rows))
        opts.size = *size;
    }
    opts.address = address_;
    opts.peer = address_ + ":" + std::to_string(port_);
    // Any client can send X-Forwarded-For, so it is believed only on a connection from the
    // configured proxy. When it holds no valid address, the proxy's own stays.
    if (from_proxy()) {
      if (std::string fwd = forwarded_address(sv(req["X-Forwarded-For"])); !fwd.empty()) {
        opts.address = fwd;
        opts.peer = fwd + " (through " + address_ + ")";
      }
    }
    opts.max_message = WebServer::kMaxMessage;
    if (watched) {
      // A watcher needs no deep kernel buffer either: one that stops
      // reading is found after about twice its backlog limit.
      opts.max_backlog = static_cast<size_t>(shared_->settings.watch_backlog_kb) * 1024;
      opts.report_flushed = false;
      beast::error_code e;
      // Has to come before the stream is moved into ws_. A refusal by the system is ignored, as
      // the kernel then just keeps its own buffer size.
      beast::get_lowest_layer(stream_).socket().set_option(
          asio::socket_base::send_buffer_size(static_cast<int>(opts.max_backlog)), e);
    }
    // The HTTP deadline must be lifted, or it would cut the WebSocket off seconds after it opened.
    // The WebSocket layer's own timer takes over: it limits the opening and closing, but with no
    // idle limit a caller may stay silent as long as they like.
    beast::get_lowest_layer(stream_).expires_never();
    ws_.emplace(std::move(stream_));
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kHandshakeTime;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    ws_->read_message_max(WebServer::kMaxMessage);
    // The handshake goes on after this function returns, so the handler holds the request until it
    // is over.
    auto held = std::make_shared<Request>(std::move(req));
    ws_->async_accept(*held, [self = this->shared_from_this(), held, watched,
                              opts = std::move(opts)](const beast::error_code &ec) mutable {
      if (ec) return;
      // Taken before the next line moves the stream out of ws_.
      boost::asio::any_io_executor loop = self->ws_->get_executor();
      auto transport = net::make_websocket_transport(std::move(*self->ws_), std::move(opts));
      // The server went away during the handshake. The transport is closed with a reason, and the
      // destructor returns the place.
      if (!self->shared_->host) {
        transport->close("the host is stopping");
        return;
      }
      if (watched) {
        // A watcher stays an open web connection for the caps: its count
        // goes when it stops watching.
        self->counted_ = false;
        // A shared_ptr to null still runs its deleter when the last copy goes, which is what
        // returns the place. The duty passes from counted_ to this object, and the captured shared
        // keeps the counts alive even if the server is gone by then.
        std::shared_ptr<void> hold(nullptr, [shared = self->shared_, key = self->key_](void *) {
          shared->uncount(key);
        });
        self->shared_->host->take_watcher(*watched, std::move(transport), std::move(loop),
                                          std::move(hold));
        return;
      }
      // Now a call: the host's limits on calls count it from here.
      self->uncount();
      self->shared_->host->take_web_call(std::move(transport));
    });
  }

  // Compares parsed addresses, not text, so different spellings of one address match. The
  // "unknown" given to a connection whose address could not be read fails to parse and is not the
  // proxy.
  bool from_proxy() const {
    if (!shared_->proxy) return false;
    beast::error_code ec;
    auto a = asio::ip::make_address(address_, ec);
    return !ec && a == *shared_->proxy;
  }

  Stream stream_;
  std::shared_ptr<WebServer::Shared> shared_;
  std::string address_;   // the connection's own address
  std::string key_;       // ... as the connection caps count it
  unsigned short port_;
  bool counted_ = true;   // counted among the open connections
  // Room for 8192 + 1024 = 9216 bytes, a little over the header limit; on_request gives the same
  // answer whichever of the two is hit first.
  beast::flat_buffer buf_{WebServer::kMaxHeader + 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  Response res_;
  std::optional<websocket::stream<Stream>> ws_;
};

}  // namespace

// Proxies append to this header, so the last entry is the one the nearest proxy wrote, while
// earlier ones may come from the client. "a, b" gives "b" after trimming. The result is the
// address in its normal spelling, or "" when the entry is no bare IP address.
std::string forwarded_address(std::string_view header) {
  size_t comma = header.rfind(',');
  std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  beast::error_code ec;
  auto a = asio::ip::make_address(std::string(last), ec);
  if (ec) return "";
  return a.to_string();
}

// The id is checked after decoding, so that an escaped character meets the same rules as a plain
// one. "/watch/ann" gives "ann"; "/watch/" and "/watch/ann/" give nothing. The loop reads unsigned
// chars so that bytes above 0x7E are refused and do not turn negative.
std::optional<std::string> watch_userid(std::string_view path) {
  constexpr std::string_view kPrefix = "/watch/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::optional<std::string> id = percent_decoded(path.substr(kPrefix.size()));
  if (!id || id->empty() || id->size() > accounts::kMaxUserid) return std::nullopt;
  for (unsigned char c : *id)
    if (c < 0x20 || c > 0x7E || c == '/') return std::nullopt;
  return id;
}

bool origin_allowed(std::string_view origin, std::string_view host,
                    const std::vector<std::string> &origins) {
  if (origin.empty()) return false;
  const std::string o = lower(origin);
  for (const std::string &allowed : origins)
    if (o == allowed) return true;
  if (host.empty()) return false;
  const std::string h = lower(host);
  return o == "http://" + h || o == "https://" + h;
}

// Settings are copied, but io and host are kept by reference or pointer and must outlive the
// server. No port is opened until listen().
WebServer::WebServer(asio::io_context &io, const Settings &settings, WebHost &host,
                     std::function<asio::io_context &()> next_loop)
    : io_(io),
      next_loop_(std::move(next_loop)),
      acceptor_(io),
      shared_(std::make_shared<Shared>()) {
  if (!next_loop_) next_loop_ = [this]() -> asio::io_context & { return io_; };
  shared_->settings = settings;
  shared_->host = &host;
}

// Connections may still hold shared_, so host is cleared to tell them that there is nothing left
// to call.
WebServer::~WebServer() {
  stop();
  shared_->host = nullptr;
}

// The port is opened last, so a bad certificate, key or proxy address fails before anybody can
// connect. Call it before start(), since connections read what it stores.
bool WebServer::listen(std::string *error) {
  const Settings &s = shared_->settings;
  if (!s.tls_cert.empty()) {
    shared_->tls.emplace(asio::ssl::context::tls_server);
    asio::ssl::context &ctx = *shared_->tls;
    beast::error_code ec;
    // Leaves TLS 1.2 and later. The chain is loaded only if this succeeded, so the one test below
    // covers both steps.
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1,
                    ec);
    if (!ec) ctx.use_certificate_chain_file(s.tls_cert.string(), ec);
    if (ec) {
      *error = s.tls_cert.string() + ": " + ec.message();
      return false;
    }
    ctx.use_private_key_file(s.tls_key.string(), asio::ssl::context::pem, ec);
    if (ec) {
      *error = s.tls_key.string() + ": " + ec.message();
      return false;
    }
  }
  if (!s.trusted_proxy.empty()) {
    beast::error_code ec;
    auto a = asio::ip::make_address(s.trusted_proxy, ec);
    if (ec) {
      *error = "trusted-proxy " + s.trusted_proxy + ": not an IP address";
      return false;
    }
    shared_->proxy = a;
  }
  std::error_code fec;
  fs::path web = s.web.empty() ? default_web_dir() : s.web;
  fs::path root = fs::canonical(web, fec);
  // A missing web folder is no failure: root stays empty, file requests get 404, and the scores
  // and the terminal work on.
  if (!fec && fs::is_directory(root, fec)) shared_->root = root;
  else shared_->root.clear();

  if (!listen_on(acceptor_, s.http_address, s.http_port, " for the web page", error)) return false;
  return true;
}

tcp::endpoint WebServer::endpoint() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec);
}

bool WebServer::tls() const { return shared_->tls.has_value(); }

const fs::path &WebServer::folder() const { return shared_->root; }

// Looks at the disk at each call, so a page added later is noticed.
bool WebServer::has_page() const {
  std::error_code ec;
  return !shared_->root.empty() && fs::is_regular_file(shared_->root / "index.html", ec);
}

void WebServer::start() { accept(); }

// Closing the acceptor cancels the pending accept; connections already open go on. The flag lets
// the destructor call this again after an explicit stop.
void WebServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  beast::error_code ec;
  acceptor_.close(ec);
}

// Keeps one accept pending at a time; each path through the handler that is to go on accepting
// starts the next. The handler runs on io_'s loop although the new socket belongs to another.
void WebServer::accept() {
  if (stopped_) return;
  // Onto the loop that takes the next connection (io_loops.h): the
  // connection, and the call on its WebSocket, live there.
  acceptor_.async_accept(next_loop_(), [this](const beast::error_code &ec, tcp::socket socket) {
    // An accept can complete just before stop() and have its handler run after it, without an
    // error, so the flag is needed as well as the test for operation_aborted.
    if (stopped_) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors, most likely: try again in a moment.
      auto timer = std::make_shared<asio::steady_timer>(io_, kAcceptRetry);
      timer->async_wait([this, timer](const beast::error_code &e) {
        if (!e) accept();
      });
      return;
    }
    beast::error_code rec;
    auto remote = socket.remote_endpoint(rec);
    const std::string address = rec ? std::string("unknown") : remote.address().to_string();
    const std::string key = address_key(address);
    Shared &sh = *shared_;
    // The proxy skips the per-address cap but is still added to per_address, so that uncount()
    // works alike for all connections.
    const bool proxy = sh.proxy && !rec && remote.address() == *sh.proxy;
    {
      // Test and increment share one lock because other loops return places meanwhile. With
      // http_per_address at 8, the eighth connection finds 7 and enters; the ninth finds 8 and is
      // closed.
      std::lock_guard<std::mutex> lock(sh.mu);
      auto it = sh.per_address.find(key);
      if (sh.total >= sh.settings.http_max ||
          (!proxy && it != sh.per_address.end() && it->second >= sh.settings.http_per_address)) {
        socket.close(rec);  // past a cap: closed at once
        // The lock is still held here, which is harmless: async_accept does not run its handler
        // inside the call, so mu is not locked twice.
        accept();
        return;
      }
      ++sh.total;
      ++sh.per_address[key];
    }
    socket.set_option(tcp::no_delay(true), rec);  // every keystroke's answer leaves at once
    const unsigned short port = rec ? 0 : remote.port();
    if (sh.tls) {
      auto c = std::make_shared<HttpConnection<TlsStream>>(
          TlsStream(PlainStream(std::move(socket)), *sh.tls), shared_, address, key, port);
      // This code runs on the listener's loop, so start() is posted to the connection's own; the
      // captured pointer keeps the connection alive until then.
      asio::post(c->executor(), [c] { c->start(); });
    } else {
      auto c = std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)),
                                                             shared_, address, key, port);
      asio::post(c->executor(), [c] { c->start(); });
    }
    accept();
  });
}

}  // namespace pilo::server
