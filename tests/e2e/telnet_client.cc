// telnet_client.cc -- the tests' telnet caller on libtelnet.
#include "tests/e2e/telnet_client.h"

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/host/cp437.h"

namespace pilo::e2e {
namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     // the host echoes
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},      // no go-aheads either way
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   // binary both ways
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},   // we report our window size
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},  // and our terminal type
    {-1, 0, 0},                                       // end
};

const telnet_telopt_t kOptionsNoTtype[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetClient::TelnetClient(int port, ClientOptions opts)
    : opts_(std::move(opts)), screen_(std::make_unique<test::Screen>(opts_.rows, opts_.cols)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  telnet_ = telnet_init(opts_.terminal_type.empty() ? kOptionsNoTtype : kOptions,
                        &TelnetClient::on_event, 0, this);
}

TelnetClient::~TelnetClient() {
  close();
  if (telnet_) telnet_free(telnet_);
}

void TelnetClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TelnetClient::send_raw(std::string_view bytes) {
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void TelnetClient::type(std::string_view keys) {
  if (telnet_ && !keys.empty()) telnet_send(telnet_, keys.data(), keys.size());
}

void TelnetClient::line(std::string_view text, std::string_view end) {
  type(std::string(text) + std::string(end));
}

void TelnetClient::on_event(telnet_t *, telnet_event_t *ev, void *self) {
  static_cast<TelnetClient *>(self)->event(ev);
}

void TelnetClient::event(telnet_event_t *ev) {
  switch (ev->type) {
    case TELNET_EV_SEND:
      send_raw(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_DATA:
      data_.append(ev->data.buffer, ev->data.size);
      paint(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) host_echoes_ = true;
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) host_echoes_ = false;
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
        unsigned char size[4] = {
            static_cast<unsigned char>(opts_.cols >> 8), static_cast<unsigned char>(opts_.cols),
            static_cast<unsigned char>(opts_.rows >> 8), static_cast<unsigned char>(opts_.rows)};
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, reinterpret_cast<char *>(size), 4);
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, opts_.terminal_type.c_str());
      break;
    default:
      break;
  }
}

void TelnetClient::paint(std::string_view bytes) {
  if (!opts_.utf8) {
    screen_->feed(bytes);
    return;
  }
  // UTF-8 back to CP437, for the Screen (which paints CP437).
  std::string cp;
  std::string in = utf8_partial_ + std::string(bytes);
  utf8_partial_.clear();
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > in.size()) {
      utf8_partial_ = in.substr(i);
      break;
    }
    uint32_t cpnt = c;
    if (len > 1) {
      cpnt = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cpnt = (cpnt << 6) | (in[i + k] & 0x3F);
    }
    int b = cpnt < 0x80 ? static_cast<int>(cpnt) : pilo::cp437_from_unicode(cpnt);
    cp.push_back(static_cast<char>(b < 0 ? '?' : b));
    i += len;
  }
  screen_->feed(cp);
}

void TelnetClient::poll_once(int ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return;
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    close();
    return;
  }
  wire_.append(buf, static_cast<size_t>(n));
  telnet_recv(telnet_, buf, static_cast<size_t>(n));
}

bool TelnetClient::wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end || closed_) return cond();
    poll_once(20);
  }
}

bool TelnetClient::wait_text(std::string_view utf8, std::chrono::milliseconds timeout) {
  return wait_for([&] { return screen_->contains(utf8); }, timeout);
}

bool TelnetClient::wait_closed(std::chrono::milliseconds timeout) {
  return wait_for([&] { return closed_; }, timeout);
}

}  // namespace pilo::e2e
