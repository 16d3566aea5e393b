// line.cc -- a caller's line to the host: the socket, the queue of what
// goes out, the host's text kept for the prompts, and the callers' poll
// loop.
#include "bench/bots/line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace pilo::bench {

namespace {

constexpr int kTurnMs = 5;                          // longest poll of the callers' loop
constexpr size_t kReadSize = 65536;                 // one read of a line
constexpr size_t kTextKeep = 4096, kTextMax = 8192; // text kept for the prompts

// The junk that flood() sends: lines of 78 letters and CR LF, as a caller
// pasting a big text would type them.
const std::string &junk() {
  static const std::string text = [] {
    std::string s;
    for (int line = 0; line < 819; ++line) {
      for (int k = 0; k < 78; ++k) s.push_back(static_cast<char>('a' + (line + k) % 26));
      s += "\r\n";
    }
    return s;
  }();
  return text;
}

}  // namespace

// ---- Opening and closing ---------------------------------------------------

void Line::reset(bool terminal, Clock::time_point now) {
  close();
  ssh_.reset();
  ended_ = false;
  connected_ = false;
  fresh_ = 0;
  fresh_text_.clear();
  text_.clear();
  out_.clear();
  out_pos_ = 0;
  flood_left_ = 0;
  esc_ = 0;
  reports_ = 0;
  terminal_ = terminal;
  opened_at_ = now;
  last_data_ = {};
  stalled_ = false;
  recv_buffer_ = 0;
  websocket_ = false;
  telnet_ = TelnetReader(terminal);
  ws_ = WsClient();
}

bool Line::open(uint32_t from, uint32_t to, int port, bool terminal, Clock::time_point now) {
  reset(terminal, now);
  return connect_from(from, to, port);
}

bool Line::open_websocket(uint32_t from, uint32_t to, int web_port, Clock::time_point now,
                          std::string_view path, int recv_buffer) {
  reset(false, now);  // the host asks a web caller nothing
  websocket_ = true;
  // The first bytes of the line, sent once the connect is through.
  out_ = ws_.upgrade_request(path, address_text(to) + ":" + std::to_string(web_port));
  recv_buffer_ = recv_buffer;
  return connect_from(from, to, web_port);
}

bool Line::open_ssh(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                    const std::string &password, Clock::time_point now) {
  return ssh_open(from, to, ssh_port, user, password, false, now);
}

bool Line::open_ssh_methods(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                            Clock::time_point now) {
  return ssh_open(from, to, ssh_port, user, "", true, now);
}

bool Line::ssh_open(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                    const std::string &password, bool methods_only, Clock::time_point now) {
  reset(true, now);  // a terminal: the host asks the UTF-8 question
  if (!ssh_.open(from, to, ssh_port, user, password, methods_only)) {
    close();
    ended_ = true;
    return false;
  }
  return true;
}

bool Line::connect_from(uint32_t from, uint32_t to_address, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    ended_ = true;
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (recv_buffer_ > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recv_buffer_, sizeof recv_buffer_);
  // The local port is chosen at connect, for the whole 4-tuple: many
  // calls from one address would run out of ports chosen at bind.
  setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(to_address);
  if (from != 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    close();
    return false;
  }
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    connected_ = true;
  } else if (errno != EINPROGRESS) {
    close();
    return false;
  }
  return true;
}

void Line::finish_connect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close();
    return;
  }
  connected_ = true;
}

void Line::close() {
  if (ssh_.active()) {
    ssh_.count_wire(&bytes_in_, &bytes_out_);
    ssh_.end();
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  } else {
    return;
  }
  ended_ = true;
  fresh_ = 0;
}

// ---- What comes in ---------------------------------------------------------

short Line::events() const {
  if (ssh_.active()) return ssh_.events();
  if (fd_ < 0 || stalled_) return 0;
  if (!connected_) return POLLOUT;
  return static_cast<short>(POLLIN | (output_waiting() ? POLLOUT : 0));
}

void Line::service(short revents, Clock::time_point now) {
  fresh_ = 0;
  fresh_text_.clear();
  if (stalled_) return;
  char buf[kReadSize];
  long n = 0;
  if (ssh_.active()) {
    if (revents == 0 && !ssh_.holds_input()) return;  // nothing came, and libssh holds nothing
    n = ssh_.service(revents, buf, sizeof buf);
  } else {
    if (fd_ < 0) return;
    if (!connected_) {
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
      finish_connect();
      if (!connected_) return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) n = read_socket(buf, sizeof buf);
  }
  if (n < 0) {
    close();
    return;
  }
  if (n > 0) {
    fresh_ = static_cast<size_t>(n);
    last_data_ = now;
    if (ssh_.active())
      take_text(std::string_view(buf, fresh_));
    else if (websocket_)
      take_websocket(buf, fresh_);
    else
      take_telnet(buf, fresh_);
  }
  flush();
  if (ssh_.active()) ssh_.count_wire(&bytes_in_, &bytes_out_);
}

// One read of the socket: returns the bytes read (0: none yet), or -1
// when the host has closed the line or it failed.
long Line::read_socket(char *buf, size_t size) {
  const ssize_t n = ::recv(fd_, buf, size, 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  if (n == 0) return -1;
  bytes_in_ += static_cast<uint64_t>(n);
  return n;
}

void Line::take_telnet(const char *buf, size_t n) {
  std::string answer;
  for (size_t i = 0; i < n; ++i) {
    if (telnet_.take(static_cast<unsigned char>(buf[i]), &answer)) data_byte(buf[i]);
    if (!answer.empty()) {
      send(answer);
      answer.clear();
    }
  }
  keep_recent();
}

void Line::take_websocket(const char *buf, size_t n) {
  payload_.clear();
  const bool go_on = ws_.take(buf, n, &payload_, &out_);
  take_text(payload_);
  if (!go_on) {
    flush();  // a close's echo goes first
    close();
  }
}

// The host's text, telnet or framing taken out.
void Line::take_text(std::string_view text) {
  for (char c : text) data_byte(c);
  keep_recent();
}

void Line::data_byte(char c) {
  text_.push_back(c);
  fresh_text_.push_back(c);
  if (!terminal_) return;
  // The probe's cursor question, ESC [ 6 n: the first is the UTF-8 test
  // (a UTF-8 terminal stands in column 1), a second the corner.
  static constexpr char kAsk[] = "\x1b[6n";
  if (c == kAsk[esc_]) {
    if (++esc_ == 4) {
      esc_ = 0;
      send(++reports_ == 1 ? "\x1b[1;1R" : "\x1b[24;80R");
    }
  } else {
    esc_ = c == '\x1b' ? 1 : 0;
  }
}

// Keeps the last 4 to 8 KiB of the text.
void Line::keep_recent() {
  if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
}

bool Line::take_through(std::string_view s) {
  const size_t at = text_.find(s);
  if (at == std::string::npos) return false;
  text_.erase(0, at + s.size());
  return true;
}

std::string Line::last_words() const {
  std::string line, last;
  int esc = 0;  // 1 after ESC, 2 in a CSI
  for (char c : text_) {
    if (esc == 1) {
      esc = c == '[' ? 2 : 0;
      continue;
    }
    if (esc == 2) {
      if (c >= 0x40 && c <= 0x7e) esc = 0;
      continue;
    }
    if (c == '\x1b') {
      esc = 1;
    } else if (c == '\r' || c == '\n') {
      if (line.find_first_not_of(' ') != std::string::npos) last = line;
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && line.size() < 120) {
      line.push_back(c);
    }
  }
  if (line.find_first_not_of(' ') != std::string::npos) last = line;
  return last;
}

bool Line::arrived(std::string_view s) const {
  if (fresh_text_.empty()) return false;
  const size_t back = fresh_text_.size() + s.size();
  return text_.find(s, text_.size() > back ? text_.size() - back : 0) != std::string::npos;
}

// ---- What goes out ---------------------------------------------------------

void Line::send(std::string_view bytes) {
  if (websocket_)
    ws_.send(bytes, &out_);
  else
    out_.append(bytes);
  flush();
}

void Line::flood(uint64_t n) {
  flood_left_ += n;
  flush();
}

// Sends what waits, the queue and then the junk, as far as the way out
// (the socket, or the SSH channel once its shell is open) takes it now.
void Line::flush() {
  if (ssh_.active() ? !ssh_.writable() : fd_ < 0 || !connected_) return;
  while (output_waiting()) {
    const bool from_out = out_pos_ < out_.size();
    const std::string_view bytes = from_out ? std::string_view(out_).substr(out_pos_) : junk_due();
    const long n = ssh_.active() ? ssh_.write(bytes) : write_socket(bytes);
    if (n < 0) {
      // The host has closed the line: what it said last is still to be
      // read (a refusal says why), and the line ends when that is done.
      out_.clear();
      out_pos_ = 0;
      flood_left_ = 0;
      return;
    }
    if (from_out) {
      out_pos_ += static_cast<size_t>(n);
      if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
      }
    } else {
      flood_left_ -= static_cast<uint64_t>(n);
      flood_pos_ = (flood_pos_ + static_cast<size_t>(n)) % junk().size();
    }
    if (static_cast<size_t>(n) < bytes.size()) return;  // the way out is full
  }
}

// The junk still to send, up to the end of its pattern.
std::string_view Line::junk_due() const {
  const std::string &j = junk();
  const uint64_t rest = std::min<uint64_t>(flood_left_, j.size() - flood_pos_);
  return std::string_view(j).substr(flood_pos_, static_cast<size_t>(rest));
}

// Sends bytes on the socket; returns how many it took (0: it is full), or
// -1 when the host has closed the line.
long Line::write_socket(std::string_view bytes) {
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  bytes_out_ += static_cast<uint64_t>(n);
  return n;
}

// ---- The callers' loop -----------------------------------------------------

void run_callers(std::span<Caller *const> callers,
                 const std::function<bool(Clock::time_point)> &go_on) {
  std::vector<pollfd> pfds;
  std::vector<Caller *> polled;
  pfds.reserve(callers.size());
  polled.reserve(callers.size());
  while (go_on(Clock::now())) {
    pfds.clear();
    polled.clear();
    bool held = false;  // a line holds what arrived where poll does not see it
    for (Caller *c : callers)
      if (c->line.is_open()) {
        pfds.push_back(pollfd{c->line.fd(), c->line.events(), 0});
        polled.push_back(c);
        held = held || c->line.holds_input();
      }
    ::poll(pfds.data(), pfds.size(), held ? 0 : kTurnMs);
    const auto now = Clock::now();
    for (size_t k = 0; k < pfds.size(); ++k) polled[k]->line.service(pfds[k].revents, now);
    for (Caller *c : callers) c->step(now);
  }
}

}  // namespace pilo::bench
