// web_server.h -- the web page's side of pilohost: HTTP and WebSockets on
// the host's event loop (Boost.Beast), plain or over TLS.
//
//   GET /             the play page (index.html), and the web folder's
//                     other files (static_files.h)
//   GET /scores       the game's high scores, as a page
//   GET /api/scores   ... as JSON (web_pages.h)
//   GET /api/online   how many are on and who is in a game, as JSON
//   GET /api/versus   the best versus players and the rooms, as JSON
//   GET /ws           the terminal: a WebSocket, one per caller
//                     (platform/net/websocket_transport.h), handed to the
//                     host, which gives it a channel like any call
//   GET /replay/ID    a recorded game: its page, .cast, .ttyrec; GET
//   /games/USERID     a player's recent games (replay_pages.h); a game
//                     another host of the shared store holds is relayed
//                     from that host's page (replay_relay.h), or answered
//                     503 while that host is down
//   GET /watch/USERID the page that watches a caller's game (watch.html
//                     of the web folder); as a WebSocket, the watcher's
//                     read-only terminal, handed to the host
//                     (spectators.h).  A watcher holds a place among the
//                     watchers (admission.h) while it watches, and one
//                     that leaves watch_backlog_kb unread is let go.
//
// The page answers only to its own names (web_host_names): a request
// whose Host names another -- a name another site points at this
// machine, whose pages would otherwise be the page's own origin -- is
// answered 421 and closed before anything else, whatever its path; one
// with no Host (HTTP/1.1), two, or one that is no host[:port] is answered
// 400.  A Host is compared by its name alone, without the port, case-blind.
// Refusals are audited (HOST REFUSED), the first at once, then at most one
// entry a minute that counts the others.
//
// Only GET and HEAD are taken.  Every answer carries a strict
// Content-Security-Policy (scripts, styles, fonts, pictures and
// connections from the page's own origin only; inline styles allowed for
// the terminal's renderer, never inline scripts), X-Content-Type-Options
// nosniff, no referrer and no framing.
//
// Bounds on outside input: a request's line and headers together at most
// kMaxHeader bytes, no request body; a request must arrive within
// kRequestTime, and a connection kept alive is closed after kRequestTime
// of silence; a WebSocket message at most kMaxMessage.  Past a bound the
// connection is answered, if at all, with an error and closed.  Every
// connection holds a place among the web's connections (admission.h,
// Pool::kHttp: http_per_address from one address -- those of the trusted
// proxy, which carry many callers, are counted only in all -- and
// http_max in all, with a reserve for known addresses); one turned away
// is closed at once.  A connection that has sent no whole request gives
// way first when the places run short, and while they are short it has
// five seconds for its request, not kRequestTime.  A WebSocket call
// gives its place back and takes one among the calls (the host's), a
// watcher one among the watchers (Pool::kWatchers, their own share).
//
// The WebSocket: its Origin must be the page's own (http:// or https://
// and the Host the request names, which is one of the page's names) or
// one of the web-origin settings;
// none, or another, is refused with 403.  The page's window size comes in
// the query string (cols, rows; a size no screen has gives 80x24).  The
// caller's address is the connection's, or the last address of
// X-Forwarded-For when the connection comes from the trusted proxy or the
// request carries the relay key of the hosts of the shared store (another
// host relaying its watcher: the watcher then counts by its own address,
// not as one more from the relaying host's).
//
// Threads: the listener is the main loop's; each connection, and the
// call on its WebSocket, belongs to the loop it was accepted onto
// (next_loop), and WebHost is called from there.  The connection counts
// are shared under a mutex.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_WEB_SERVER_H
#define PILO_PLATFORM_SERVER_WEB_SERVER_H

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/transport.h"
#include "platform/server/call/admission.h"
#include "platform/server/replay/recording_file.h"
#include "platform/server/ways/listener.h"
#include "platform/server/ops/settings.h"
#include "platform/server/web/web_names.h"
#include "platform/server/web/web_pages.h"

namespace pilo::server::replay {
class RecordingStore;
}

namespace pilo::server {

// What the web side needs of the host.
class WebHost {
 public:
  virtual ~WebHost() = default;
  // A caller's WebSocket is open: the host gives it a channel, or turns
  // it away with a notice.
  virtual void take_web_call(std::shared_ptr<net::Transport> transport) = 0;
  // A watcher's WebSocket (/watch/USERID), living on loop, is open: it
  // watches the call of userid, or is told why not and let go.  keep is
  // held for as long as it watches.
  virtual void take_watcher(const std::string &userid, std::shared_ptr<net::Transport> transport,
                            boost::asio::any_io_executor loop, std::shared_ptr<void> keep) = 0;
  // Who is on now.
  virtual OnlineNow online() const = 0;
  // The game's high-score table, as every caller in the game sees it.
  virtual std::vector<ScoreEntry> high_scores() const = 0;
  // The game's versus results and the rooms gathering and playing.
  virtual VersusNow versus() const = 0;
  // Who may come in: the web's connections and watchers hold places there.
  virtual Admission &admission() = 0;
  // An entry for the operator's console and the audit log.
  virtual void audit(const std::string &title, const std::string &detail) = 0;
  // The recorded games (replay/recording_store.h); null when none are.
  virtual const replay::RecordingStore *recordings() const { return nullptr; }
  // Whether the public may see the game: its player allowed watchers when
  // it was played and allows them now.
  virtual bool game_public(const replay::RecordingInfo &) const { return true; }
  // The key another host of the shared store shows when it relays a
  // watcher here (kRelayKeyHeader); empty: no host relays here.
  virtual std::string relay_key() const { return {}; }
  // The recorded games other hosts of a shared store hold (none for one
  // host): the game of id, and where the holding host's web page is
  // ("" while that host is down); the player's games, newest first; and
  // each table entry's game (by the entries' order, or none).
  struct FarGame {
    replay::RecordingInfo info;
    std::string web;
  };
  virtual std::optional<FarGame> far_game(const std::string &) const { return std::nullopt; }
  virtual std::vector<replay::RecordingInfo> far_games_of(const std::string &) const { return {}; }
  virtual std::vector<std::optional<replay::RecordingInfo>> far_games_for(
      const std::vector<ScoreEntry> &) const {
    return {};
  }
};

// The header a host of the shared store relaying a watcher sends its key in.
inline constexpr const char *kRelayKeyHeader = "X-Pilo-Relay";

class WebServer {
 public:
  static constexpr size_t kMaxHeader = 8 * 1024;          // request line and headers
  static constexpr size_t kMaxMessage = 64 * 1024;        // one WebSocket message
  static constexpr std::chrono::seconds kRequestTime{15}; // to send one request

  // Listens on io; each connection goes onto the loop next_loop gives
  // (none: io).
  WebServer(boost::asio::io_context &io, const Settings &settings, WebHost &host,
            std::function<boost::asio::io_context &()> next_loop = {});
  ~WebServer();
  WebServer(const WebServer &) = delete;
  WebServer &operator=(const WebServer &) = delete;

  // Loads the TLS files (when given) and opens the port.  False, with
  // *error for the operator, when either fails.
  bool listen(std::string *error);
  // Accepts connections until stop().
  void start();
  void stop();

  boost::asio::ip::tcp::endpoint endpoint() const { return listener_.endpoint(); }
  bool tls() const;
  // The web folder, and whether it holds the page (index.html).
  const std::filesystem::path &folder() const;
  bool has_page() const;

  struct Shared;  // what the connections share with the server

 private:
  void take(TcpAccepted accepted);

  boost::asio::io_context &io_;
  TcpListener listener_;
  std::shared_ptr<Shared> shared_;
  bool stopped_ = false;
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WEB_SERVER_H
