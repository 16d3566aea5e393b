// proxy_gate.cc -- the PROXY header of a balancer's connection, read on a
// connection loop.
#include "platform/server/ways/proxy_gate.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>

#include "platform/net/proxy_header.h"
#include "platform/server/ops/audit_log.h"

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Takes a trusted balancer's connection away from the listener, reads the PROXY header on a
// connection loop and gives the connection back with the caller's address. The gate moves the
// descriptor into a Reading, which peeks, parses and consumes until the header is whole, then
// posts a TcpAccepted to the main loop for the listener's taker. A shared counter, raised by the
// gate and lowered by each Reading's destructor, bounds how many run at once. Addresses are
// compared with IPv4-mapped IPv6 reduced to IPv4, so an IPv4 network also matches callers of a
// dual-stack socket.
asio::ip::address plain(const asio::ip::address &a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

template <class Bytes>
void mask(Bytes &b, int prefix) {
  for (size_t i = 0; i < b.size(); ++i) {
    const int bits = prefix - static_cast<int>(i) * 8;
    // With prefix 20, bytes 0 and 1 stay whole, byte 2 has 4 bits left and is masked with 0xF0,
    // and byte 3 has -4 left and becomes 0.
    b[i] &= bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<unsigned char>(0xFF << (8 - bits));
  }
}

}  // namespace

bool Network::holds(const asio::ip::address &from) const {
  const asio::ip::address a = plain(from);
  // Prefix 0 therefore holds every address of its own family, not of both.
  if (a.is_v4() != first.is_v4()) return false;
  if (a.is_v4()) {
    auto x = a.to_v4().to_bytes(), y = first.to_v4().to_bytes();
    mask(x, prefix);
    mask(y, prefix);
    return x == y;
  }
  auto x = a.to_v6().to_bytes(), y = first.to_v6().to_bytes();
  mask(x, prefix);
  mask(y, prefix);
  return x == y;
}

// *out is written only on success. Without a slash the prefix is the full width, a single address.
std::string parse_network(const std::string &text, Network *out) {
  const size_t slash = text.find('/');
  boost::system::error_code ec;
  Network n;
  n.first = plain(asio::ip::make_address(text.substr(0, slash), ec));
  if (ec) return "'" + text.substr(0, slash) + "' is not an address";
  // Counted after the reduction to IPv4, so a mapped address takes a prefix of 0 to 32.
  const int bits = n.first.is_v4() ? 32 : 128;
  n.prefix = bits;
  if (slash != std::string::npos) {
    const std::string pre = text.substr(slash + 1);
    // from_chars stops at the first character that is no digit, so the check of end is what
    // refuses "24x".
    auto [end, pec] = std::from_chars(pre.data(), pre.data() + pre.size(), n.prefix);
    if (pre.empty() || pec != std::errc() || end != pre.data() + pre.size() || n.prefix < 0 ||
        n.prefix > bits)
      return "the prefix is a number from 0 to " + std::to_string(bits);
  }
  *out = n;
  return "";
}

// One header being read.
struct ProxyGate::Reading : std::enable_shared_from_this<Reading> {
  asio::posix::stream_descriptor socket;  // the connection, until handed on
  asio::steady_timer deadline;
  tcp::endpoint balancer;
  // Kept across reads because the parser is given the header from its start each time.
  std::string have;                       // the header's bytes taken so far
  std::function<void(TcpAccepted)> done;  // on the main loop
  // Shared with the gate, so the destructor can still lower it if the gate has gone first.
  std::shared_ptr<std::atomic<int>> reading;
  Audit audit;
  asio::io_context *main = nullptr;
  // Set by whichever comes first, the whole header or a refusal; the other then does nothing.
  bool finished = false;

  Reading(asio::io_context &loop, int fd) : socket(loop, fd), deadline(loop) {}
  ~Reading() { --*reading; }

  void begin() {
    deadline.expires_after(kDeadline);
    // A weak pointer, so the timer alone does not keep a finished Reading alive. The deadline is
    // set once and covers the whole header, however many pieces it comes in.
    deadline.async_wait([w = weak_from_this()](const boost::system::error_code &ec) {
      if (auto r = w.lock(); r && !ec) r->refuse("no whole header within " +
                                                 std::to_string(kDeadline.count()) + " s");
    });
    wait();
  }

  void wait() {
    // The captured self is what keeps the Reading alive between reads. When the wait ends in an
    // error, as after a close, that reference is dropped.
    socket.async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](const boost::system::error_code &ec) {
                        if (!ec) self->look();
                      });
  }

  void look() {
    if (finished) return;
    char buf[net::kMaxHeader];
    const size_t room = net::kMaxHeader - have.size();
    // room is never 0, because a header still unfinished at kMaxHeader is refused below; so a
    // result of 0 can only mean the peer closed.
    const ssize_t n = ::recv(socket.native_handle(), buf, room, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return refuse("closed before its header", false);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return wait();
      return refuse(std::string("read failed: ") + std::strerror(errno), false);
    }
    std::string seen = have + std::string(buf, static_cast<size_t>(n));
    net::ProxyHeader h = net::parse_proxy_header(seen);
    if (h.state == net::ProxyHeader::State::kBad) return refuse(h.why);
    // Only the header's own bytes are taken: what follows is the caller's.
    const size_t take = h.state == net::ProxyHeader::State::kDone ? h.length - have.size()
                                                                  : static_cast<size_t>(n);
    if (::recv(socket.native_handle(), buf, take, MSG_DONTWAIT) != static_cast<ssize_t>(take))
      return refuse("the header could not be taken", false);
    have.append(buf, take);
    if (h.state == net::ProxyHeader::State::kMore) {
      if (have.size() >= net::kMaxHeader) return refuse("a header past its bound");
      return wait();
    }
    finished = true;
    deadline.cancel();
    // Detached from this loop without closing, so that the way in can adopt it on another.
    const int fd = socket.release();
    const bool named = h.source.has_value();
    TcpAccepted a(fd, named ? *h.source : balancer, named);
    // TcpAccepted can only be moved, hence the mutable lambda. If the listener has stopped by
    // then, hand_on drops it and its destructor closes the descriptor.
    asio::post(*main, [a = std::move(a), done = std::move(done)]() mutable { done(std::move(a)); });
  }

  // told false ends the connection without an audit entry. Closing the socket also ends a pending
  // wait.
  void refuse(const std::string &why, bool told = true) {
    if (finished) return;
    finished = true;
    deadline.cancel();
    if (told) audit("PROXY REFUSED", "from " + audit_field(balancer.address().to_string()) + ": " + why);
    boost::system::error_code ec;
    socket.close(ec);
  }
};

ProxyGate::ProxyGate(asio::io_context &main, std::vector<Network> trusted, Audit audit,
                     NextLoop next_loop)
    : main_(main), trusted_(std::move(trusted)), audit_(std::move(audit)), next_loop_(std::move(next_loop)) {}

bool ProxyGate::trusts(const asio::ip::address &a) const {
  for (const Network &n : trusted_)
    if (n.holds(a)) return true;
  return false;
}

TcpListener::Gate ProxyGate::gate_for(TcpListener &listener) {
  // The gate keeps this and the listener by reference, so both must outlive it and the readings it
  // starts.
  return [this, &listener](TcpAccepted &a) {
    if (!trusts(a.peer().address())) return false;
    // The count is raised only here, on the main loop, and other threads only lower it, so the
    // check and the increment need not be one atomic step.
    if (reading_->load() >= kMaxReading) {
      a.close();  // the balancer sends faster than headers can be read
      return true;
    }
    ++*reading_;
    asio::io_context &loop = next_loop_();
    const tcp::endpoint balancer = a.peer();
    auto r = std::make_shared<Reading>(loop, a.release());
    r->balancer = balancer;
    r->reading = reading_;
    r->audit = audit_;
    r->main = &main_;
    r->done = [&listener](TcpAccepted real) { listener.hand_on(std::move(real)); };
    // Posted after the fields are set, since begin arms the timer and the wait, which belong on
    // that loop.
    asio::post(loop, [r] { r->begin(); });
    return true;
  };
}

}  // namespace pilo::server
