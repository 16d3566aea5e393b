// door_server.h -- the door socket: callers a BBS on this machine runs
// through `pilohost door`, relayed over a Unix-domain socket.
//
// The socket is pilohost.sock in the data folder, made at start with mode
// 0600 (0660 and the group door_group when one is set; the folder then
// has that group too and mode 0710, so that its members may reach the
// socket but not list the folder) and removed at shutdown.  A connecting process is checked before a byte is read: its
// user (SO_PEERCRED) must be the host's own, or it must be in door_group
// (its group or one of its groups, SO_PEERGROUPS).  Then it must send its
// hello (door_transport.h) whole within kHelloTime; a longer one, a broken
// one or a late one is refused.  Hellos under way hold places among the
// calls not yet logged on (admission.h), as the machine's own: known,
// never displaced, not counted per address.  Each refusal is an audit entry
// (DOOR REFUSED).
//
// A watch hello (the sysop's `pilohost watch`) is taken only from the
// host's own user, never from door_group: it is handed to the server's
// watch function, which lets it watch any caller (audited).
//
// The caller becomes the account door_tag + ":" + alias, made on first
// sight with no password (peer_account), and is handed to the server as
// for RLogin: straight into the game, with the time the BBS gave it and
// ASCII look-alikes when its emulation is ASCII.
//
// Threads: the listener is the main loop's; each hello, and the call
// after it, runs on the loop its connection was accepted onto.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_DOOR_SERVER_H
#define PILO_PLATFORM_SERVER_DOOR_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/door_transport.h"
#include "platform/server/ways/listener.h"
#include "platform/server/call/session.h"

namespace pilo::server {

// The door socket's file name in the data folder.
inline constexpr const char *kDoorSocket = "pilohost.sock";

class DoorServer {
 public:
  static constexpr std::chrono::seconds kHelloTime{5};
  using Seat = std::function<void(std::shared_ptr<net::Transport>, Session::CallStart)>;
  // The sysop watches userid on the transport, which lives on loop, in
  // UTF-8 or CP437.
  using Watch = std::function<void(const std::string &userid, std::shared_ptr<net::Transport>,
                                   boost::asio::any_io_executor loop, bool utf8)>;
  void on_watch(Watch watch) { watch_ = std::move(watch); }

  // Listens on io; each connection goes onto the loop next_loop gives
  // (none: io), where its hello and then its call run.
  DoorServer(boost::asio::io_context &io, SessionHost &host, std::filesystem::path folder,
             Seat seat, std::function<boost::asio::io_context &()> next_loop = {});
  ~DoorServer();

  // Makes the socket and listens.  Returns false and why.
  bool listen(std::string *error);
  void start();
  // Stops listening and removes the socket.
  void stop();
  const std::filesystem::path &path() const { return path_; }

 private:
  struct Pending;
  void take(LocalAccepted accepted);
  void begin(const std::shared_ptr<Pending> &p);  // on the connection's loop
  std::string credentials_problem(int fd) const;
  void greeted(const std::shared_ptr<Pending> &p, const net::DoorHello *hello,
               const std::string &why);
  void refuse(const std::shared_ptr<Pending> &p, const std::string &why, const char *notice);
  void done(const std::shared_ptr<Pending> &p);

  boost::asio::io_context &io_;
  SessionHost &host_;
  std::filesystem::path path_;
  Seat seat_;
  Watch watch_;
  LocalListener listener_;
  gid_t group_ = 0;
  bool has_group_ = false;
  bool listening_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_DOOR_SERVER_H
