// ssh_connection.cc -- libssh's server side, non-blocking on the host's loop.
//
// libssh marks its message API (ssh_message_*) deprecated in favour of
// callbacks that must answer a login at once; the message API lets the
// answer to a password wait until its check on the host's workers is
// done, so this file uses it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "platform/net/ssh_connection.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
#include <boost/asio/post.hpp>

#include "platform/net/kernel_queue.h"

namespace pilo::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kMaxBackoff{16};  // slowest drain check
constexpr size_t kWriteSlice = 32 * 1024;             // most handed to libssh at once
constexpr int kLoginMethods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY;

// The terminal's name from a pty-req: printable ASCII of sane length, else none.
std::string term_name(const char *raw) {
  if (raw == nullptr) return "";
  std::string_view t(raw);
  if (t.empty() || t.size() > SshConnection::kMaxTermName) return "";
  for (char c : t)
    if (c <= ' ' || c > '~') return "";
  return std::string(t);
}

// A window size from a pty-req or window-change; 0 when it is none a screen has.
int dimension(int n) { return n > 0 && n <= 10000 ? n : 0; }

}  // namespace

SshConnection::SshConnection(tcp::socket socket, SshOptions opts, SshGate *gate)
    : socket_(std::move(socket)),
      opts_(opts),
      gate_(gate),
      deadline_(socket_.get_executor()),
      drain_timer_(socket_.get_executor()) {
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  auto ep = socket_.remote_endpoint(ec);
  address_ = ec ? std::string("unknown") : ep.address().to_string();
  peer_ = ec ? address_ : address_ + ":" + std::to_string(ep.port());
  if (!opts_.address.empty()) {
    address_ = opts_.address;
    peer_ = opts_.peer;
  }
  report_.types.clear();
}

SshConnection::~SshConnection() {
  if (pending_auth_) ssh_message_free(pending_auth_);
  if (session_) ssh_free(session_);
}

bool SshConnection::open(ssh_bind bind) {
  session_ = ssh_new();
  int fd = session_ ? ::dup(socket_.native_handle()) : -1;
  if (fd < 0 || ssh_bind_accept_fd(bind, session_, fd) != SSH_OK) {
    if (fd >= 0 && session_ == nullptr) ::close(fd);
    finish("the SSH session could not be set up", false);
    return false;
  }
  ssh_set_blocking(session_, 0);
  ssh_set_auth_methods(session_, kLoginMethods);
  deadline_.expires_after(opts_.deadline);
  deadline_.async_wait([self = weak_from_this()](const boost::system::error_code &ec) {
    auto s = self.lock();
    if (!ec && s && s->stage_ != Stage::kShell) s->finish("no shell within the login time", false);
  });
  step();
  return !closed_;
}

void SshConnection::abandon() {
  gate_ = nullptr;
  finish("the host stops", false);
}

void SshConnection::let_go(const std::string &why) {
  if (stage_ != Stage::kShell) finish(why, false);
}

void SshConnection::step_soon() {
  if (step_posted_ || closed_) return;
  step_posted_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->step_posted_ = false;
    self->step();
  });
}

void SshConnection::step() {
  if (closed_) return;
  if (stage_ == Stage::kKex) {
    int rc = ssh_handle_key_exchange(session_);
    if (rc == SSH_AGAIN) {
      arm();
      return;
    }
    if (rc != SSH_OK) {
      finish(std::string("key exchange failed: ") + ssh_get_error(session_), false);
      return;
    }
    stage_ = Stage::kAuth;
    if (gate_) gate_->progressed(*this, SshProgress::kKeyExchanged);
  }
  // libssh may take more from the socket in any call: go on while a
  // round brings something; past two rounds the rest waits for a later
  // turn, so that other callers' turns come first.
  for (int round = 0; !closed_; ++round) {
    bool more = take_messages();
    if (!closed_ && stage_ == Stage::kShell) more = read_input() || more;
    if (!more) break;
    if (round == 1) {
      step_soon();
      break;
    }
  }
  if (closed_) return;
  if (agent_asked_) {
    agent_asked_ = false;
    if (gate_) gate_->refused(*this, "agent forwarding");
    if (++refused_ > kMaxRefused) return finish("too many refused requests", false);
  }
  const int status = ssh_get_status(session_);
  if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
      (channel_ && (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)))) {
    finish("the caller dropped the line", false);
    return;
  }
  write_out();
  arm();
}

void SshConnection::arm() {
  if (closed_) return;
  if (!reading_ && pending_auth_ == nullptr) {
    reading_ = true;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code &ec) {
                         self->reading_ = false;
                         if (ec) return;
                         if (!self->spoke_ && !self->closed_) {
                           self->spoke_ = true;
                           if (self->gate_) self->gate_->progressed(*self, SshProgress::kSpoke);
                         }
                         self->step();
                       });
  }
  if (!writing_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
    writing_ = true;
    socket_.async_wait(tcp::socket::wait_write,
                       [self = shared_from_this()](const boost::system::error_code &ec) {
                         self->writing_ = false;
                         if (ec || self->closed_) return;
                         ssh_blocking_flush(self->session_, 0);
                         self->step();
                       });
  }
}

bool SshConnection::take_messages() {
  bool any = false;
  while (!closed_ && pending_auth_ == nullptr) {
    ssh_message msg = ssh_message_get(session_);
    if (msg == nullptr) break;
    any = true;
    take(msg);
  }
  return any;
}

void SshConnection::take(ssh_message msg) {
  switch (ssh_message_type(msg)) {
    case SSH_REQUEST_AUTH: take_auth(msg); return;
    case SSH_REQUEST_CHANNEL_OPEN: take_channel_open(msg); return;
    case SSH_REQUEST_CHANNEL: take_channel_request(msg); return;
    case SSH_REQUEST_GLOBAL:
      if (ssh_message_subtype(msg) == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)
        refuse(msg, "remote port forwarding");
      else
        refuse(msg, "a global request", false);
      return;
    default:  // the service request of the login protocol, and the like
      ssh_message_reply_default(msg);
      ssh_message_free(msg);
  }
}

void SshConnection::take_auth(ssh_message msg) {
  if (stage_ != Stage::kAuth) {
    ssh_message_reply_default(msg);
    ssh_message_free(msg);
    return;
  }
  if (++auth_requests_ > kMaxAuthRequests) {
    ssh_message_free(msg);
    finish("too many login requests", false);
    return;
  }
  if (auth_requests_ == 1 && gate_) gate_->progressed(*this, SshProgress::kLoginAsked);
  const char *u = ssh_message_auth_user(msg);
  const std::string user = u ? u : "";
  auto deny = [&] {
    ssh_message_auth_set_methods(msg, kLoginMethods);
    ssh_message_reply_default(msg);
    ssh_message_free(msg);
  };
  auto grant = [&](const std::string &userid, bool registration) {
    ssh_message_auth_reply_success(msg, 0);
    ssh_message_free(msg);
    userid_ = userid;
    registration_ = registration;
    stage_ = Stage::kOpen;
  };
  if (gate_ == nullptr) return deny();
  // The registration's name needs no secret, whatever the method.
  if (gate_->registers(user)) return grant("", true);
  switch (ssh_message_subtype(msg)) {
    case SSH_AUTH_METHOD_PASSWORD: {
      const char *pw = ssh_message_auth_password(msg);
      pending_auth_ = msg;
      gate_->check_password(shared_from_this(), user, pw ? pw : "");
      return;
    }
    case SSH_AUTH_METHOD_PUBLICKEY: {
      std::optional<std::string> owner = gate_->key_owner(user, ssh_message_auth_pubkey(msg));
      if (!owner) return deny();
      if (ssh_message_auth_publickey_state(msg) == SSH_PUBLICKEY_STATE_VALID)
        return grant(*owner, false);
      // A key offered without its signature yet: it would do.
      if (ssh_message_auth_publickey_state(msg) == SSH_PUBLICKEY_STATE_NONE) {
        ssh_message_auth_reply_pk_ok_simple(msg);
        ssh_message_free(msg);
        return;
      }
      return deny();
    }
    default: return deny();
  }
}

void SshConnection::password_answer(bool ok, const std::string &userid) {
  if (pending_auth_ == nullptr) return;
  ssh_message msg = pending_auth_;
  pending_auth_ = nullptr;
  if (closed_) {
    ssh_message_free(msg);
    return;
  }
  if (ok) {
    ssh_message_auth_reply_success(msg, 0);
    userid_ = userid;
    stage_ = Stage::kOpen;
  } else {
    ssh_message_auth_set_methods(msg, kLoginMethods);
    ssh_message_reply_default(msg);
  }
  ssh_message_free(msg);
  if (!ok && ++password_failures_ >= opts_.max_password_tries) {
    finish("too many wrong passwords", false);
    return;
  }
  step();
}

void SshConnection::refuse(ssh_message msg, const std::string &what, bool audit) {
  ssh_message_reply_default(msg);
  ssh_message_free(msg);
  if (audit && gate_) gate_->refused(*this, what);
  if (++refused_ > kMaxRefused) finish("too many refused requests", false);
}

void SshConnection::take_channel_open(ssh_message msg) {
  switch (ssh_message_subtype(msg)) {
    case SSH_CHANNEL_SESSION:
      if (stage_ != Stage::kOpen || channel_ != nullptr) return refuse(msg, "a second session");
      channel_ = ssh_message_channel_request_open_reply_accept(msg);
      ssh_message_free(msg);
      if (channel_ == nullptr) return finish("the session channel could not be opened", false);
      ssh_callbacks_init(&channel_cb_);
      channel_cb_.userdata = this;
      channel_cb_.channel_auth_agent_req_function = &SshConnection::on_agent_request;
      ssh_set_channel_callbacks(channel_, &channel_cb_);
      return;
    case SSH_CHANNEL_DIRECT_TCPIP: return refuse(msg, "port forwarding (direct-tcpip)");
    case SSH_CHANNEL_FORWARDED_TCPIP: return refuse(msg, "port forwarding (forwarded-tcpip)");
    case SSH_CHANNEL_X11: return refuse(msg, "X11 forwarding");
    default: return refuse(msg, "a channel of another kind");
  }
}

void SshConnection::on_agent_request(ssh_session, ssh_channel, void *self) {
  // Inside libssh: only noted here, reported on the connection's turn.
  static_cast<SshConnection *>(self)->agent_asked_ = true;
}

void SshConnection::take_channel_request(ssh_message msg) {
  if (ssh_message_channel_request_channel(msg) != channel_ || channel_ == nullptr)
    return refuse(msg, "a request on no session", false);
  switch (ssh_message_subtype(msg)) {
    case SSH_CHANNEL_REQUEST_PTY: {
      if (stage_ == Stage::kShell) return refuse(msg, "a second pty-req", false);
      std::string name = term_name(ssh_message_channel_request_pty_term(msg));
      report_.types.clear();
      if (!name.empty()) report_.types.push_back(name);
      report_.cols = dimension(ssh_message_channel_request_pty_width(msg));
      report_.rows = dimension(ssh_message_channel_request_pty_height(msg));
      ssh_message_channel_request_reply_success(msg);
      ssh_message_free(msg);
      return;
    }
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: {
      const int cols = dimension(ssh_message_channel_request_pty_width(msg));
      const int rows = dimension(ssh_message_channel_request_pty_height(msg));
      ssh_message_channel_request_reply_success(msg);
      ssh_message_free(msg);
      if (cols == report_.cols && rows == report_.rows) return;
      report_.cols = cols;
      report_.rows = rows;
      if (auto h = started_ ? handler_.lock() : nullptr) h->on_terminal_report();
      return;
    }
    case SSH_CHANNEL_REQUEST_SHELL: {
      if (stage_ == Stage::kShell) return refuse(msg, "a second shell");
      ssh_message_channel_request_reply_success(msg);
      ssh_message_free(msg);
      stage_ = Stage::kShell;
      deadline_.cancel();
      // Nothing more comes of the terminal unless its window changes.
      report_.settled = true;
      if (gate_) gate_->shell_started(shared_from_this());
      return;
    }
    case SSH_CHANNEL_REQUEST_EXEC: return refuse(msg, "a command (exec)");
    case SSH_CHANNEL_REQUEST_SUBSYSTEM: {
      const char *name = ssh_message_channel_request_subsystem(msg);
      std::string what = "the subsystem ";
      what += term_name(name).empty() ? "(unnamed)" : term_name(name);
      return refuse(msg, what);
    }
    case SSH_CHANNEL_REQUEST_X11: return refuse(msg, "X11 forwarding");
    case SSH_CHANNEL_REQUEST_ENV: return refuse(msg, "an environment variable", false);
    default: return refuse(msg, "a channel request of another kind");
  }
}

bool SshConnection::read_input() {
  std::array<char, 4096> buf;
  std::string bytes;
  while (bytes.size() < kMaxReadPerTurn) {
    int n = ssh_channel_read_nonblocking(channel_, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    line_ends_.take(std::string_view(buf.data(), static_cast<size_t>(n)), bytes);
  }
  if (bytes.empty()) return false;
  // libssh writes what it held back inside its reads, and the caller's
  // answer to it may come in the same read: a drain is looked for before
  // the key is told, so that it comes first (the game drops a key that
  // comes before the drain of the output it answers).
  check_flushed();
  if (closed_) return false;
  auto h = started_ ? handler_.lock() : nullptr;
  if (!h) {
    if (early_.size() + bytes.size() > kMaxEarlyInput) {
      finish("too much input before the call began", false);
      return false;
    }
    early_ += bytes;
    return true;
  }
  h->on_read(bytes);
  return true;
}

void SshConnection::start(std::weak_ptr<TransportHandler> handler) {
  handler_ = std::move(handler);
  // What came before the call goes to it on a later turn, never inside
  // its own call.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->started_ = true;
    if (self->closed_) return;
    auto h = self->handler_.lock();
    if (h && !self->early_.empty()) {
      std::string early;
      early.swap(self->early_);
      h->on_read(early);
    }
    self->step();
  });
}

void SshConnection::send(std::string_view bytes) {
  if (closed_ || bytes.empty()) return;
  out_.append(bytes);
  unflushed_ = true;
  if (out_.size() > opts_.max_backlog) {
    finish("the caller reads no output", false);
    return;
  }
  // What this turn sends goes to libssh on a turn of its own, after what
  // libssh read meanwhile (a window adjust) is looked at: never inside the
  // handler's call, whose output would be reported drained before the
  // handler had counted it as sent.
  step_soon();
}

void SshConnection::write_out() {
  if (closed_ || channel_ == nullptr || stage_ != Stage::kShell) return;
  // Never more than the client's window: libssh then has no reason to
  // wait for a window adjust inside the call.
  while (!out_.empty()) {
    const size_t room = std::min<size_t>({out_.size(), ssh_channel_window_size(channel_), kWriteSlice});
    if (room == 0) break;
    int n = ssh_channel_write(channel_, out_.data(), static_cast<uint32_t>(room));
    if (n == SSH_ERROR) {
      finish(std::string("write failed: ") + ssh_get_error(session_), false);
      return;
    }
    if (n <= 0) break;
    out_.erase(0, static_cast<size_t>(n));
  }
  backoff_ = std::chrono::milliseconds(1);
  check_flushed();
}

void SshConnection::check_flushed() {
  if (closed_ || (!unflushed_ && !flush_close_)) return;
  // Looked at whenever libssh has written (a turn's output, its own
  // flush once the socket took more): a drain the caller has seen is
  // told before the caller's answer to it is read, not on the timer's
  // next look (the game would drop a key typed after its output).
  const bool held = !out_.empty() || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
  if (!held && unsent_in_kernel(socket_.native_handle()) == 0) {
    if (unflushed_) {
      unflushed_ = false;
      if (auto h = started_ ? handler_.lock() : nullptr) h->on_flushed();
    }
    if (flush_close_ && !closed_ && !unflushed_) finish("closed by the host", true);
    return;
  }
  if (checking_) return;  // the timer looks again
  checking_ = true;
  drain_timer_.expires_after(backoff_);
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  drain_timer_.async_wait([self = shared_from_this()](const boost::system::error_code &ec) {
    self->checking_ = false;
    if (ec || self->closed_) return;
    self->write_out();
  });
}

void SshConnection::close_after_flush() {
  if (closed_) return;
  flush_close_ = true;
  // On a later turn, so the close comes after the caller's call.
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->check_flushed(); });
}

void SshConnection::finish(const std::string &why, bool graceful) {
  if (closed_) return;
  closed_ = true;
  deadline_.cancel();
  drain_timer_.cancel();
  if (session_) {
    if (graceful && channel_) {
      ssh_channel_request_send_exit_status(channel_, 0);
      ssh_channel_send_eof(channel_);
      ssh_channel_close(channel_);
    }
    ssh_disconnect(session_);
  }
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  out_.clear();
  early_.clear();
  // The gate hears of it at once, before the client can see the close:
  // its counts of connections not yet at their shell are shared with
  // other loops, which may take the client's next connection.
  if (stage_ != Stage::kShell && gate_) std::exchange(gate_, nullptr)->ended_early(*this, why);
  // Reported on a later turn: never inside a call of the handler's.
  asio::post(drain_timer_.get_executor(), [self = shared_from_this(), why] {
    if (auto h = self->handler_.lock()) h->on_closed(why);
  });
}

}  // namespace pilo::net
