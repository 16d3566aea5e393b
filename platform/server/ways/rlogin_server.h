// rlogin_server.h -- the RLogin listener: callers other BBS systems send,
// their user named in the handshake, logged on with no prompt.
//
// Only the peers the config names are served (rlogin_peers.h).  A call
// from any other address is refused at once, before a byte is read; a
// named peer's handshake must come whole within kHandshakeTime, its
// fields bounded (rlogin_codec.h).  Its secret is compared at once: a
// right one is served at once, whatever wrong ones came before from the
// same address.  A wrong secret is refused.  Each refusal is an audit
// entry (RLOGIN REFUSED) and counts as a failed login of the address (and
// of the peer) for LoginGuard: past its limit the refusal of a further
// wrong secret is answered only after the guard's wait (the connection is
// held meanwhile, its handshake's place given back).  Handshakes under
// way hold places among the calls not yet logged on (admission.h), as a
// peer's: known, never displaced, counted per address.
//
// An accepted caller becomes the account the peer's pattern makes of the
// user name, made on first sight (peer_account), and is handed to the
// server with CallStart{userid, via "rlogin TAG", straight in}.
//
// Threads: the listener is the main loop's; each handshake, and the call
// after it, runs on the loop its connection was accepted onto.  The
// counts of handshakes under way are shared under a mutex.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_RLOGIN_SERVER_H
#define PILO_PLATFORM_SERVER_RLOGIN_SERVER_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/net/rlogin_transport.h"
#include "platform/server/ways/listener.h"
#include "platform/server/call/session.h"

namespace pilo::server {

class RloginServer {
 public:
  static constexpr std::chrono::seconds kHandshakeTime{5};
  // Hands an accepted caller to the server.
  using Seat = std::function<void(std::shared_ptr<net::Transport>, Session::CallStart)>;

  // Listens on io; each connection goes onto the loop next_loop gives
  // (none: io), where its handshake and then its call run.
  RloginServer(boost::asio::io_context &io, SessionHost &host, Seat seat,
               std::function<boost::asio::io_context &()> next_loop = {});
  ~RloginServer();

  // Binds and listens on rlogin_address:rlogin_port (-1: any free port).
  // Returns false and why.
  bool listen(std::string *error);
  // A gate for the listener's connections (ProxyGate).
  TcpListener &listener() { return listener_; }
  void start();
  void stop();
  boost::asio::ip::tcp::endpoint endpoint() const { return listener_.endpoint(); }

 private:
  struct Pending;
  void take(TcpAccepted accepted);
  void begin(const std::shared_ptr<Pending> &p);  // on the connection's loop
  void greeted(const std::shared_ptr<Pending> &p, const std::vector<std::string> *fields,
               const std::string &why);
  void check(const std::shared_ptr<Pending> &p);
  void refuse(const std::shared_ptr<Pending> &p, const std::string &why, const char *notice,
              bool counts);
  void done(const std::shared_ptr<Pending> &p);

  boost::asio::io_context &io_;
  SessionHost &host_;
  Seat seat_;
  TcpListener listener_;
  std::atomic<bool> stopped_{false};
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_RLOGIN_SERVER_H
