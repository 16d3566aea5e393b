// rlogin_server.cc -- the RLogin listener and the peers' handshakes.
#include "platform/server/ways/rlogin_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "platform/accounts/password_hash.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/ways/listener.h"
#include "platform/server/ways/rlogin_peers.h"

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Takes calls from configured RLogin peers, reads their handshake, and either turns the call away
// or seats it as a logged-on session. take() matches the address and wins an admission place, then
// posts to the connection's own loop, where begin(), greeted() and check() follow one another. A
// Pending carries the state between those steps, and its finished flag settles races between the
// deadline, the read and the guessing wait. Both refuse() and the success path in check() close
// the handshake through done().
constexpr const char *kBroken = "Not an RLogin handshake.\r\n";

}  // namespace

// A handshake under way.
struct RloginServer::Pending {
  std::shared_ptr<net::RloginTransport> transport;
  asio::steady_timer timer;  // the handshake's deadline, then a guessing wait
  std::string key;           // the address, as the limits count it
  std::string address;       // the address as it is
  const RloginPeer *peer = nullptr;
  std::string name, secret;  // from the handshake; the secret wiped after use
  std::shared_ptr<Admission::Place> place;  // while the handshake is under way
  // Set by done(). A timer or read callback may already be queued when the handshake ends, so the
  // callbacks test this before acting.
  bool finished = false;

  explicit Pending(const asio::any_io_executor &loop) : timer(loop) {}
};

RloginServer::RloginServer(asio::io_context &io, SessionHost &host, Seat seat,
                           std::function<asio::io_context &()> next_loop)
    : io_(io),
      host_(host),
      seat_(std::move(seat)),
      listener_(io, "RLogin",
                [&host](const std::string &t, const std::string &d) { host.audit(t, d); },
                std::move(next_loop)) {}

RloginServer::~RloginServer() = default;

bool RloginServer::listen(std::string *error) {
  const Settings &s = host_.settings();
  if (!listen_on(listener_.acceptor(), s.rlogin_address, s.rlogin_port, " for RLogin", error,
                 s.reuse_port))
    return false;
  return true;
}

void RloginServer::start() {
  listener_.start([this](TcpAccepted a) { take(std::move(a)); });
}

void RloginServer::stop() {
  stopped_ = true;
  listener_.stop();
}

void RloginServer::take(TcpAccepted accepted) {
  const std::string address = accepted.address();
  const std::string key = address_key(address);
  const Settings &s = host_.settings();
  const RloginPeer *peer = find_rlogin_peer(s.rlogin_peers, accepted.peer().address());
  if (peer == nullptr) {
    // No peer calls from there: nothing is read.
    host_.audit("RLOGIN REFUSED", "from " + audit_field(address) + ": no peer at that address");
    // A stranger's failure is recorded under plain "rlogin", since no peer matched and there is no
    // tag to add.
    host_.login_guard().failed(key, "rlogin", Clock::now());
    accepted.refuse(kPeerRefused);
    return;
  }
  // A peer's handshake is never displaced (its address is known); the
  // host letting it go at shutdown ends it.
  auto relay = refusing_relay<Pending>(kPeerBusy);
  Refusal why = Refusal::kNone;
  auto place = host_.admission().admit(Pool::kCalls, key, true, relay->evict(),
                                       Admission::Clock::now(), &why);
  if (!place) {
    accepted.refuse(kPeerBusy);
    return;
  }
  net::ConnectionOptions opts;
  opts.bps = s.bps;
  if (accepted.proxied()) {  // a balancer named the caller
    opts.address = address;
    opts.peer = accepted.peer_text();
  }
  // Adopted only once a place is won: until then the busy notice goes out through accepted,
  // afterwards through the transport.
  tcp::socket socket = listener_.adopt(accepted);
  const asio::any_io_executor loop = socket.get_executor();
  auto p = std::make_shared<Pending>(loop);
  p->transport = std::make_shared<net::RloginTransport>(std::move(socket), opts);
  p->key = key;
  p->address = address;
  p->peer = peer;
  relay->attach(p);
  // The place is moved in on the connection's loop, where the later handshake steps use it and
  // give it up.
  asio::post(loop, [this, p, place = std::move(place)]() mutable {
    p->place = std::move(place);
    begin(p);
  });
}

// Starts the deadline and the read together; whichever completes first decides. The deadline holds
// only a weak pointer, so it does not keep the Pending alive, while the read's callback holds a
// strong one.
void RloginServer::begin(const std::shared_ptr<Pending> &p) {
  p->timer.expires_after(kHandshakeTime);
  p->timer.async_wait([this, w = std::weak_ptr<Pending>(p)](const boost::system::error_code &e) {
    auto q = w.lock();
    if (e || !q || q->finished) return;
    refuse(q, "no whole handshake within " + std::to_string(kHandshakeTime.count()) + " s", kBroken,
           false);
  });
  p->transport->read_handshake([this, p](const std::vector<std::string> *fields,
                                         const std::string &why) { greeted(p, fields, why); });
}

// A null fields means the read failed, with the reason in why. Otherwise fields 0 to 2 are indexed
// directly, so the list must hold at least three.
void RloginServer::greeted(const std::shared_ptr<Pending> &p,
                           const std::vector<std::string> *fields, const std::string &why) {
  if (p->finished) return;
  if (fields == nullptr) {
    refuse(p, why, kBroken, false);
    return;
  }
  const std::vector<std::string> &f = *fields;
  if (!f[0].empty()) {
    refuse(p, "the handshake does not begin with an empty field", kBroken, false);
    return;
  }
  // The peer's setting says which field is which. Given "", "a", "b", secret_first yields name "b"
  // and secret "a"; without it the name is "a" and the secret "b".
  p->name = p->peer->secret_first ? f[2] : f[1];
  p->secret = p->peer->secret_first ? f[1] : f[2];
  // The deadline covers only the reading; check() may arm the same timer again for the guard's
  // wait.
  p->timer.cancel();
  if (p->place) p->place->progress(Progress::kNamed);
  check(p);
}

// The secret is settled before the name is looked at, so a caller without it learns nothing about
// names and causes no account to be made.
void RloginServer::check(const std::shared_ptr<Pending> &p) {
  const RloginPeer &peer = *p->peer;
  // Compared at once: the peer's own callers never wait for a guesser's
  // failures.
  const bool right = secret_matches(peer, p->secret);
  // Wiped whether right or wrong, and before any wait, so it is not held through the guard's
  // delay.
  accounts::wipe(p->secret);
  if (!right) {
    // Past the failure limit a wrong secret is answered only after the
    // guard's wait; its handshake's place is given back meanwhile.
    auto wait = host_.login_guard().delay(p->key, "rlogin " + peer.tag, Clock::now());
    if (wait.count() == 0) {
      refuse(p, "peer " + peer.tag + ": wrong secret", kPeerRefused, true);
      return;
    }
    p->place.reset();
    p->timer.expires_after(wait);
    // This callback holds p itself, which keeps the connection until the late answer is sent.
    p->timer.async_wait([this, p](const boost::system::error_code &e) {
      if (!e && !p->finished)
        refuse(p, "peer " + p->peer->tag + ": wrong secret", kPeerRefused, true);
    });
    return;
  }
  host_.login_guard().succeeded("rlogin " + peer.tag);
  std::string userid;
  if (std::string why = peer_userid(peer, p->name, &userid); !why.empty()) {
    refuse(p, "peer " + peer.tag + ": user name " + audit_field(p->name) + " makes no user-id",
           kPeerBadName, false);
    return;
  }
  bool made = false;
  if (std::string why = peer_account(host_.accounts(), peer.tag, userid, &made); !why.empty()) {
    refuse(p, "peer " + peer.tag + ": " + audit_field(userid) + ": " + why, kPeerBadName, false);
    return;
  }
  if (made)
    host_.audit("NEW ACCOUNT", audit_field(userid) + " for rlogin peer " + peer.tag + " from " +
                                   audit_field(p->address));
  // Taken out before done(), which would otherwise give the place back. It moves on into the
  // CallStart, so the caller stays counted without a gap.
  std::shared_ptr<Admission::Place> place = std::move(p->place);
  done(p);
  p->transport->accept_handshake();
  Session::CallStart start;
  start.userid = userid;
  start.via = "rlogin " + peer.tag;
  start.straight_in = true;
  start.trusted = true;
  start.place = std::move(place);
  seat_(p->transport, std::move(start));
}

// Here counts is true only for a wrong secret; late or malformed handshakes and unusable names are
// audited without adding to the guard's failures. Callers check finished first, as this method
// writes its audit entry regardless.
void RloginServer::refuse(const std::shared_ptr<Pending> &p, const std::string &why,
                          const char *notice, bool counts) {
  host_.audit("RLOGIN REFUSED", "from " + audit_field(p->address) + ": " + why);
  if (counts) {
    LoginGuard::Crossed crossed =
        host_.login_guard().failed(p->key, "rlogin " + p->peer->tag, Clock::now());
    if (crossed.address)
      host_.audit("LOGINS SLOWED", "address " + audit_field(p->key) + ": " +
                                       std::to_string(host_.login_guard().limit()) +
                                       " failed logins");
  }
  done(p);
  p->transport->refuse(notice);
}

// A second call does nothing. Cancelling the timer completes a pending wait with an error, which
// the wait's handler ignores.
void RloginServer::done(const std::shared_ptr<Pending> &p) {
  if (p->finished) return;
  p->finished = true;
  p->timer.cancel();
  p->place.reset();
}

}  // namespace pilo::server
