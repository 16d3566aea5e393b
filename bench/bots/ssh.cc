// ssh.cc -- a caller's ssh client over libssh, stepped by the line's
// poll loop.
#include "bench/bots/ssh.h"

#include <linux/tcp.h>  // TCP_INFO's byte counts (glibc's tcp.h lacks them)
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "bench/bots/address.h"

namespace pilo::bench {

bool SshClient::open(uint32_t from, uint32_t to, int port, const std::string &user,
                     const std::string &password, bool methods_only) {
  reset();
  call_.methods_only = methods_only;
  call_.password = password;
  session_.reset(ssh_new());
  ssh_session s = session_.get();
  if (s == nullptr) return false;
  const std::string bind = address_text(from), host = address_text(to);
  int verbosity = SSH_LOG_NOLOG, no = 0, yes = 1;
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  if (from != 0) ssh_options_set(s, SSH_OPTIONS_BINDADDR, bind.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // No configuration or known hosts of the machine's user: every session
  // asks the same and reads no files.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);  // keys leave at once, as on a telnet line
  ssh_set_blocking(s, 0);
  stage_ = Stage::kConnect;
  return advance();
}

void SshClient::SessionEnd::operator()(ssh_session s) const {
  ssh_disconnect(s);
  ssh_free(s);
}

void SshClient::end() {
  session_.reset();  // the channel and the socket go with the session
  channel_ = nullptr;
  stage_ = Stage::kNone;
  fd_ = -1;
}

void SshClient::reset() {
  end();
  call_ = Call();
}

short SshClient::events() const {
  // Writable matters while the connect is under way and while libssh
  // holds output the socket did not take.
  const bool out =
      !call_.tcp_up || (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0;
  return static_cast<short>(POLLIN | (out ? POLLOUT : 0));
}

// Takes the login's steps as far as the server's answers allow; false
// when one fails.
bool SshClient::advance() {
  for (;;) {
    int rc = SSH_ERROR;
    switch (stage_) {
      case Stage::kConnect:
        rc = ssh_connect(session_.get());
        if (fd_ < 0 && ssh_get_fd(session_.get()) != SSH_INVALID_SOCKET) fd_ = ssh_get_fd(session_.get());
        if (rc == SSH_AGAIN) return fd_ >= 0;
        if (rc != SSH_OK) return false;
        call_.tcp_up = call_.connected = true;
        stage_ = call_.methods_only ? Stage::kMethods : Stage::kAuth;
        break;
      case Stage::kMethods:
        // The host turns a login with no secret down, saying what it takes.
        rc = ssh_userauth_none(session_.get(), nullptr);
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return false;
        call_.methods = ssh_userauth_list(session_.get(), nullptr);
        stage_ = Stage::kOffered;
        return true;
      case Stage::kAuth:
        rc = ssh_userauth_password(session_.get(), nullptr, call_.password.c_str());
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_SUCCESS) return false;
        stage_ = Stage::kChannel;
        break;
      case Stage::kChannel:
        if (channel_ == nullptr && (channel_ = ssh_channel_new(session_.get())) == nullptr)
          return false;
        rc = ssh_channel_open_session(channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        stage_ = Stage::kPty;
        break;
      case Stage::kPty:
        rc = ssh_channel_request_pty_size(channel_, "xterm", 80, 24);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        stage_ = Stage::kShell;
        break;
      case Stage::kShell:
        rc = ssh_channel_request_shell(channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        stage_ = Stage::kOpen;
        call_.more = true;  // the host's first bytes may have come with the answer
        return true;
      default:
        return true;
    }
  }
}

int SshClient::service(short revents, char *buf, size_t size) {
  if (!call_.tcp_up && (revents & POLLOUT) != 0) call_.tcp_up = true;
  if (stage_ == Stage::kOffered && (revents & (POLLIN | POLLHUP | POLLERR)) != 0)
    return -1;  // it asks nothing more: whatever the host says now ends it
  if (stage_ != Stage::kOpen) {
    if (!advance()) return -1;
    if (stage_ != Stage::kOpen) return 0;
  }
  // One read a turn, as on the other lines; what libssh holds beyond it
  // is read on the next turn (poll would not say so).
  call_.more = false;
  const int n = ssh_channel_read_timeout(channel_, buf, static_cast<uint32_t>(size), 0, 0);
  if (n == SSH_ERROR || n == SSH_EOF) return -1;
  call_.more = n == static_cast<int>(size);
  if (n > 0) return n;
  if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_) ||
      !ssh_is_connected(session_.get()))
    return -1;
  return 0;
}

long SshClient::write(std::string_view bytes) {
  call_.more = true;
  const int n = ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return n == SSH_ERROR ? -1 : n < 0 ? 0 : n;
}

void SshClient::count_wire(uint64_t *in, uint64_t *out) {
  if (fd_ < 0) return;
  tcp_info ti{};
  socklen_t len = sizeof ti;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return;
  if (ti.tcpi_bytes_received > call_.wire_in) {
    *in += ti.tcpi_bytes_received - call_.wire_in;
    call_.wire_in = ti.tcpi_bytes_received;
  }
  if (ti.tcpi_bytes_acked > call_.wire_out) {
    *out += ti.tcpi_bytes_acked - call_.wire_out;
    call_.wire_out = ti.tcpi_bytes_acked;
  }
}

}  // namespace pilo::bench
