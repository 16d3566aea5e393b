// raw_client.h -- a caller on a plain byte stream, for the end-to-end
// tests of the ways in that carry no telnet: a BBS's RLogin connection,
// and the BBS side of a door's standard input and output.
//
// RawClient paints everything it reads on a libvterm Screen (CP437 by
// default, as BBS callers' terminals are) and answers the host's cursor-
// position question (ESC [ 6 n) from its screen, as a terminal does.
// An urgent byte (the RLogin host's window-size request) is read apart
// and counted.
#ifndef PILO_TESTS_E2E_RAW_CLIENT_H
#define PILO_TESTS_E2E_RAW_CLIENT_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/testhost/screen.h"
#include "tests/e2e/caller.h"

namespace pilo::e2e {

// A TCP connection to 127.0.0.1:port from the loopback address source;
// the descriptor, or -1.
int connect_from(const std::string &source, int port);

class RawClient : public Caller {
 public:
  // Takes the stream's descriptor (closed with the client).
  explicit RawClient(int fd, bool utf8 = false, int cols = 80, int rows = 24);
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  void type(std::string_view keys) override { send_raw(keys); }
  void send_raw(std::string_view bytes);
  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void poll_once(int ms);
  test::Screen &screen() override { return *screen_; }

  // Every byte received, as it came.
  const std::string &data() const { return data_; }
  // Bytes at the start of data() not to be painted (the RLogin
  // acknowledgement): painting begins after them.
  void skip(size_t n) { skip_ = n; }
  int urgent() const { return urgent_; }
  bool closed() const { return closed_; }
  // Called when an urgent byte has come.
  std::function<void()> on_urgent;

 private:
  void paint(std::string_view bytes);

  int fd_;
  std::unique_ptr<test::Screen> screen_;
  std::string data_;
  std::string query_;  // an escape sequence being read, ESC first
  size_t skip_ = 0;
  int urgent_ = 0;
  bool closed_ = false;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_RAW_CLIENT_H
