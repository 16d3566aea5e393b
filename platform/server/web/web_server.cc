// web_server.cc -- HTTP, the page's files and API, and the WebSocket
// handshake, on Boost.Beast.
#include "platform/server/web/web_server.h"

#include <algorithm>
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

#include <sodium.h>

#include "platform/accounts/account_store.h"
#include "platform/net/websocket_transport.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/call/limits.h"
#include "platform/server/replay/recording_store.h"
#include "platform/server/replay/replay_formats.h"
#include "platform/server/ways/listener.h"
#include "platform/server/web/replay_pages.h"
#include "platform/server/web/replay_relay.h"
#include "platform/server/web/static_files.h"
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

constexpr std::chrono::seconds kHandshakeTime{10};      // the WebSocket's opening and closing
constexpr std::chrono::seconds kRefusalEntryGap{60};    // between two HOST REFUSED entries

// The page's origin only: scripts and styles from files (the page hands
// the terminal renderer's styles to the CSS object model, which the
// policy allows, rather than as inline style elements), connections back
// to the same host (ws and wss included), nothing framed, no forms, no
// plugins.
constexpr const char *kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// What the admission's evictions and the listener need of a connection,
// whatever its stream.
class WebConnection {
 public:
  virtual ~WebConnection() = default;
  virtual void start_soon() = 0;   // begins on its own loop
  virtual void let_go_soon() = 0;  // its place was taken back: it closes, on its loop
};

struct WebServer::Shared {
  Settings settings;
  WebHost *host = nullptr;                 // null once the server is gone
  std::optional<asio::ssl::context> tls;   // with tls-cert and tls-key
  fs::path root;                           // the web folder, canonical; empty when missing
  std::optional<asio::ip::address> proxy;  // the trusted proxy
  std::vector<std::string> hosts;  // the names the page answers to, sorted (web_host_names)
  std::mutex refused_mu;           // the requests refused for their Host share these
  uint64_t refused = 0;            // refused in all (refused_mu)
  uint64_t refused_unsaid = 0;     // ... since the last HOST REFUSED entry (refused_mu)
  std::optional<std::chrono::steady_clock::time_point> refused_said;  // that entry (refused_mu)

};

namespace {

void set_common(Response &res) {
  res.set("Content-Security-Policy", kCsp);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
}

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

Response error_response(http::status status, unsigned version) {
  std::string text = std::to_string(static_cast<int>(status)) + " " +
                     std::string(sv(http::obsolete_reason(status))) + "\n";
  Response res = make_response(status, "text/plain; charset=utf-8", std::move(text), version,
                               false, false);
  return res;
}

// A request refused for its Host is counted, and audited: the first at
// once, then at most one entry a kRefusalEntryGap, which says how many
// went unsaid since the one before.  A wrong Host is common background
// noise of the internet (scanners name an address or a name of their
// own), so an entry for each would push the entries that matter out of
// the audit log; one now and then still tells the sysop that requests
// come for a name the page does not answer to (a public name behind a
// proxy that web-host lacks shows at the first request).
void note_refusal(WebServer::Shared &shared, const std::string &why) {
  const auto now = std::chrono::steady_clock::now();
  uint64_t unsaid = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(shared.refused_mu);
    ++shared.refused;
    if (shared.refused_said && now - *shared.refused_said < kRefusalEntryGap) {
      ++shared.refused_unsaid;
      return;
    }
    shared.refused_said = now;
    unsaid = std::exchange(shared.refused_unsaid, 0);
    total = shared.refused;
  }
  if (shared.host == nullptr) return;
  std::string detail = why;
  if (unsaid > 0)
    detail += "; " + std::to_string(unsaid) + " more refused since the last entry, " +
              std::to_string(total) + " in all";
  shared.host->audit("HOST REFUSED", detail);
}

// The answer to a request that names no host the page answers to: 421
// Misdirected Request, the answer HTTP has for a request sent to a server
// that does not serve the name it asks for.  HTTP/1.1 asks for 400 for a
// request with no Host (HTTP/1.0 needs none, and no browser sends one
// without it), with two, or with one that is no host[:port].  Nothing for
// a request the page may answer.  caller() names the caller for the
// audit.
template <class Caller>
std::optional<Response> host_refusal(WebServer::Shared &shared, const Request &req,
                                     const Caller &caller) {
  const size_t given = req.count(http::field::host);
  if (given == 0 && req.version() < 11) return std::nullopt;
  const std::string_view host = sv(req[http::field::host]);
  const std::optional<std::string> name = given == 1 ? web_host_name(host) : std::nullopt;
  if (name && std::binary_search(shared.hosts.begin(), shared.hosts.end(), *name))
    return std::nullopt;
  if (name) {
    note_refusal(shared, "a request for " + audit_field(host) + " from " + caller() +
                             ": not a name of this page (web-host adds one)");
    return error_response(http::status::misdirected_request, req.version());
  }
  note_refusal(shared, std::string(given == 0   ? "a request without a Host"
                                   : given == 1 ? "a request for " + audit_field(host)
                                                : "a request with two Hosts") +
                           " from " + caller() + ": not host[:port]");
  return error_response(http::status::bad_request, req.version());
}

// A recorded game's .cast or .ttyrec made of its frames.
Response replay_response(const Request &req, const replay::RecordingInfo &info, std::string frames,
                         ReplayPath::Form form) {
  const bool cast = form == ReplayPath::Form::kCast;
  Response res = make_response(
      http::status::ok, cast ? "application/x-asciicast" : "application/octet-stream",
      cast ? replay::asciicast(info, frames) : std::move(frames), req.version(), req.keep_alive(),
      req.method() == http::verb::head);
  res.set(http::field::cache_control, "no-store");
  return res;
}

// The answer for a game whose host is down, or does not answer.
Response not_available(unsigned version) {
  return make_response(http::status::service_unavailable, "text/plain; charset=utf-8",
                       "503 The host that holds this game is not available now.\n", version, false,
                       false);
}

// A .cast or .ttyrec of a game another host holds, to be fetched from it:
// nothing for any other request.
struct FarReplay {
  WebHost::FarGame game;
  ReplayPath::Form form = ReplayPath::Form::kPage;
};
std::optional<FarReplay> far_replay(const WebServer::Shared &shared, const Request &req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) return std::nullopt;
  std::string_view target = sv(req.target());
  std::optional<ReplayPath> asked = parse_replay_path(target.substr(0, target.find('?')));
  if (!asked || asked->form == ReplayPath::Form::kPage) return std::nullopt;
  std::optional<WebHost::FarGame> far = far_public_game(shared.host, asked->id);
  if (!far) return std::nullopt;
  return FarReplay{std::move(*far), asked->form};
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
  std::string_view path = target.substr(0, target.find('?'));
  auto ok = [&](std::string_view type, std::string body) {
    Response res = make_response(http::status::ok, type, std::move(body), req.version(), keep, head);
    res.set(http::field::cache_control, "no-store");
    return res;
  };
  if (path == "/api/scores" || path == "/scores") {
    std::vector<ScoreEntry> entries =
        shared.host ? shared.host->high_scores() : std::vector<ScoreEntry>{};
    const std::vector<std::string> replays = replays_of(shared.host, entries);
    if (path == "/scores") return ok("text/html; charset=utf-8", scores_html(entries, replays));
    return ok("application/json", scores_json(entries, replays));
  }
  if (path.starts_with("/games/")) {
    std::optional<std::string> userid = userid_after(path, "/games/");
    if (!userid) return error_response(http::status::not_found, req.version());
    return ok("text/html; charset=utf-8",
              games_html(*userid, public_games_of(shared.host, *userid)));
  }
  if (path.starts_with("/replay/")) {
    std::optional<ReplayPath> asked = parse_replay_path(path);
    if (!asked || !game_shown(shared.host, asked->id))
      return error_response(http::status::not_found, req.version());
    if (asked->form != ReplayPath::Form::kPage) {
      // The file is read only for the forms that serve it.
      std::optional<replay::RecordingRead> game = public_game(shared.host, asked->id);
      if (!game) return error_response(http::status::not_found, req.version());
      return replay_response(req, game->info, std::move(game->frames), asked->form);
    }
    path = "/replay.html";  // the page finds the id in its own address
  }
  if (path == "/api/online")
    return ok("application/json", online_json(shared.host ? shared.host->online() : OnlineNow{}));
  if (path == "/api/versus")
    return ok("application/json", versus_json(shared.host ? shared.host->versus() : VersusNow{}));
  if (path == "/ws") {
    Response res = error_response(http::status::upgrade_required, req.version());
    res.set(http::field::upgrade, "websocket");
    return res;
  }
  if (path.starts_with("/watch/")) {
    if (!watch_userid(path)) return error_response(http::status::not_found, req.version());
    path = "/watch.html";  // the page finds the user-id in its own address
  }
  if (shared.root.empty()) return error_response(http::status::not_found, req.version());
  StaticLookup found = find_static(shared.root, path);
  if (found.status == 400) return error_response(http::status::bad_request, req.version());
  std::ifstream in(found.file, std::ios::binary);
  if (found.status != 200 || !in) return error_response(http::status::not_found, req.version());
  std::ostringstream body;
  body << in.rdbuf();
  Response res = make_response(http::status::ok, found.content_type, std::move(body).str(),
                               req.version(), keep, head);
  res.set(http::field::cache_control, "no-cache");
  return res;
}

// One HTTP connection: requests one after another until it closes, or a
// WebSocket handed to the host.
template <class Stream>
class HttpConnection : public WebConnection,
                       public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // place: the connection's among the web's connections.
  HttpConnection(Stream stream, std::shared_ptr<WebServer::Shared> shared, std::string address,
                 unsigned short port, std::shared_ptr<Admission::Place> place)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        address_(std::move(address)),
        port_(port),
        place_(std::move(place)) {}

  // The loop the connection belongs to.
  asio::any_io_executor executor() { return beast::get_lowest_layer(stream_).get_executor(); }

  void start_soon() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->start(); });
  }
  void let_go_soon() override {
    asio::post(executor(), [self = this->shared_from_this()] { self->let_go(); });
  }

  // The place was taken back: the connection closes.
  void let_go() {
    place_.reset();
    if (ws_) return;  // a WebSocket's place is the call's or the watcher's
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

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
  void read_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(WebServer::kMaxHeader));
    beast::get_lowest_layer(stream_).expires_after(WebServer::kRequestTime);
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
                       self->on_request(ec);
                     });
  }

  void on_request(const beast::error_code &ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset)
      return;  // the connection closes as this object goes
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      reply(error_response(http::status::request_header_fields_too_large, 11));
      return;
    }
    if (ec) {
      reply(error_response(http::status::bad_request, 11));
      return;
    }
    Request req = parser_->release();
    if (place_) place_->progress(Progress::kTyped);
    // Before anything else: a name another site points at this machine
    // must not make that site's pages the page's own origin.
    if (std::optional<Response> refused =
            host_refusal(*shared_, req, [this, &req] { return caller(req); })) {
      reply(std::move(*refused));
      return;
    }
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    if (std::optional<FarReplay> far = far_replay(*shared_, req)) {
      relay(std::move(req), std::move(*far));
      return;
    }
    reply(answer(*shared_, req));
  }

  // A game another host holds: its frames fetched from that host, then
  // answered as this host's own would be.
  void relay(Request req, FarReplay far) {
    if (far.game.web.empty()) {
      reply(not_available(req.version()));
      return;
    }
    auto asked = std::make_shared<Request>(std::move(req));
    auto game = std::make_shared<FarReplay>(std::move(far));
    fetch_replay(executor(), game->game.web, game->game.info.id,
                 replay::RecordingStore::kMaxGameBytes,
                 [self = this->shared_from_this(), asked, game](Fetched f) {
                   if (f.status == 200)
                     self->reply(replay_response(*asked, game->game.info, std::move(f.frames),
                                                 game->form));
                   else if (f.status == 404)
                     self->reply(error_response(http::status::not_found, asked->version()));
                   else
                     self->reply(not_available(asked->version()));
                 });
  }

  void reply(Response res) {
    res_ = std::move(res);
    beast::get_lowest_layer(stream_).expires_after(WebServer::kRequestTime);
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](const beast::error_code &ec, size_t) {
                        if (ec) return;
                        if (self->res_.keep_alive()) {
                          // Waiting for its next request, it has done nothing again.
                          if (self->place_) self->place_->restart(Admission::Clock::now());
                          self->read_request();
                        } else {
                          self->finish();
                        }
                      });
  }

  // After the last answer: the end of the stream, then the connection goes.
  void finish() {
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](const beast::error_code &) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  void upgrade(Request req) {
    std::string_view target = sv(req.target());
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::optional<std::string> watched;
    if (path.starts_with("/watch/")) watched = watch_userid(path);
    if (path != "/ws" && !watched) {
      reply(error_response(http::status::not_found, req.version()));
      return;
    }
    if (!origin_allowed(sv(req[http::field::origin]), sv(req[http::field::host]),
                        shared_->settings.web_origins)) {
      reply(error_response(http::status::forbidden, req.version()));
      return;
    }
    net::WebSocketOptions opts;
    if (q != std::string_view::npos) {
      if (auto size = net::parse_window_query(target.substr(q + 1));
          size && term::size_is_sane(size->cols, size->rows))
        opts.size = *size;
    }
    opts.address = address_;
    opts.peer = address_ + ":" + std::to_string(port_);
    if (from_proxy() || from_host(req)) {
      if (std::string fwd = forwarded_address(sv(req["X-Forwarded-For"])); !fwd.empty()) {
        opts.address = fwd;
        opts.peer = fwd + " (through " + address_ + ")";
      }
    }
    opts.max_message = WebServer::kMaxMessage;
    // A watcher's place among the watchers is taken before the WebSocket
    // is: a crowd of watchers turned away costs no handshake.  Taken back
    // later, it ends the connection or the watch, whichever is on.
    std::shared_ptr<Admission::Place> watch_place;
    auto watching = std::make_shared<std::weak_ptr<net::Transport>>();
    if (watched) {
      Refusal why = Refusal::kNone;
      watch_place = shared_->host->admission().admit(
          Pool::kWatchers, address_key(opts.address), false,
          [loop = executor(), w = this->weak_from_this(), watching](Eviction) {
            asio::post(loop, [w, watching] {
              if (auto t = watching->lock())
                t->close("displaced by a newer watcher");
              else if (auto c = w.lock())
                c->let_go();
            });
          },
          Admission::Clock::now(), &why);
      if (!watch_place) {
        Response res = error_response(why == Refusal::kAddressFull
                                          ? http::status::too_many_requests
                                          : http::status::service_unavailable,
                                      req.version());
        res.set(http::field::retry_after, "60");
        reply(std::move(res));
        return;
      }
    }
    if (watched) {
      // A watcher needs no deep kernel buffer either: one that stops
      // reading is found after about twice its backlog limit.
      opts.max_backlog = static_cast<size_t>(shared_->settings.watch_backlog_kb) * 1024;
      opts.report_flushed = false;
      beast::error_code e;
      beast::get_lowest_layer(stream_).socket().set_option(
          asio::socket_base::send_buffer_size(static_cast<int>(opts.max_backlog)), e);
    }
    beast::get_lowest_layer(stream_).expires_never();
    ws_.emplace(std::move(stream_));
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kHandshakeTime;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    ws_->read_message_max(WebServer::kMaxMessage);
    auto held = std::make_shared<Request>(std::move(req));
    ws_->async_accept(*held, [self = this->shared_from_this(), held, watched, watching,
                              watch_place = std::move(watch_place),
                              opts = std::move(opts)](const beast::error_code &ec) mutable {
      if (ec) return;
      boost::asio::any_io_executor loop = self->ws_->get_executor();
      auto transport = net::make_websocket_transport(std::move(*self->ws_), std::move(opts));
      if (!self->shared_->host) {
        transport->close("the host is stopping");
        return;
      }
      // No longer a web request: the place goes; a watcher holds its own,
      // a call takes one among the calls.
      self->place_.reset();
      if (watched) {
        *watching = transport;
        if (!watch_place->held()) {
          transport->close("displaced by a newer watcher");
          return;
        }
        std::shared_ptr<void> hold(nullptr, [place = std::move(watch_place)](void *) mutable {
          place.reset();
        });
        self->shared_->host->take_watcher(*watched, std::move(transport), std::move(loop),
                                          std::move(hold));
        return;
      }
      self->shared_->host->take_web_call(std::move(transport));
    });
  }

  // The caller's address as the audit shows it: the forwarded one
  // through the trusted proxy.
  std::string caller(const Request &req) const {
    std::string own = audit_field(address_);
    if (!from_proxy() && !from_host(req)) return own;
    std::string fwd = forwarded_address(sv(req["X-Forwarded-For"]));
    return fwd.empty() ? own : audit_field(fwd) + " (through " + own + ")";
  }

  // Whether another host of the shared store sent the request: it carries
  // the hosts' relay key (compared in a time that does not tell how much
  // of it was right).
  bool from_host(const Request &req) const {
    if (shared_->host == nullptr) return false;
    const std::string key = shared_->host->relay_key();
    const std::string_view said = sv(req[kRelayKeyHeader]);
    return !key.empty() && said.size() == key.size() &&
           sodium_memcmp(key.data(), said.data(), key.size()) == 0;
  }

  bool from_proxy() const {
    if (!shared_->proxy) return false;
    beast::error_code ec;
    auto a = asio::ip::make_address(address_, ec);
    return !ec && a == *shared_->proxy;
  }

  Stream stream_;
  std::shared_ptr<WebServer::Shared> shared_;
  std::string address_;   // the connection's own address
  unsigned short port_;
  std::shared_ptr<Admission::Place> place_;  // among the web's connections, until a WebSocket
  beast::flat_buffer buf_{WebServer::kMaxHeader + 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  Response res_;
  std::optional<websocket::stream<Stream>> ws_;
};

}  // namespace

WebServer::WebServer(asio::io_context &io, const Settings &settings, WebHost &host,
                     std::function<asio::io_context &()> next_loop)
    : io_(io),
      listener_(io, "the web page",
                [&host](const std::string &t, const std::string &d) { host.audit(t, d); },
                std::move(next_loop)),
      shared_(std::make_shared<Shared>()) {
  shared_->settings = settings;
  shared_->host = &host;
}

WebServer::~WebServer() {
  stop();
  shared_->host = nullptr;
}

bool WebServer::listen(std::string *error) {
  const Settings &s = shared_->settings;
  if (!s.tls_cert.empty()) {
    shared_->tls.emplace(asio::ssl::context::tls_server);
    asio::ssl::context &ctx = *shared_->tls;
    beast::error_code ec;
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
  if (!fec && fs::is_directory(root, fec)) shared_->root = root;
  else shared_->root.clear();

  shared_->hosts = web_host_names(s);

  if (!listen_on(listener_.acceptor(), s.http_address, s.http_port, " for the web page", error,
                 s.reuse_port))
    return false;
  return true;
}

bool WebServer::tls() const { return shared_->tls.has_value(); }

const fs::path &WebServer::folder() const { return shared_->root; }

bool WebServer::has_page() const {
  std::error_code ec;
  return !shared_->root.empty() && fs::is_regular_file(shared_->root / "index.html", ec);
}

void WebServer::start() {
  listener_.start([this](TcpAccepted a) { take(std::move(a)); });
}

void WebServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  listener_.stop();
}

void WebServer::take(TcpAccepted accepted) {
  if (stopped_ || shared_->host == nullptr) return;
  Shared &sh = *shared_;
  const std::string address = accepted.address();
  const std::string key = address_key(address);
  const bool proxy = sh.proxy && accepted.peer().address() == *sh.proxy;
  // Its place first: a connection turned away is closed at once, unanswered.
  auto relay = EvictionRelay<WebConnection>::make(
      [](const std::shared_ptr<WebConnection> &c, Eviction) { c->let_go_soon(); });
  Refusal why = Refusal::kNone;
  auto place = sh.host->admission().admit(Pool::kHttp, key, proxy, relay->evict(),
                                          Admission::Clock::now(), &why, !proxy);
  if (!place) return;
  tcp::socket socket = listener_.adopt(accepted);
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);  // every keystroke's answer leaves at once
  const unsigned short port = accepted.peer().port();
  std::shared_ptr<WebConnection> c;
  if (sh.tls)
    c = std::make_shared<HttpConnection<TlsStream>>(TlsStream(PlainStream(std::move(socket)), *sh.tls),
                                                    shared_, address, port, std::move(place));
  else
    c = std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), shared_,
                                                      address, port, std::move(place));
  relay->attach(c);
  c->start_soon();
}

}  // namespace pilo::server
