// door_server.cc -- the door socket and the door processes' hellos.
#include "platform/server/ways/door_server.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <vector>

#include "platform/server/ops/audit_log.h"
#include "platform/server/ways/rlogin_peers.h"

namespace pilo::server {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

constexpr const char *kBroken = "Not a door hello.\r\n";
constexpr const char *kLabel = "door";

}  // namespace

// One connection from its acceptance until its hello is settled. The running hello read keeps it
// alive; finished is set once, by done(), and whatever arrives later checks it and gives up.
struct DoorServer::Pending {
  std::shared_ptr<net::DoorTransport> transport;
  asio::steady_timer timer;
  std::shared_ptr<Admission::Place> place;  // while the hello is under way
  bool finished = false;
  bool own_user = false;  // the process is the host's own user's
  explicit Pending(const asio::any_io_executor &loop) : timer(loop) {}
};

DoorServer::DoorServer(asio::io_context &io, SessionHost &host, std::filesystem::path folder,
                       Seat seat, std::function<asio::io_context &()> next_loop)
    : io_(io),
      host_(host),
      path_(folder / kDoorSocket),
      seat_(std::move(seat)),
      listener_(io, "the door socket",
                [&host](const std::string &t, const std::string &d) { host.audit(t, d); },
                std::move(next_loop)) {}

DoorServer::~DoorServer() { stop(); }

bool DoorServer::listen(std::string *error) {
  const Settings &s = host_.settings();
  if (!s.door_group.empty()) {
    struct group *g = ::getgrnam(s.door_group.c_str());
    if (g == nullptr) {
      *error = "door-group " + s.door_group + ": no such group";
      return false;
    }
    group_ = g->gr_gid;
    has_group_ = true;
  }
  // sun_path must also hold the closing NUL, so a path exactly as long as the array is refused
  // too: with Linux's 108 bytes, the longest that passes is 107.
  if (path_.string().size() >= sizeof(sockaddr_un::sun_path)) {
    *error = "cannot make the door socket " + path_.string() + ": the path is too long";
    return false;
  }
  // The data folder's lock is held: a socket left there is a stopped host's.
  ::unlink(path_.c_str());
  boost::system::error_code ec;
  // Made with no access at all, then opened to whom it is for.
  mode_t old = ::umask(0777);
  // bind() creates the file, and under this umask its mode comes out as 0777 & ~0777 = 0. The
  // umask belongs to the whole process, so it is put back straight after the bind.
  listener_.acceptor().open(local(), ec);
  if (!ec) listener_.acceptor().bind(local::endpoint(path_.string()), ec);
  ::umask(old);
  // A uid of -1 leaves the owner alone. The group is set before the mode is widened, or 0660 would
  // for a moment admit whatever group the file was created with.
  if (!ec && has_group_ && ::chown(path_.c_str(), static_cast<uid_t>(-1), group_) != 0)
    ec = boost::system::error_code(errno, boost::system::system_category());
  // The group must reach the socket through the folder: it may search the
  // folder (0710), never list it; the private files stay 0600.
  const std::string folder = path_.parent_path().string();
  if (!ec && has_group_ &&
      (::chown(folder.c_str(), static_cast<uid_t>(-1), group_) != 0 ||
       ::chmod(folder.c_str(), 0710) != 0))
    ec = boost::system::error_code(errno, boost::system::system_category());
  if (!ec && ::chmod(path_.c_str(), has_group_ ? 0660 : 0600) != 0)
    ec = boost::system::error_code(errno, boost::system::system_category());
  // Listening comes last, when owner and mode are final. Each step is skipped once ec is set, so
  // the first failure is the one reported.
  if (!ec) listener_.acceptor().listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot make the door socket " + path_.string() + ": " + ec.message();
    boost::system::error_code e;
    listener_.acceptor().close(e);
    ::unlink(path_.c_str());
    return false;
  }
  // Set only on full success, so stop() removes just a socket that this object made.
  listening_ = true;
  return true;
}

void DoorServer::start() {
  listener_.start([this](LocalAccepted a) { take(std::move(a)); });
}

// May be called more than once, as the destructor calls it too. It ends only the listening: hellos
// already under way are let go through their admission places.
void DoorServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  listener_.stop();
  if (listening_) ::unlink(path_.c_str());
}

// Returns an empty text when the process may connect, otherwise the reason for the audit entry.
// The host's own user passes first, then the process's main group, then its further groups.
std::string DoorServer::credentials_problem(int fd) const {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return "its credentials cannot be read";
  if (cred.uid == ::getuid()) return "";
  const std::string who = "uid " + std::to_string(cred.uid);
  if (!has_group_) return who + " is not the host's user";
  if (cred.gid == group_) return "";
  std::vector<gid_t> groups(256);
  // The length is in bytes both ways: room for 256 groups goes in, and the size really filled
  // comes back, so a process in 3 groups gives 12 / 4 = 3 entries to compare. If the call fails,
  // for instance because there are more groups than fit, the process is refused.
  len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
    for (size_t i = 0; i < len / sizeof(gid_t); ++i)
      if (groups[i] == group_) return "";
  }
  return who + " is neither the host's user nor in door-group " + host_.settings().door_group;
}

void DoorServer::take(LocalAccepted accepted) {
  // Who it is, before anything it sends is read.
  if (std::string why = credentials_problem(accepted.fd()); !why.empty()) {
    host_.audit("DOOR REFUSED", why);
    accepted.refuse(kPeerRefused);
    return;
  }
  // Passing the check above doesn't tell the host's user from a group member, and only the former
  // may watch, so the uid is read again. A failed read counts as not the host's user.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  const bool own_user = ::getsockopt(accepted.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                        cred.uid == ::getuid();
  // The machine's own callers are never displaced; the host letting them
  // go at shutdown ends a hello.
  auto relay = refusing_relay<Pending>(kPeerBusy);
  Refusal why = Refusal::kNone;
  // The place is claimed before there is a Pending to evict, so admission is given the relay's
  // callback, and attach() below ties it to the connection. Without a place the process is told
  // the host is busy and no hello is read.
  auto place = host_.admission().admit(Pool::kCalls, kLabel, true, relay->evict(),
                                       Admission::Clock::now(), &why, false);
  if (!place) {
    accepted.refuse(kPeerBusy);
    return;
  }
  local::socket socket = listener_.adopt(accepted);
  // Taken before the socket is moved into the transport, because the timer and the post below need
  // the same loop.
  const asio::any_io_executor loop = socket.get_executor();
  auto p = std::make_shared<Pending>(loop);
  p->own_user = own_user;
  net::ConnectionOptions opts;
  opts.bps = host_.settings().bps;
  p->transport = std::make_shared<net::DoorTransport>(std::move(socket), opts, kLabel);
  relay->attach(p);
  // take() runs on the listener's loop, so the rest is posted to the connection's own, where the
  // hello is read. The lambda is mutable so that it can move the place out of its capture.
  asio::post(loop, [this, p, place = std::move(place)]() mutable {
    p->place = std::move(place);
    begin(p);
  });
}

void DoorServer::begin(const std::shared_ptr<Pending> &p) {
  p->timer.expires_after(kHelloTime);
  // The timer holds the Pending weakly, so a waiting deadline doesn't keep a settled connection
  // alive.
  p->timer.async_wait([this, w = std::weak_ptr<Pending>(p)](const boost::system::error_code &e) {
    auto q = w.lock();
    // Cancelling gives an error here, but a deadline that had already expired and was queued can
    // still arrive without one; finished catches that case.
    if (e || !q || q->finished) return;
    refuse(q, "no whole hello within " + std::to_string(kHelloTime.count()) + " s", kBroken);
  });
  p->transport->read_hello([this, p](const net::DoorHello *hello, const std::string &why) {
    greeted(p, hello, why);
  });
}

void DoorServer::greeted(const std::shared_ptr<Pending> &p, const net::DoorHello *hello,
                         const std::string &why) {
  // The hello lost the race against the deadline or an eviction, and its refusal has already been
  // sent.
  if (p->finished) return;
  if (hello == nullptr) {
    refuse(p, why, kBroken);
    return;
  }
  if (!hello->watch.empty()) {
    if (!p->own_user || !watch_) {
      refuse(p, "a watch of " + audit_field(hello->watch) + " not from the host's own user",
             kPeerRefused);
      return;
    }
    // Ends the deadline and gives the place back first, so a watcher doesn't take up room among
    // the calls.
    done(p);
    watch_(hello->watch, p->transport, p->timer.get_executor(), hello->utf8);
    return;
  }
  const Settings &s = host_.settings();
  RloginPeer peer;
  peer.tag = s.door_tag;
  // With a door_tag of "bbs" the pattern is "bbs:%u", and the alias "ann" becomes the user-id
  // "bbs:ann".
  peer.pattern = s.door_tag + ":%u";
  std::string userid;
  if (!peer_userid(peer, hello->alias, &userid).empty()) {
    refuse(p, "alias " + audit_field(hello->alias) + " makes no user-id", kPeerBadName);
    return;
  }
  bool made = false;
  // An empty text means the account can be used; made tells whether it was created just now, which
  // gets an audit entry of its own.
  if (std::string w = peer_account(host_.accounts(), peer.tag, userid, &made); !w.empty()) {
    refuse(p, audit_field(userid) + ": " + w, kPeerBadName);
    return;
  }
  if (made) host_.audit("NEW ACCOUNT", audit_field(userid) + " for door " + peer.tag);
  // The place is moved out before done(), which would otherwise release it. The call goes on
  // holding the same place, with no gap in which another connection could take it.
  std::shared_ptr<Admission::Place> place = std::move(p->place);
  done(p);
  Session::CallStart start;
  start.place = std::move(place);
  start.trusted = true;
  start.count_address = false;
  start.userid = userid;
  start.via = "door " + peer.tag;
  start.straight_in = true;
  start.seconds_left = hello->seconds_left;
  start.ascii = !hello->ansi;
  seat_(p->transport, std::move(start));
}

void DoorServer::refuse(const std::shared_ptr<Pending> &p, const std::string &why,
                        const char *notice) {
  // The full reason goes to the audit log only; the process gets the fixed notice. done() comes
  // before the transport's refusal, so the deadline can't refuse the same connection again.
  host_.audit("DOOR REFUSED", why);
  done(p);
  p->transport->refuse(notice);
}

void DoorServer::done(const std::shared_ptr<Pending> &p) {
  if (p->finished) return;
  p->finished = true;
  p->timer.cancel();
  // Released here rather than with the Pending, which a callback may still be holding for a while.
  p->place.reset();
}

}  // namespace pilo::server
