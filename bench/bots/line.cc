// line.cc -- a caller's line to the host over telnet, the WebSocket or
// SSH, and the callers' poll loop.
#include "bench/bots/line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // TCP_NODELAY, and TCP_INFO's byte counts (glibc's tcp.h lacks them)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>
#include <vector>

#include <openssl/evp.h>

namespace pilo::bench {

namespace {

// Telnet's bytes, as the lines read and answer them.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kSb = 250, kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptTtype = 24,
                        kOptNaws = 31;

constexpr int kTurnMs = 5;                          // longest poll of the callers' loop
constexpr size_t kReadSize = 65536;                 // one read of a line
constexpr size_t kTextKeep = 4096, kTextMax = 8192; // text kept for the prompts

// The WebSocket's opcodes and bounds.
constexpr unsigned char kWsContinuation = 0x0, kWsText = 0x1, kWsBinary = 0x2, kWsClose = 0x8,
                        kWsPing = 0x9, kWsPong = 0xA;
constexpr size_t kWsHeadMax = 8192;            // the host's answer to the upgrade
constexpr uint64_t kWsMessageMax = 1u << 20;   // one message of the host's
constexpr size_t kWsControlMax = 125;          // a control frame's payload
const char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char *bytes, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes,
                            static_cast<int>(n));
  out.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return out;
}

// What a server must answer to a Sec-WebSocket-Key: the base64 of the
// SHA-1 of the key and the protocol's GUID.
std::string websocket_accept(const std::string &key) {
  const std::string in = key + kWsGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return base64(md, len);
}

// The masks and keys of the WebSocket lines (one thread's).
std::mt19937 &ws_random() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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

// ---- Line ------------------------------------------------------------------

void Line::reset(bool terminal, Clock::time_point now) {
  close();
  ended_ = false;
  connected_ = false;
  fresh_ = 0;
  fresh_text_.clear();
  text_.clear();
  out_.clear();
  out_pos_ = 0;
  flood_left_ = 0;
  telnet_ = 0;
  esc_ = 0;
  reports_ = 0;
  terminal_ = terminal;
  opened_at_ = now;
  last_data_ = {};
  ws_ = false;
  ws_open_ = false;
  stalled_ = false;
  recv_buffer_ = 0;
  ws_accept_.clear();
  ws_head_.clear();
  ws_queued_.clear();
  ws_hdr_.clear();
  ws_left_ = 0;
  ws_in_payload_ = false;
  ws_in_message_ = false;
  ws_message_ = 0;
  ws_control_.clear();
  ssh_stage_ = SshStage::kNone;
  ssh_tcp_up_ = false;
  ssh_more_ = false;
  ssh_password_.clear();
  ssh_methods_only_ = false;
  ssh_methods_ = 0;
  ssh_wire_in_ = ssh_wire_out_ = 0;
}

bool Line::open(uint32_t from, uint32_t to, int port, bool terminal, Clock::time_point now) {
  reset(terminal, now);
  return connect_from(from, to, port);
}

bool Line::open_websocket(uint32_t from, uint32_t to, int web_port, Clock::time_point now,
                          std::string_view path, int recv_buffer) {
  reset(false, now);  // the host asks a web caller nothing
  ws_ = true;
  unsigned char nonce[16];
  for (unsigned char &b : nonce) b = static_cast<unsigned char>(ws_random()() & 255);
  const std::string key = base64(nonce, sizeof nonce);
  ws_accept_ = websocket_accept(key);
  const std::string site = address_text(to) + ":" + std::to_string(web_port);
  // The first bytes of the line, sent once the connect is through.
  out_ = "GET " + std::string(path) + " HTTP/1.1\r\n"
         "Host: " + site + "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Origin: http://" + site + "\r\n"
         "\r\n";
  recv_buffer_ = recv_buffer;
  return connect_from(from, to, web_port);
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

void Line::close() {
  if (ssh_ != nullptr) {
    ssh_count_wire();
    // The session owns the socket and the channel: both go with it.
    ssh_disconnect(ssh_);
    ssh_free(ssh_);
    ssh_ = nullptr;
    ssh_channel_ = nullptr;
    ssh_stage_ = SshStage::kNone;
    fd_ = -1;
    ended_ = true;
    fresh_ = 0;
    return;
  }
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ended_ = true;
  fresh_ = 0;
}

short Line::events() const {
  if (ssh_ != nullptr) {
    // Writable matters while the connect is under way and while libssh
    // holds output the socket did not take.
    const bool out = !ssh_tcp_up_ || (ssh_get_poll_flags(ssh_) & SSH_WRITE_PENDING) != 0;
    return static_cast<short>(POLLIN | (out ? POLLOUT : 0));
  }
  if (fd_ < 0 || stalled_) return 0;
  if (!connected_) return POLLOUT;
  return static_cast<short>(POLLIN | (output_waiting() ? POLLOUT : 0));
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

void Line::service(short revents, Clock::time_point now) {
  fresh_ = 0;
  fresh_text_.clear();
  if (stalled_) return;
  if (ssh_ != nullptr) {
    ssh_service(revents, now);
    return;
  }
  if (fd_ < 0) return;
  if (!connected_) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    finish_connect();
    if (!connected_) return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[kReadSize];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close();
      return;
    }
    if (n > 0) {
      fresh_ = static_cast<size_t>(n);
      last_data_ = now;
      bytes_in_ += static_cast<uint64_t>(n);
      if (ws_)
        ws_take(buf, static_cast<size_t>(n));
      else
        take(buf, static_cast<size_t>(n));
    }
  }
  flush();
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

void Line::send(std::string_view bytes) {
  if (ssh_ != nullptr) {
    out_.append(bytes);
    ssh_flush();
    return;
  }
  if (ws_) {
    if (bytes.empty()) return;
    if (!ws_open_) {
      ws_queued_.append(bytes);  // a client sends nothing before the 101
      return;
    }
    ws_send(kWsBinary, bytes);
    return;
  }
  out_.append(bytes);
  if (connected_) flush();
}

// ---- Line: SSH -----------------------------------------------------------------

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
  ssh_methods_only_ = methods_only;
  ssh_ = ssh_new();
  if (ssh_ == nullptr) {
    ended_ = true;
    return false;
  }
  const std::string bind = address_text(from), host = address_text(to);
  int port = ssh_port, verbosity = SSH_LOG_NOLOG, no = 0, yes = 1;
  ssh_options_set(ssh_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_PORT, &port);
  if (from != 0) ssh_options_set(ssh_, SSH_OPTIONS_BINDADDR, bind.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(ssh_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // No configuration or known hosts of the machine's user: every session
  // asks the same and reads no files.
  ssh_options_set(ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(ssh_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(ssh_, SSH_OPTIONS_NODELAY, &yes);  // keys leave at once, as on a telnet line
  ssh_set_blocking(ssh_, 0);
  ssh_password_ = password;
  ssh_stage_ = SshStage::kConnect;
  if (!ssh_advance()) {
    close();
    return false;
  }
  return true;
}

// Takes the login's steps as far as the server's answers allow; false
// when one fails.
bool Line::ssh_advance() {
  for (;;) {
    int rc = SSH_ERROR;
    switch (ssh_stage_) {
      case SshStage::kConnect:
        rc = ssh_connect(ssh_);
        if (fd_ < 0 && ssh_get_fd(ssh_) != SSH_INVALID_SOCKET) fd_ = ssh_get_fd(ssh_);
        if (rc == SSH_AGAIN) return fd_ >= 0;
        if (rc != SSH_OK) return false;
        ssh_tcp_up_ = connected_ = true;
        ssh_stage_ = ssh_methods_only_ ? SshStage::kMethods : SshStage::kAuth;
        break;
      case SshStage::kMethods:
        // The host turns a login with no secret down, saying what it takes.
        rc = ssh_userauth_none(ssh_, nullptr);
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return false;
        ssh_methods_ = ssh_userauth_list(ssh_, nullptr);
        ssh_stage_ = SshStage::kOffered;
        return true;
      case SshStage::kAuth:
        rc = ssh_userauth_password(ssh_, nullptr, ssh_password_.c_str());
        if (rc == SSH_AUTH_AGAIN) return true;
        if (rc != SSH_AUTH_SUCCESS) return false;
        ssh_stage_ = SshStage::kChannel;
        break;
      case SshStage::kChannel:
        if (ssh_channel_ == nullptr && (ssh_channel_ = ssh_channel_new(ssh_)) == nullptr)
          return false;
        rc = ssh_channel_open_session(ssh_channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kPty;
        break;
      case SshStage::kPty:
        rc = ssh_channel_request_pty_size(ssh_channel_, "xterm", 80, 24);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kShell;
        break;
      case SshStage::kShell:
        rc = ssh_channel_request_shell(ssh_channel_);
        if (rc == SSH_AGAIN) return true;
        if (rc != SSH_OK) return false;
        ssh_stage_ = SshStage::kOpen;
        ssh_more_ = true;  // the host's first bytes may have come with the answer
        return true;
      default:
        return true;
    }
  }
}

void Line::ssh_service(short revents, Clock::time_point now) {
  if (!ssh_tcp_up_ && (revents & POLLOUT) != 0) ssh_tcp_up_ = true;
  if (revents == 0 && !ssh_more_) return;
  if (ssh_stage_ == SshStage::kOffered && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    close();  // it asks nothing more: whatever the host says now ends it
    return;
  }
  if (ssh_stage_ != SshStage::kOpen) {
    if (!ssh_advance()) {
      close();
      return;
    }
    if (ssh_stage_ != SshStage::kOpen) {
      ssh_count_wire();
      return;
    }
  }
  // One read a turn, as on the other lines; what libssh holds beyond it
  // is read on the next turn (poll would not say so).
  ssh_more_ = false;
  char buf[kReadSize];
  const int n = ssh_channel_read_timeout(ssh_channel_, buf, sizeof buf, 0, 0);
  if (n == SSH_ERROR || n == SSH_EOF) {
    close();
    return;
  }
  ssh_more_ = ssh_more_ || n == static_cast<int>(sizeof buf);
  if (n > 0) {
    fresh_ = static_cast<size_t>(n);
    last_data_ = now;
    for (int i = 0; i < n; ++i) data_byte(buf[i]);
    if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
  } else if (ssh_channel_is_eof(ssh_channel_) || ssh_channel_is_closed(ssh_channel_) ||
             !ssh_is_connected(ssh_)) {
    close();
    return;
  }
  ssh_flush();
  ssh_count_wire();
}

// Hands the queued bytes to the channel (libssh sends what the socket
// takes and keeps the rest until it is writable).  A write also reads
// what has come on the socket into libssh's buffers, where poll does not
// see it: the next turn reads the channel whatever poll says.
void Line::ssh_flush() {
  if (ssh_stage_ != SshStage::kOpen) return;
  if (out_pos_ < out_.size()) ssh_more_ = true;
  while (out_pos_ < out_.size()) {
    const int n = ssh_channel_write(ssh_channel_, out_.data() + out_pos_,
                                    static_cast<uint32_t>(out_.size() - out_pos_));
    if (n == SSH_ERROR) {
      out_.clear();  // the connection is gone: the next read ends the line
      out_pos_ = 0;
      return;
    }
    if (n <= 0) return;  // the channel's window is full
    out_pos_ += static_cast<size_t>(n);
  }
  out_.clear();
  out_pos_ = 0;
}

// Adds what the connection received and sent since the last count, as
// the kernel counts it (the SSH packets' payload of TCP, framing included).
void Line::ssh_count_wire() {
  if (fd_ < 0) return;
  tcp_info ti{};
  socklen_t len = sizeof ti;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return;
  if (ti.tcpi_bytes_received > ssh_wire_in_) {
    bytes_in_ += ti.tcpi_bytes_received - ssh_wire_in_;
    ssh_wire_in_ = ti.tcpi_bytes_received;
  }
  if (ti.tcpi_bytes_acked > ssh_wire_out_) {
    bytes_out_ += ti.tcpi_bytes_acked - ssh_wire_out_;
    ssh_wire_out_ = ti.tcpi_bytes_acked;
  }
}

// ---- Line: the WebSocket -------------------------------------------------------

void Line::ws_send(unsigned char opcode, std::string_view payload) {
  const size_t n = payload.size();
  std::string f;
  f.reserve(n + 14);
  f.push_back(static_cast<char>(0x80 | opcode));  // FIN: one frame a message
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));  // masked, as a client's frames must be
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 255));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> shift) & 255));
  }
  const uint32_t m = ws_random()();
  const char mask[4] = {static_cast<char>(m >> 24), static_cast<char>(m >> 16),
                        static_cast<char>(m >> 8), static_cast<char>(m)};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  out_.append(f);
  if (connected_) flush();
}

// The host's answer to the upgrade is complete: true when it took it.
bool Line::ws_head_done() {
  if (!ws_head_.starts_with("HTTP/1.1 101")) return false;
  const std::string head = lower(ws_head_);
  const std::string name = "\r\nsec-websocket-accept:";
  size_t at = head.find(name);
  if (at == std::string::npos) return false;
  at += name.size();
  size_t end = ws_head_.find("\r\n", at);
  std::string value = ws_head_.substr(at, end - at);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value == ws_accept_;
}

// One byte of a frame header; false when the frame is not allowed.
bool Line::ws_header_byte(unsigned char c) {
  ws_hdr_.push_back(static_cast<char>(c));
  if (ws_hdr_.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(ws_hdr_[0]);
  const auto b1 = static_cast<unsigned char>(ws_hdr_[1]);
  if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return false;  // no extensions; a server never masks
  const unsigned len7 = b1 & 0x7f;
  const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
  if (ws_hdr_.size() < need) return true;
  uint64_t len = len7;
  if (len7 >= 126) {
    len = 0;
    for (size_t i = 2; i < need; ++i) len = (len << 8) | static_cast<unsigned char>(ws_hdr_[i]);
  }
  ws_op_ = b0 & 0x0f;
  ws_fin_ = (b0 & 0x80) != 0;
  ws_hdr_.clear();
  if (ws_op_ >= 0x8) {
    if (!ws_fin_ || len > kWsControlMax) return false;
    if (ws_op_ != kWsClose && ws_op_ != kWsPing && ws_op_ != kWsPong) return false;
    ws_control_.clear();
  } else if (ws_op_ == kWsContinuation) {
    if (!ws_in_message_) return false;
  } else if (ws_op_ == kWsText || ws_op_ == kWsBinary) {
    if (ws_in_message_) return false;
    ws_in_message_ = true;
    ws_message_ = 0;
  } else {
    return false;
  }
  if (ws_op_ < 0x8) {
    if (len > kWsMessageMax - ws_message_) return false;
    ws_message_ += len;
  }
  ws_left_ = len;
  ws_in_payload_ = true;
  if (len == 0) ws_frame_done();
  return true;
}

void Line::ws_frame_done() {
  ws_in_payload_ = false;
  if (ws_op_ < 0x8) {
    if (ws_fin_) ws_in_message_ = false;
    return;
  }
  if (ws_op_ == kWsPing) {
    ws_send(kWsPong, ws_control_);
  } else if (ws_op_ == kWsClose) {
    // The host closes: echo its code, send what is waiting, and end.
    ws_send(kWsClose, std::string_view(ws_control_).substr(0, 2));
    flush();
    close();
  }
}

void Line::ws_take(const char *buf, size_t n) {
  size_t i = 0;
  if (!ws_open_) {
    while (i < n) {
      ws_head_.push_back(buf[i++]);
      if (ws_head_.ends_with("\r\n\r\n")) break;
      if (ws_head_.size() >= kWsHeadMax) {
        close();  // no answer to an upgrade is this long
        return;
      }
    }
    if (!ws_head_.ends_with("\r\n\r\n")) return;
    if (!ws_head_done()) {
      // Refused: what the host said is the line's text, and the line ends.
      for (char c : ws_head_) data_byte(c);
      close();
      return;
    }
    ws_open_ = true;
    ws_head_.clear();
    if (!ws_queued_.empty()) {
      std::string queued;
      queued.swap(ws_queued_);
      ws_send(kWsBinary, queued);
    }
  }
  while (i < n && fd_ >= 0) {
    if (!ws_in_payload_) {
      if (!ws_header_byte(static_cast<unsigned char>(buf[i++]))) {
        close();
        return;
      }
      continue;
    }
    const size_t k = static_cast<size_t>(std::min<uint64_t>(ws_left_, n - i));
    if (ws_op_ >= 0x8)
      ws_control_.append(buf + i, k);
    else
      for (size_t j = 0; j < k; ++j) data_byte(buf[i + j]);
    i += k;
    ws_left_ -= k;
    if (ws_left_ == 0) ws_frame_done();
  }
  if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
}

void Line::flood(uint64_t n) {
  flood_left_ += n;
  if (connected_) flush();
}

void Line::open_subnegotiation() {
  const unsigned char sb[] = {kIac, kSb, kOptTtype};
  send(std::string_view(reinterpret_cast<const char *>(sb), sizeof sb));
}

void Line::flush() {
  while (fd_ >= 0 && output_waiting()) {
    const char *p;
    size_t len;
    bool from_out = out_pos_ < out_.size();
    if (from_out) {
      p = out_.data() + out_pos_;
      len = out_.size() - out_pos_;
    } else {
      const std::string &j = junk();
      p = j.data() + flood_pos_;
      len = static_cast<size_t>(std::min<uint64_t>(flood_left_, j.size() - flood_pos_));
    }
    ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // The host has closed the line: what it said last is still to be
      // read (a refusal says why), and the line ends when that is done.
      out_.clear();
      out_pos_ = 0;
      flood_left_ = 0;
      return;
    }
    bytes_out_ += static_cast<uint64_t>(n);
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
    if (static_cast<size_t>(n) < len) return;  // the socket is full
  }
}

void Line::answer_option(unsigned char verb, unsigned char option) {
  if (!terminal_) return;
  auto reply = [this](unsigned char v, unsigned char o) {
    const char b[] = {static_cast<char>(kIac), static_cast<char>(v), static_cast<char>(o)};
    send(std::string_view(b, sizeof b));
  };
  if (verb == kWill) {
    bool take = option == kOptEcho || option == kOptSga || option == kOptBinary;
    reply(take ? kDo : kDont, option);
  } else if (verb == kDo) {
    if (option == kOptNaws) {
      reply(kWill, kOptNaws);
      const unsigned char size[] = {kIac, kSb, kOptNaws, 0, 80, 0, 24, kIac, kSe};
      send(std::string_view(reinterpret_cast<const char *>(size), sizeof size));
    } else {
      bool take = option == kOptSga || option == kOptBinary || option == kOptTtype;
      reply(take ? kWill : kWont, option);
    }
  }
}

void Line::answer_subnegotiation() {
  constexpr char kSend = 1, kIs = 0;
  if (!terminal_ || sb_.size() < 2 || static_cast<unsigned char>(sb_[0]) != kOptTtype ||
      sb_[1] != kSend)
    return;
  // The same name every time: the host asks until a name repeats.
  const char head[] = {static_cast<char>(kIac), static_cast<char>(kSb),
                       static_cast<char>(kOptTtype), kIs};
  const char tail[] = {static_cast<char>(kIac), static_cast<char>(kSe)};
  send(std::string(head, sizeof head) + "XTERM" + std::string(tail, sizeof tail));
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

void Line::take(const char *buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(buf[i]);
    switch (telnet_) {
      case 0:
        if (c == kIac)
          telnet_ = 1;
        else
          data_byte(static_cast<char>(c));
        break;
      case 1:
        if (c == kIac) {
          data_byte(static_cast<char>(c));
          telnet_ = 0;
        } else if (c == kSb) {
          telnet_ = 3;
          sb_.clear();
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          telnet_ = 2;
        } else {
          telnet_ = 0;
        }
        break;
      case 2:
        answer_option(verb_, c);
        telnet_ = 0;
        break;
      case 3:
        if (c == kIac)
          telnet_ = 4;
        else if (sb_.size() < 64)
          sb_.push_back(static_cast<char>(c));
        break;
      default:
        if (c == kSe) {
          answer_subnegotiation();
          telnet_ = 0;
        } else {
          telnet_ = 3;
        }
        break;
    }
  }
  if (text_.size() > kTextMax) text_.erase(0, text_.size() - kTextKeep);
}

// ---- The callers' loop -------------------------------------------------------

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
