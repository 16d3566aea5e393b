// ssh_connection.h -- a caller over SSH: libssh's server side of one
// connection, run on the host's event loop, and the call's transport once
// its shell has begun.
//
// libssh works here without blocking and without a thread of its own:
// the session is non-blocking, and the loop waits for the socket to be
// readable (and, while libssh holds unsent output, writable), then lets
// libssh take what has come (ssh_handle_key_exchange, ssh_message_get,
// ssh_channel_read_nonblocking), each call returning at once.  libssh
// works on a duplicate of the socket's descriptor; the loop's socket
// stays the one it waits on and the one closed last.
//
// The connection goes: the key exchange; the login (SshGate decides:
// a password, checked later on the host's workers, is answered when its
// check is done; a public key the account holds; the registration's user
// name with no secret); one session channel, a pty-req (the terminal's
// name and size) and a shell, which makes it the call's transport
// (SshGate::shell_started).  Everything else a client asks for is refused
// and reported to the gate: exec, subsystems (sftp), a second session or
// shell, port forwarding either way, agent and X11 forwarding, and
// environment variables.  A window-change is reported like NAWS.
//
// Bounds on the client: from connect to the shell at most opts.deadline;
// at most kMaxAuthRequests login requests and opts.max_password_tries
// wrong passwords; at most kMaxRefused refused requests; a terminal name
// of at most kMaxTermName bytes (printable ASCII, else none); at most
// kMaxReadPerTurn bytes of input taken per turn of the loop, and at most
// kMaxEarlyInput held between the shell and the call's start.  Past a
// bound the connection closes.  A caller that lets more than
// opts.max_backlog bytes of output pile up unread is hung up.
//
// "Left the machine" is as for TCP (tcp_connection.h): nothing queued
// here or in libssh, and the kernel's unsent queue empty (SIOCOUTQNSD),
// checked whenever libssh has written and on a timer backing off from
// 1 ms to 16 ms; the call's output goes to libssh on a turn of its own,
// so a drain is never reported inside the call's send().  native_handle()
// is always -1: a raw byte would break the SSH framing.
//
// Threads: the thread of the event loop the socket belongs to, only
// (libssh: one session on one thread at a time).  Held by shared_ptr; the
// loop's pending operations keep it alive.
#ifndef PILO_PLATFORM_NET_SSH_CONNECTION_H
#define PILO_PLATFORM_NET_SSH_CONNECTION_H

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/input_line_ends.h"
#include "platform/net/transport.h"

namespace pilo::net {

class SshConnection;

// How far a connection has come before its shell.
enum class SshProgress {
  kSpoke,         // the client sent something (its banner, say)
  kKeyExchanged,  // the key exchange is done
  kLoginAsked,    // the client asked to log in
};

// What decides a connection's login and hears what it refused.  Called on
// the connection's loop, from its own turns (ended_early may come from
// inside a call of the gate's into the connection).
class SshGate {
 public:
  virtual ~SshGate() = default;
  // A password for user: the gate answers later with
  // SshConnection::password_answer.
  virtual void check_password(const std::shared_ptr<SshConnection> &conn, const std::string &user,
                              std::string password) = 0;
  // The account's user-id as stored when the key is one that user's
  // account holds (compared as public keys), else nothing.
  virtual std::optional<std::string> key_owner(const std::string &user, ssh_key key) = 0;
  // Does user come in with no secret, to make an account?
  virtual bool registers(const std::string &user) = 0;
  // The shell has begun: the connection is now a call's transport.
  virtual void shell_started(const std::shared_ptr<SshConnection> &conn) = 0;
  // A request refused (what says which), for the audit.
  virtual void refused(const SshConnection &conn, const std::string &what) = 0;
  // The connection closed before its shell began; called as it closes,
  // before its socket does.
  virtual void ended_early(const SshConnection &conn, const std::string &why) = 0;
  // The connection came this far (each step once, in order).
  virtual void progressed(const SshConnection &conn, SshProgress p) = 0;
};

struct SshOptions {
  std::chrono::seconds deadline{60};  // from connect to the shell
  int max_password_tries = 3;         // wrong passwords that end the connection
  size_t max_backlog = 1 << 20;       // unread output that hangs the caller up
  // The caller's endpoint when a balancer named it (the PROXY header):
  // its address alone and "address:port"; empty: the socket's.
  std::string address, peer;
};

class SshConnection : public Transport, public std::enable_shared_from_this<SshConnection> {
 public:
  static constexpr int kMaxAuthRequests = 20;         // login requests of any kind
  static constexpr int kMaxRefused = 16;              // refused requests
  static constexpr size_t kMaxTermName = 64;          // the pty-req's terminal name
  static constexpr size_t kMaxReadPerTurn = 64 * 1024;
  static constexpr size_t kMaxEarlyInput = 64 * 1024;

  // Takes the accepted socket; bind holds the host key (it need only live
  // until open() returns).  gate must outlive the connection or be let go
  // with abandon().
  SshConnection(boost::asio::ip::tcp::socket socket, SshOptions opts, SshGate *gate);
  ~SshConnection() override;
  SshConnection(const SshConnection &) = delete;
  SshConnection &operator=(const SshConnection &) = delete;

  // Begins the key exchange.  False (the connection closed) when libssh
  // cannot take the socket.
  bool open(ssh_bind bind);
  // The gate's answer to a password: right, for the account userid (as
  // stored), or wrong.
  void password_answer(bool ok, const std::string &userid);
  // Closes without a further word to the gate (the host stops).
  void abandon();
  // Closes, if the shell has not begun (the host needs the place).
  void let_go(const std::string &why);
  // The loop the connection belongs to.
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

  // The account the login vouched for ("" for a registration).
  const std::string &userid() const { return userid_; }
  bool registration() const { return registration_; }
  // Wrong passwords so far.
  int password_failures() const { return password_failures_; }

  // Transport
  void start(std::weak_ptr<TransportHandler> handler) override;
  void send(std::string_view bytes) override;
  bool flush_due() const override { return unflushed_ && !closed_; }
  void close_after_flush() override;
  void close(const std::string &why) override { finish(why, false); }
  const TerminalReport &terminal() const override { return report_; }
  const std::string &peer() const override { return peer_; }
  const std::string &address() const override { return address_; }
  int native_handle() override { return -1; }

 private:
  enum class Stage { kKex, kAuth, kOpen, kShell };

  void step();
  void step_soon();
  void arm();
  bool take_messages();
  void take(ssh_message msg);
  void take_auth(ssh_message msg);
  void take_channel_open(ssh_message msg);
  void take_channel_request(ssh_message msg);
  void refuse(ssh_message msg, const std::string &what, bool audit = true);
  bool read_input();
  void write_out();
  void check_flushed();
  void finish(const std::string &why, bool graceful);
  static void on_agent_request(ssh_session, ssh_channel, void *self);

  boost::asio::ip::tcp::socket socket_;
  SshOptions opts_;
  SshGate *gate_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct channel_cb_{};
  std::weak_ptr<TransportHandler> handler_;
  bool started_ = false;          // start() was called
  std::string peer_, address_;
  Stage stage_ = Stage::kKex;
  ssh_message pending_auth_ = nullptr;  // a password waiting for its check
  std::string userid_;
  bool registration_ = false;
  int auth_requests_ = 0;
  int password_failures_ = 0;
  int refused_ = 0;
  bool agent_asked_ = false;      // the client asked for agent forwarding (not yet reported)
  bool spoke_ = false;            // the client sent something
  TerminalReport report_;
  InputLineEnds line_ends_;
  std::string early_;             // input between the shell and start()
  std::string out_;               // the host's bytes not yet taken by libssh
  bool unflushed_ = false;        // bytes sent since the last on_flushed
  bool flush_close_ = false;      // close_after_flush() was asked for
  bool closed_ = false;
  bool reading_ = false, writing_ = false;  // a wait on the socket is set
  bool step_posted_ = false;
  bool checking_ = false;         // the drain timer is set
  std::chrono::milliseconds backoff_{1};
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer drain_timer_;
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_SSH_CONNECTION_H
