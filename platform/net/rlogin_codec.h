// rlogin_codec.h -- the parts of the RLogin protocol, apart from sockets:
// the handshake's NUL-terminated fields, its terminal field, and the
// window-change control in the caller's stream.
//
// The handshake is an empty field, then three NUL-terminated fields (in
// the standard's order: the client's user name, the server's user name,
// the terminal type "/" speed, as "ansi-bbs/38400").  NulFields reads any
// number of NUL-terminated fields, each bounded; the door's link
// (platform/server/door_link.h) opens with fields of the same form.
//
// After the handshake the host may ask for the window size with an urgent
// byte; a client that takes the request sends, in its stream,
// 0xFF 0xFF 's' 's' and four 16-bit numbers in network order: rows,
// columns, and the width and height in pixels.  WindowFilter takes those
// controls out of the caller's bytes; everything else passes as it is.
//
// Every buffer is bounded: a field at most its limit, a control at most
// twelve bytes held back.
//
// Threads: any; an object belongs to one.
#ifndef PILO_PLATFORM_NET_RLOGIN_CODEC_H
#define PILO_PLATFORM_NET_RLOGIN_CODEC_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::net {

// The longest field of a handshake, in bytes (the NUL not counted).
inline constexpr size_t kMaxHandshakeField = 64;
// The urgent byte that asks the client for its window size.
inline constexpr char kWindowRequest = '\x80';

// Reads count NUL-terminated fields of at most max_field bytes each.
class NulFields {
 public:
  enum class State {
    kMore,     // more fields to come
    kDone,     // every field read
    kTooLong,  // a field went past max_field: the handshake is refused
  };

  NulFields(size_t count, size_t max_field);

  // Takes bytes; returns how many it used.  Once done (or refused) it
  // takes none: the bytes after the last NUL are the caller's own.
  size_t feed(std::string_view bytes);
  State state() const { return state_; }
  // The fields read so far (the current one not among them).
  const std::vector<std::string> &fields() const { return fields_; }

 private:
  size_t count_, max_;
  std::vector<std::string> fields_;
  std::string current_;
  State state_ = State::kMore;
};

// The terminal field split: "ansi-bbs/38400" is type "ansi-bbs" and speed
// 38400.  A type is letters, digits, '-', '_', '.', '+' (else none: BBS
// software puts other words there, as "xtrn=CODE"); a speed is 1 to 9
// digits (else 0).
struct RloginTerminal {
  std::string type;  // "" = none given
  int speed = 0;     // bits per second; 0 = none given

  bool operator==(const RloginTerminal &) const = default;
};
RloginTerminal parse_terminal_field(std::string_view field);

// A window size the client told.
struct RloginWindow {
  int cols = 0, rows = 0;

  bool operator==(const RloginWindow &) const = default;
};

// Takes the window-change controls out of the caller's stream.
class WindowFilter {
 public:
  struct Out {
    std::string data;                    // the caller's own bytes
    std::optional<RloginWindow> window;  // the last window size told, if any
  };
  // Feeds bytes as they come; a control split over reads is held back
  // until it is whole (at most twelve bytes).
  Out feed(std::string_view bytes);

 private:
  std::string held_;  // the start of a control, not yet whole
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_RLOGIN_CODEC_H
