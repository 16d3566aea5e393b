// ssh_server.h -- the SSH side of pilohost: the listener, the host key
// and the login of every SSH connection (platform/net/ssh_connection.h),
// each handed to the host as a call once its shell begins.
//
// The host key is an Ed25519 key in the data folder (kHostKeyFile), made
// on the first start with mode 0600 and read at every start after; its
// SHA256 fingerprint is what a caller's ssh client shows on first call.
// Key exchange is curve25519-sha256 only and the host key ssh-ed25519: a
// handshake costs the loop well under a millisecond.
//
// Logins, with the same checks and limits as the host's own prompt
// (login_check.h):
//   - a password is checked against the account's argon2id hash on the
//     host's workers, one check per address at a time; past the failure
//     limit a try waits first (LoginGuard); a wrong one is audited LOGIN
//     FAILED (LOGINS SLOWED when an episode of guessing begins) and
//     answered after login_delay_ms; max_tries wrong ones end the
//     connection;
//   - a public key logs in when the account holds it (AccountStore's
//     public keys, compared as keys by libssh);
//   - the user name "new" (any case), when the host lets callers make
//     accounts, is let in with no secret at all -- its method "none", or
//     any password or key -- and the call begins with the registration.
// A call that logged in is vouched for: the host logs it on with no
// prompt ("via ssh" in its LOGON entry).
//
// Connections not yet at their shell are calls not yet logged on: each
// holds a place among them (admission.h; a connection turned away is
// closed at once), says how far it has come (its banner, the key exchange,
// a login request), gives way like any other when the host is pressed,
// and hands its place on to the call once its shell begins; and it has
// login_timeout_s from connect to the shell.  Every refused request (exec,
// subsystems, forwarding, a second session) is audited SSH REFUSED.
//
// Threads: the listener is the main loop's; each connection, its login
// and the call after it run on the loop it was accepted onto (libssh: one
// session on one thread).  The loops share the table of connections not
// yet at their shell under a mutex, and the host key's bind under another.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_SSH_SERVER_H
#define PILO_PLATFORM_SERVER_SSH_SERVER_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/net/ssh_connection.h"
#include "platform/server/ways/listener.h"
#include "platform/server/call/session.h"

namespace pilo::server {

// The host key's file in the data folder.
inline constexpr const char *kHostKeyFile = "ssh_host_ed25519_key";

// Reads the host key at path, or makes it (mode 0600) when there is none.
// The key's "SHA256:..." fingerprint, or "" with *error saying why not.
std::string load_host_key(const std::filesystem::path &path, std::string *error);

class SshServer : public net::SshGate {
 public:
  // Gives the host a call whose shell has begun, with how it begins.
  using TakeCall = std::function<void(std::shared_ptr<net::Transport>, Session::CallStart)>;

  // Listens on io; each connection goes onto the loop next_loop gives
  // (none: io), where its login and then its call run.
  SshServer(boost::asio::io_context &io, SessionHost &host, std::filesystem::path folder,
            TakeCall take, std::function<boost::asio::io_context &()> next_loop = {});
  ~SshServer() override;
  SshServer(const SshServer &) = delete;
  SshServer &operator=(const SshServer &) = delete;

  // Reads or makes the host key, then opens the port.  False, with
  // *error for the operator, when either fails.
  bool listen(std::string *error);
  // Accepts connections until stop(), which also closes those not yet at
  // their shell.
  // A gate for the listener's connections (ProxyGate).
  TcpListener &listener() { return listener_; }
  void start();
  void stop();

  boost::asio::ip::tcp::endpoint endpoint() const { return listener_.endpoint(); }
  const std::string &fingerprint() const { return fingerprint_; }

  // net::SshGate
  void check_password(const std::shared_ptr<net::SshConnection> &conn, const std::string &user,
                      std::string password) override;
  std::optional<std::string> key_owner(const std::string &user, ssh_key key) override;
  bool registers(const std::string &user) override;
  void shell_started(const std::shared_ptr<net::SshConnection> &conn) override;
  void refused(const net::SshConnection &conn, const std::string &what) override;
  void ended_early(const net::SshConnection &conn, const std::string &why) override;
  void progressed(const net::SshConnection &conn, net::SshProgress p) override;

 private:
  void take(TcpAccepted accepted);
  // The connection's place, taken out of the table (null when none).
  std::shared_ptr<Admission::Place> forget(const net::SshConnection &conn);

  boost::asio::io_context &io_;
  SessionHost &host_;
  std::filesystem::path folder_;
  TakeCall take_;
  TcpListener listener_;
  std::mutex bind_mu_;  // the loops take turns with bind_
  ssh_bind bind_ = nullptr;
  std::string fingerprint_;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;  // guards early_
  struct Early {
    std::weak_ptr<net::SshConnection> conn;
    std::shared_ptr<Admission::Place> place;  // among the calls not yet logged on
  };
  std::unordered_map<const net::SshConnection *, Early> early_;  // not yet at their shell
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SSH_SERVER_H
