// door_transport.h -- a caller a door process on this machine relays:
// the door's hello line, then the caller's bytes raw on a Unix-domain
// stream socket (tcp_connection.h carries it).
//
// The hello is one line the door process sends first, at most
// kMaxHello bytes with its LF: tab-separated name=value fields,
//   alias=NAME  emu=ansi|ascii  left=SECONDS  [cols=N  rows=N]
// (door_hello_line makes it, parse_door_hello reads it; names it does not
// know are skipped).  The sysop's `pilohost watch` sends instead
//   watch=USERID  charset=utf8|cp437
// (watch_hello_line): it watches that caller's screen in that charset.  The owner reads it with read_hello() and either
// start()s the call or refuse()s it.  The terminal report is settled from
// the start and known: CP437 with no tunes (a door's caller is on the
// BBS's terminal, which speaks CP437), the size the hello told.
#ifndef PILO_PLATFORM_NET_DOOR_TRANSPORT_H
#define PILO_PLATFORM_NET_DOOR_TRANSPORT_H

#include <boost/asio/local/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/preface_transport.h"

namespace pilo::net {

// What a door process says of its caller.
struct DoorHello {
  std::string alias;     // the user's alias on the BBS
  bool ansi = true;      // ANSI (else ASCII: 7-bit look-alikes)
  int seconds_left = 0;  // the time the BBS gives the call
  int cols = 0, rows = 0;  // the caller's screen; 0 = not known
  std::string watch;       // a watch hello: the user-id to watch (else "")
  bool utf8 = true;        // a watch hello: the watcher's terminal takes UTF-8
};

inline constexpr size_t kMaxHello = 512;           // bytes of the hello, its LF too
inline constexpr int kMaxHelloSeconds = 7 * 86400;  // the most time left a hello may give
inline constexpr size_t kMaxWatchedUserid = 29;     // the longest user-id a watch hello names

// The hello line (with its LF); a field that would break the line (a tab,
// CR or LF in the alias) makes it "".
std::string door_hello_line(const DoorHello &hello);
// The sysop's watch hello (with its LF); "" when the user-id would break
// the line or is longer than a user-id.
std::string watch_hello_line(std::string_view userid, bool utf8);
// Reads a hello line (without its LF): "" and *hello, or why not.
std::string parse_door_hello(std::string_view line, DoorHello *hello);

class DoorTransport : public PrefaceTransport {
 public:
  DoorTransport(boost::asio::local::stream_protocol::socket socket, ConnectionOptions opts,
                const std::string &label);

  // The hello read, or nullptr and why not.  Called once, on the loop.
  using Greeted = std::function<void(const DoorHello *hello, const std::string &why)>;
  void read_hello(Greeted greeted);
  // Sends the notice and closes once it has left.
  void refuse(std::string_view notice);

 private:
  void preface(std::string_view bytes) override;
  void preface_closed(const std::string &why) override;

  Greeted greeted_;   // until the hello is read
  std::string line_;  // the hello so far
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_DOOR_TRANSPORT_H
