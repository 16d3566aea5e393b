// raw_terminal.h -- a terminal of the operator's (or of the BBS that runs
// a door) in raw mode while a command relays a caller's screen.
//
// In raw mode nothing typed is echoed over the screen being shown, and
// Ctrl-C comes as a byte.  The terminal's own settings come back with
// restore(), or at the end of the object's life.  On anything that is no
// terminal (a pipe, a file) nothing is changed and tty() is false.
#ifndef PILO_PLATFORM_SERVER_OPS_RAW_TERMINAL_H
#define PILO_PLATFORM_SERVER_OPS_RAW_TERMINAL_H

#include <termios.h>
#include <unistd.h>

namespace pilo::server {

class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    tty_ = ::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0;
    if (!tty_) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  RawTerminal(const RawTerminal &) = delete;
  RawTerminal &operator=(const RawTerminal &) = delete;
  ~RawTerminal() { restore(); }

  bool tty() const { return tty_; }
  // The terminal's own settings again.
  void restore() {
    if (tty_) ::tcsetattr(fd_, TCSANOW, &saved_);
    tty_ = false;
  }

 private:
  int fd_;
  bool tty_ = false;
  termios saved_{};
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_OPS_RAW_TERMINAL_H
