// websocket.h -- the WebSocket client of a bench line: the web page's
// terminal as the host's /ws (or a watcher's /watch/USERID) sees it.  The
// upgrade first: the request the page makes, and the check of the host's
// Sec-WebSocket-Accept; then the frames: every send a masked binary
// message, the payload of the host's messages the host's bytes (no telnet
// in them), a ping answered with a pong and a close with a close.
// Anything the protocol does not allow ends the line: a masked or
// malformed frame, a message of more than 1 MiB, a refused upgrade.
//
// Threads: a client belongs to its line; the keys and masks come from a
// generator of each thread's own.
#ifndef PILO_BENCH_BOTS_WEBSOCKET_H
#define PILO_BENCH_BOTS_WEBSOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pilo::bench {

// The WebSocket side of one line: the upgrade it waits for, and the
// frame it is reading.
class WsClient {
 public:
  // The request for an upgrade on path (the request's target: the
  // terminal's, or a watcher's) from the page of site, the host's
  // "address:port", with a new key.  It is the line's first bytes.
  std::string upgrade_request(std::string_view path, const std::string &site);

  // Appends bytes to *out as one masked binary message, or keeps them
  // until the host has accepted the upgrade (a client sends nothing
  // before the 101).  No bytes, no message.
  void send(std::string_view bytes, std::string *out);

  // Takes n bytes of the host's: the payload of its messages is appended
  // to *text, and the frames the client sends in answer (a pong, a close,
  // the message kept for the upgrade) to *out.  Returns false when the
  // line is to end, once *out has gone: the host closed it (*out holds
  // the close's echo), refused the upgrade (*text holds its answer) or
  // sent what the protocol does not allow.
  bool take(const char *buf, size_t n, std::string *text, std::string *out);

  // The host has accepted the upgrade.
  bool upgraded() const { return open_; }

 private:
  bool head_done() const;
  bool header_byte(unsigned char c, std::string *out);
  void frame_done(std::string *out);
  static void frame(unsigned char opcode, std::string_view payload, std::string *out);

  std::string accept_;          // the Sec-WebSocket-Accept the host must answer
  std::string head_;            // the host's answer to the upgrade, so far
  bool open_ = false;           // the host has accepted the upgrade
  bool closed_ = false;         // the host has closed: nothing more is read
  std::string queued_;          // sent before the upgrade was accepted
  std::string hdr_;             // the frame header being read
  uint64_t left_ = 0;           // payload bytes of the frame still to come
  bool in_payload_ = false;     // the header is read, the payload is coming
  unsigned char op_ = 0;        // the frame's opcode
  bool fin_ = false;            // the frame ends its message
  bool in_message_ = false;     // a data message has begun and not ended
  uint64_t message_ = 0;        // its bytes so far
  std::string control_;         // a control frame's payload (at most 125 bytes)
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_WEBSOCKET_H
