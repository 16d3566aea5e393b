// listen.cc -- opening one of the host's TCP listeners.
#include "platform/server/listen.h"

#include <algorithm>

namespace pilo::server {

// Parses a numeric address, then opens, binds and starts the caller's acceptor, reporting the
// first failure through error and a false return.
bool listen_on(boost::asio::ip::tcp::acceptor &acceptor, const std::string &address, int port,
               const std::string &what, std::string *error) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) {
    *error = "cannot listen on " + address + what + ": not an IP address";
    return false;
  }
  // A negative port becomes 0, which lets the system pick a free one.
  const int wanted = std::max(port, 0);
  tcp::endpoint ep(addr, static_cast<unsigned short>(wanted));
  acceptor.open(ep.protocol(), ec);
  // This must precede bind, so that a restarted host can take the port while old connections
  // linger in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + address + ":" + std::to_string(wanted) + what + ": " +
             ec.message();
    return false;
  }
  return true;
}

}  // namespace pilo::server
