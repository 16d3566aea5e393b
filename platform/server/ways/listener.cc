// listener.cc -- opening a TCP listener, and the audit of failed accepts.
#include "platform/server/ways/listener.h"

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

namespace pilo::server {

// Opens a TCP acceptor in steps that each run only while the shared error code is clear, so the
// first failure is the one reported. It also thins a run of failed accepts into occasional audit
// entries, each carrying the count of those passed over before it.
bool listen_on(boost::asio::ip::tcp::acceptor &acceptor, const std::string &address, int port,
               const std::string &what, std::string *error, bool reuse_port) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) {
    *error = "cannot listen on " + address + what + ": not an IP address";
    return false;
  }
  // Port -1 becomes 0, which asks the kernel for a free port; an error then names port 0.
  const int wanted = std::max(port, 0);
  tcp::endpoint ep(addr, static_cast<unsigned short>(wanted));
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && reuse_port) {
    // Several hosts on this machine listen on the port; the kernel deals
    // the connections out among them.
    const int on = 1;
    // Must come before bind, or the bind is made without sharing.
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + address + ":" + std::to_string(wanted) + what + ": " +
             ec.message();
    return false;
  }
  return true;
}

void AcceptFailures::failed(const std::string &why, std::chrono::steady_clock::time_point now) {
  // With a failure each 100 ms from 0, the one at 0 is audited, those at 100 to 900 are counted,
  // and the one at 1000 is audited with "9 more". audited_ lets the first through whatever the
  // clock reads.
  if (audited_ && now - last_ < kAuditEvery) {
    ++passed_over_;
    return;
  }
  std::string detail = way_ + ": " + why;
  if (passed_over_ > 0)
    detail += " (and " + std::to_string(passed_over_) + " more since the last entry)";
  audited_ = true;
  last_ = now;
  passed_over_ = 0;
  if (audit_) audit_("ACCEPT", detail);
}

}  // namespace pilo::server
