// telnet_codec.h -- the telnet protocol of one caller's connection, on
// libtelnet, without any socket.
//
// TelnetCodec turns the bytes a client sends into the caller's own bytes
// (negotiations and subnegotiations taken out, line ends made one CR) and
// the host's bytes into what goes on the wire (0xFF doubled, negotiation
// answers put in between).  It keeps what the client said about itself:
// its window size (NAWS) and terminal types (TTYPE).
//
// Terminal types: a client may know several names for its terminal and
// gives the next one on each TTYPE SEND, repeating one (the first, or
// the last) once its list is through.  The codec asks again after each
// answer until a name repeats or kMaxTtypes names have come, so the
// connect-time probe sees the whole list.
//
// Line ends: a client ends a line with CR LF, CR NUL, a lone CR or a lone
// LF, depending on the client and its mode; each of them becomes one CR,
// even when its two bytes arrive in different reads.
//
// Threads: one codec belongs to one thread (its call's loop).  Not copyable.
#ifndef PILO_PLATFORM_NET_TELNET_CODEC_H
#define PILO_PLATFORM_NET_TELNET_CODEC_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/input_line_ends.h"

struct telnet_t;
union telnet_event_t;

namespace pilo::net {

// What one feed() of client bytes brought.
struct TelnetInput {
  std::string data;                  // the caller's bytes, line ends as CR
  bool window_changed = false;       // a NAWS report arrived (see cols()/rows())
  bool terminal_type_changed = false;  // a TTYPE answer arrived (see terminal_type())
  bool broken = false;               // the client broke the protocol (see broken())
};

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec &) = delete;
  TelnetCodec &operator=(const TelnetCodec &) = delete;

  // Queues the host's opening negotiation: WILL ECHO (the host echoes),
  // WILL/DO SUPPRESS-GO-AHEAD, WILL/DO BINARY, DO NAWS, DO TTYPE.
  void start();

  // Takes bytes read from the client.  Negotiation answers it causes are
  // queued for the wire.  Any bytes at all are accepted.  A subnegotiation
  // longer than kMaxSubnegotiation bytes (the host asks only for a window
  // size and terminal types, a few bytes each) breaks the protocol, as
  // does anything libtelnet cannot recover from: the rest of it and
  // everything after it is dropped, never passed on as the caller's data,
  // and the call should end.
  TelnetInput feed(std::string_view bytes);
  bool broken() const { return broken_; }

  // Queues the host's bytes for the wire, 0xFF doubled.
  void send(std::string_view bytes);

  // The bytes queued for the wire since the last call.
  std::string take_wire();
  bool wire_empty() const { return wire_.empty(); }

  // What the client told about itself; 0 / empty while it has not.
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  const std::string &terminal_type() const { return ttype_; }
  // Every terminal type the client named, in order, repeats left out.
  const std::vector<std::string> &terminal_types() const { return ttypes_; }
  // The client has said all it will about its terminal types (the list
  // repeated, reached kMaxTtypes, or TTYPE was refused).
  bool terminal_types_done() const { return ttype_done_; }
  // The client has reported its window size or refused NAWS.
  bool window_settled() const { return naws_done_; }

  static constexpr size_t kMaxTtypes = 8;  // names asked for at most
  static constexpr size_t kMaxSubnegotiation = 4096;  // longest subnegotiation taken
  // The client agreed to let the host echo (DO ECHO).
  bool host_echoes() const { return host_echoes_; }

 private:
  static void on_event(telnet_t *t, telnet_event_t *ev, void *self);
  void event(telnet_event_t *ev);
  void take_data(std::string_view bytes);
  size_t scan(std::string_view bytes);

  // Where the client's bytes stand, as far as subnegotiations go.
  enum class Scan { kData, kIac, kOption, kSb, kSbIac };

  telnet_t *telnet_ = nullptr;
  std::string wire_;          // bytes for the client
  TelnetInput *in_ = nullptr; // the feed() being served
  InputLineEnds line_ends_;   // the caller's line ends as one CR
  int cols_ = 0, rows_ = 0;
  std::string ttype_;                 // the first name given
  std::vector<std::string> ttypes_;   // every name, repeats left out
  bool ttype_done_ = false;
  bool naws_done_ = false;
  bool host_echoes_ = false;
  bool broken_ = false;       // see feed()
  Scan scan_ = Scan::kData;
  size_t sb_len_ = 0;         // bytes of the open subnegotiation
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_TELNET_CODEC_H
