// ssh.h -- the SSH client of a bench line: a caller's ssh client, made of
// libssh's client side, non-blocking and stepped by the line's poll loop
// (each libssh call returns SSH_AGAIN until the server's answer has come).
//
// It connects from its address, takes the host key unchecked (the host
// is the benchmark's own, on loopback), logs in with a password, opens a
// session channel, asks for a pty (xterm, 80x24) and a shell, and from
// then on carries the line's bytes as the channel's data.  Failing any
// step, or the channel's end, ends the line.  Or, opened for the methods
// only, it goes as far as a visitor's client does before it asks for a
// password: the key exchange, then a login with no secret (the "none"
// method), which the host turns down with the methods it offers; then it
// asks nothing more, and whatever the host says next ends it.
//
// Threads: a client belongs to its line.
#ifndef PILO_BENCH_BOTS_SSH_H
#define PILO_BENCH_BOTS_SSH_H

#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pilo::bench {

// The SSH side of one line: its session, its channel and the step of the
// login it is at.
class SshClient {
 public:
  // Starts the connect from from to to:port (host byte order; from 0:
  // the kernel chooses) and the login as user: with password to a shell,
  // or with methods_only as far as the host's offer of methods.  Returns
  // false when no session could be made or the connect failed at once.
  bool open(uint32_t from, uint32_t to, int port, const std::string &user,
            const std::string &password, bool methods_only);
  // Ends the session: libssh's connection, with its socket and channel.
  // What the session got as far as (connected(), tcp_up(), methods())
  // stays until reset().
  void end();
  // Ends the session and forgets all of it.
  void reset();

  // A session is under way (open() and not yet end()).
  bool active() const { return session_ != nullptr; }
  // Its socket; -1 until libssh has made it.
  int fd() const { return fd_; }
  // The key exchange is done.
  bool connected() const { return call_.connected; }
  // The TCP connect went through.
  bool tcp_up() const { return call_.tcp_up; }
  // The shell is open: the channel takes the line's bytes.
  bool writable() const { return stage_ == Stage::kOpen; }
  // libssh may hold channel data that poll() does not see: read it next turn.
  bool holds_input() const { return call_.more; }
  // The methods the host offered (libssh's SSH_AUTH_METHOD_* bits); 0
  // until it has answered.
  int methods() const { return call_.methods; }
  // What poll() should wait for.
  short events() const;

  // Takes what poll() reported: the login's next steps, and once the
  // shell is open at most one read of the channel's data into buf (size
  // bytes).  Returns the bytes read (0: none), or -1 when the line is
  // over: a step failed, the channel or the connection ended, or (for
  // the methods only) the host said more.
  int service(short revents, char *buf, size_t size);

  // Hands bytes to the channel (libssh sends what the socket takes and
  // keeps the rest until it is writable).  Returns how many it took (0:
  // the channel's window is full), or -1 when the connection is gone.
  // A write also reads what has come on the socket into libssh's
  // buffers, where poll does not see it: the next turn reads the channel
  // whatever poll says.
  long write(std::string_view bytes);

  // Adds what the connection received and sent since the last count to
  // *in and *out, as the kernel counts it (TCP_INFO): the SSH packets,
  // key exchange, encryption and MACs included.
  void count_wire(uint64_t *in, uint64_t *out);

 private:
  enum class Stage { kNone, kConnect, kAuth, kChannel, kPty, kShell, kOpen, kMethods, kOffered };
  // Ends a session: the connection, and with it the socket and the channel.
  struct SessionEnd {
    void operator()(ssh_session s) const;
  };
  // What a call asks and has got as far as, from open() to reset().
  struct Call {
    std::string password;
    bool methods_only = false;  // no login, the methods only
    bool connected = false;     // the key exchange is done
    bool tcp_up = false;        // the TCP connect is through (poll no longer waits for POLLOUT)
    bool more = false;          // libssh may hold channel data poll does not see
    int methods = 0;            // what the host offered
    uint64_t wire_in = 0, wire_out = 0;  // TCP_INFO's counts of this connection so far
  };
  bool advance();

  std::unique_ptr<ssh_session_struct, SessionEnd> session_;  // owns the socket and the channel
  ssh_channel channel_ = nullptr;
  Stage stage_ = Stage::kNone;
  int fd_ = -1;
  Call call_;
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_SSH_H
