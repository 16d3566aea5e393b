// websocket_transport.h -- a caller from the web page: a WebSocket, plain
// or over TLS, whose binary messages carry the terminal's bytes.
//
// The HTTP side (platform/server/web_server.h) checks the request and
// completes the WebSocket handshake; the transport takes the open
// WebSocket.  From then on a binary message from the page is the caller's
// bytes (line ends made one CR), and the host's bytes go out as binary
// messages, as they are: no telnet layer, nothing doubled.  A text message
// is the page's word about its window (web_control.h): a new size is
// reported; any other text is ignored.  A message past the limit (64 KiB
// by default) breaks the protocol: on_broken, then the connection closes.
//
// The terminal is known without asking it: UTF-8, CTerm's form of tunes,
// the window size the page gave at connect; the report is settled and
// `known` from the start.
//
// "Left the machine" is as for TCP (tcp_connection.h): every message
// handed to the socket and the kernel's unsent queue empty (SIOCOUTQNSD),
// checked on a timer backing off from 1 ms to 16 ms.  A caller that lets
// more than max_backlog bytes pile up unread is hung up.  close_after_flush
// ends with the WebSocket's closing handshake; close() drops the socket.
//
// native_handle() is always -1: a raw byte written to the socket would
// break the WebSocket framing, so the host's last word at a fatal stop is
// not sent to web callers.
//
// Threads: the thread of the event loop the socket belongs to, only.
// Held by shared_ptr; the loop's pending operations keep it alive.
#ifndef PILO_PLATFORM_NET_WEBSOCKET_TRANSPORT_H
#define PILO_PLATFORM_NET_WEBSOCKET_TRANSPORT_H

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/net/transport.h"
#include "platform/net/web_control.h"

namespace pilo::net {

using PlainWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsWebSocket =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

struct WebSocketOptions {
  std::string address;               // the caller's address, as the limits count it
  std::string peer;                  // for the audit: "address:port", or via whom
  WindowSize size{80, 24};           // the page's window at connect (checked sane)
  size_t max_message = 64 * 1024;    // a longer message from the page breaks the protocol
  size_t max_backlog = 1 << 20;      // unread output that hangs the caller up
  // Report on_flushed (the kernel's unsent queue is watched after every
  // write); off for a watcher, whose output nobody paces: then on_flushed
  // never comes, and the queue is looked at only by close_after_flush.
  bool report_flushed = true;
};

// The transport on a WebSocket whose handshake is done.
std::shared_ptr<Transport> make_websocket_transport(PlainWebSocket ws, WebSocketOptions opts);
std::shared_ptr<Transport> make_websocket_transport(TlsWebSocket ws, WebSocketOptions opts);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_WEBSOCKET_TRANSPORT_H
