// listen.h -- a TCP listener of the host's, on an address and port from
// its settings.
#ifndef PILO_PLATFORM_SERVER_LISTEN_H
#define PILO_PLATFORM_SERVER_LISTEN_H

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace pilo::server {

// Opens acceptor and listens on address:port (port 0 or -1: any free one;
// the address reused at once after a restart).  On failure returns false
// with *error "cannot listen on ADDRESS:PORT<what>: reason", what naming
// the way in (" for SSH"; empty for telnet).
bool listen_on(boost::asio::ip::tcp::acceptor &acceptor, const std::string &address, int port,
               const std::string &what, std::string *error);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LISTEN_H
