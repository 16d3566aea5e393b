// raw_client.cc -- a caller on a plain byte stream.
#include "tests/e2e/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pilo::e2e {

// Opens a loopback TCP connection and drives a caller over it, with no thread of its own. Bytes
// are read only inside poll_once, which wait_for repeats until its condition holds. What is read
// goes to data_ and, past skip_, on to paint, which may send an answer straight back. So a test
// that stops waiting also stops answering the host, and skip_ has to be set before the bytes it
// covers arrive.
int connect_from(const std::string &source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port stays 0, so the kernel picks one and only the source address is fixed.
  if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1)
    ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

RawClient::RawClient(int fd, bool utf8, int cols, int rows)
    : fd_(fd),
      screen_(std::make_unique<test::Screen>(
          rows, cols, utf8 ? test::ScreenBytes::kUtf8 : test::ScreenBytes::kCp437)) {}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send_raw(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL makes writing to a closed peer an error here, not a SIGPIPE that would end the
    // test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void RawClient::poll_once(int ms) {
  if (fd_ < 0 || closed_) return;
  pollfd p{fd_, POLLIN | POLLPRI, 0};
  if (::poll(&p, 1, ms) <= 0) return;
  if (p.revents & POLLPRI) {
    char c;
    if (::recv(fd_, &c, 1, MSG_OOB) == 1) {
      ++urgent_;
      if (on_urgent) on_urgent();
    }
  }
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  // Zero is the end of the stream; EAGAIN and EINTR leave it open for the next call.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closed_ = true;
    return;
  }
  if (n < 0) return;
  size_t before = data_.size();
  data_.append(buf, static_cast<size_t>(n));
  if (data_.size() <= skip_) return;
  // With skip_ 1, a first read of 10 bytes is painted from offset 1, the next from 10.
  paint(std::string_view(data_).substr(std::max(before, skip_)));
}

void RawClient::paint(std::string_view bytes) {
  paint_answering(*screen_, query_, bytes, [this](const std::string &question) {
    if (question != "\x1b[6n") return;  // a cursor report is all it answers
    auto [row, col] = screen_->cursor();
    send_raw("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R");
  });
}

bool RawClient::wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    // Once closed_ is set poll_once returns at once, so without this test the loop would spin
    // until the deadline.
    if (std::chrono::steady_clock::now() >= end || closed_) return cond();
    poll_once(20);
  }
}

bool RawClient::wait_closed(std::chrono::milliseconds timeout) {
  return wait_for([&] { return closed_; }, timeout);
}

}  // namespace pilo::e2e
