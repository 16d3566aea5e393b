// watch_relay.h -- a watcher on this host of a player on another host of
// the shared store: the other host's watch, relayed.
//
// The relay opens the other host's /watch/USERID WebSocket (where its row
// in the store says its web page listens: host-web), as the page's own
// watch would, and sends every message it brings to the watcher's
// transport, which paces and bounds it as it does a watch of this host's
// (watch-backlog-kb).  Either side's end ends the other: the watcher gone
// closes the relay, the other host's watch ended (the player left, the
// host went) closes the watcher once what was relayed has gone out.  A
// message past WebServer::kMaxMessage ends the relay.  keep (the
// watcher's place) is held for as long as the relay runs.  The request
// carries the hosts' relay key and the watcher's address, so the other
// host counts each relayed watcher by its own address (its
// http-per-address), not all of them as this host's.
//
// Threads: the watcher's loop alone; start() from any thread posts there.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_WATCH_RELAY_H
#define PILO_PLATFORM_SERVER_WATCH_RELAY_H

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "platform/net/transport.h"

namespace pilo::server {

// Relays the watch of userid on the host whose web page is at web
// ("address:port") to the watcher's transport, which lives on loop; key
// is the hosts' relay key (web_server.h), sent with the watcher's address.
void relay_watch(const std::string &web, const std::string &userid, const std::string &key,
                 std::shared_ptr<net::Transport> watcher, boost::asio::any_io_executor loop,
                 std::shared_ptr<void> keep);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WATCH_RELAY_H
