// door_command.cc -- the door process: drop file, hello, relay.
#include "platform/server/ops/door_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/net/door_transport.h"
#include "platform/net/telnet_codec.h"
#include "platform/server/ways/door_server.h"
#include "platform/server/ops/drop_file.h"
#include "platform/server/ops/raw_terminal.h"

namespace pilo::server {

namespace {

constexpr int kExitBadDrop = 1;
constexpr int kExitNotRunning = 2;
constexpr int kExitNotWatched = 2;  // the host took no watch: NAME is not on, or the call is full

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool write_text(int fd, const std::string &s) { return write_all(fd, s.data(), s.size()); }

// The drop file's text, at most kMaxDropFile bytes (one more tells it is
// too long); false when it cannot be read.
bool read_drop(const std::string &path, std::string *text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  while (text->size() <= kMaxDropFile) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

int connect_host(const std::filesystem::path &sock) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string p = sock.string();
  if (p.size() >= sizeof sa.sun_path) return -1;
  std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Relays until either side closes.  On a telnet call (the socket a BBS
// passes for one) the caller's side speaks telnet: its commands and
// negotiations are taken out of what goes to the host (and answered), its
// line ends made one CR, and 0xFF in the host's bytes doubled.
void relay(int in_fd, int out_fd, int host, bool telnet) {
  char buf[4096];
  net::TelnetCodec codec;
  pollfd fds[2] = {{in_fd, POLLIN, 0}, {host, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(host, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::string_view got(buf, static_cast<size_t>(n));
      if (telnet) {
        codec.send(got);
        std::string wire = codec.take_wire();
        if (!write_all(out_fd, wire.data(), wire.size())) return;
      } else if (!write_all(out_fd, got.data(), got.size())) {
        return;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(in_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::string_view got(buf, static_cast<size_t>(n));
      if (telnet) {
        net::TelnetInput in = codec.feed(got);
        std::string answers = codec.take_wire();
        if (!write_all(out_fd, answers.data(), answers.size())) return;
        if (in.broken || !write_all(host, in.data.data(), in.data.size())) return;
      } else if (!write_all(host, got.data(), got.size())) {
        return;
      }
    }
  }
}

volatile std::sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

constexpr char kCtrlC = 0x03;
constexpr char kEsc = 0x1B;

// Attributes reset, the screen cleared, the cursor home: what the
// operator's terminal is left with once a watch has painted on it.
constexpr const char *kCleanScreen = "\x1b[0m\x1b[2J\x1b[H";

// How a watch ended.
enum class WatchEnd {
  kLeft,     // the operator typed Ctrl-C (or the command was told to stop)
  kEnded,    // the host let the watch go: the caller left, the host stopped
  kRefused,  // the host answered with a line of text and closed: no picture came
};

// Shows what the host sends until it closes, or the operator types
// Ctrl-C (read as a byte in raw mode, or as SIGINT when the input is no
// terminal).  A watch the host takes begins with the caller's screen
// repainted, which begins with an escape; the host's answer when it does
// not take one ("NAME is not on just now.") is plain text, shown as it
// comes.
WatchEnd show_watch(int host) {
  char buf[4096];
  bool picture = false;  // the host's first byte was an escape
  bool any = false;      // the host has sent a byte
  pollfd fds[2] = {{0, POLLIN, 0}, {host, POLLIN, 0}};
  for (;;) {
    if (g_interrupted) return WatchEnd::kLeft;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return WatchEnd::kEnded;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(host, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return picture ? WatchEnd::kEnded : WatchEnd::kRefused;
      if (!any) picture = buf[0] == kEsc;
      any = true;
      if (!write_all(1, buf, static_cast<size_t>(n))) return WatchEnd::kEnded;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[0].fd = -1;  // no more input: watch on, until Ctrl-C or the end
        continue;
      }
      if (std::memchr(buf, kCtrlC, static_cast<size_t>(n)) != nullptr) return WatchEnd::kLeft;
    }
  }
}

}  // namespace

int run_watch(const std::string &userid, const std::filesystem::path &data, bool utf8) {
  const std::string line = net::watch_hello_line(userid, utf8);
  if (line.empty()) {
    std::fprintf(stderr, "pilohost watch: \"%s\" is no user-id\n", userid.c_str());
    return kExitBadDrop;
  }
  int host = connect_host(data / kDoorSocket);
  if (host < 0) {
    std::fprintf(stderr, "pilohost watch: no host on %s\n", (data / kDoorSocket).c_str());
    return kExitNotRunning;
  }
  // Whom, and the way out, until the caller's screen paints over it.
  write_text(1, "Watching " + userid + ".  Ctrl-C leaves.\r\n");
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // The operator's terminal in raw mode: nothing typed is echoed over the
  // caller's screen, and Ctrl-C comes as a byte.
  RawTerminal terminal(0);
  const WatchEnd end = write_text(host, line) ? show_watch(host) : WatchEnd::kRefused;
  ::close(host);
  terminal.restore();
  // The host's answer stays on the screen; a picture does not.
  if (end == WatchEnd::kRefused) return kExitNotWatched;
  write_text(1, kCleanScreen);
  return 0;
}

int run_door(const std::string &drop_path, const std::filesystem::path &data) {
  std::string text;
  if (!read_drop(drop_path, &text)) {
    std::fprintf(stderr, "pilohost door: cannot read %s: %s\n", drop_path.c_str(),
                 std::strerror(errno));
    return kExitBadDrop;
  }
  DropParse parsed = parse_drop_file(text);
  if (!parsed.ok()) {
    std::fprintf(stderr, "pilohost door: %s: %s\n", drop_path.c_str(), parsed.problem.c_str());
    return kExitBadDrop;
  }
  const DropFile &drop = parsed.file;
  // The caller: on the socket DOOR32.SYS passes for a telnet call, else on
  // standard input and output.
  int in_fd = 0, out_fd = 1;
  const bool telnet = drop.door32 && drop.comm_type == 2 && drop.handle >= 0;
  if (telnet) in_fd = out_fd = drop.handle;
  if (drop.seconds_left <= 0) {
    write_text(out_fd, "\r\nYou have no time left for Pilo today.\r\n");
    return kExitBadDrop;
  }
  net::DoorHello hello;
  hello.alias = drop.alias;
  hello.ansi = drop.ansi;
  hello.seconds_left = std::min(drop.seconds_left, net::kMaxHelloSeconds);
  winsize ws{};
  if (::isatty(out_fd) && ::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    hello.cols = ws.ws_col;
    hello.rows = ws.ws_row;
  } else if (drop.rows > 0) {
    hello.cols = 80;
    hello.rows = drop.rows;
  }
  std::string line = net::door_hello_line(hello);
  if (line.empty()) {
    std::fprintf(stderr, "pilohost door: %s: the alias cannot be sent\n", drop_path.c_str());
    return kExitBadDrop;
  }
  int host = connect_host(data / kDoorSocket);
  if (host < 0) {
    write_text(out_fd, kNotRunning);
    std::fprintf(stderr, "pilohost door: no host on %s\n", (data / kDoorSocket).c_str());
    return kExitNotRunning;
  }
  // A terminal the BBS gives is put in raw mode for the call: every key
  // goes to the host as typed, and the host echoes.
  RawTerminal terminal(in_fd);
  if (write_text(host, line)) relay(in_fd, out_fd, host, telnet);
  ::close(host);
  return 0;
}

}  // namespace pilo::server
