// telnet_client.h -- a telnet caller for the end-to-end tests.
//
// TelnetClient connects to a host on 127.0.0.1, answers its negotiation
// the way a terminal does (window size, a terminal type of the test's
// choosing), and paints everything the host sends on a libvterm Screen.
// When the terminal type is one the host sends UTF-8 to, the client
// decodes UTF-8 back to the CP437 bytes the Screen takes.
//
// Nothing runs by itself: wait_for() reads from the socket until a
// condition on the screen holds or a time limit passes.
#ifndef PILO_TESTS_E2E_TELNET_CLIENT_H
#define PILO_TESTS_E2E_TELNET_CLIENT_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/testhost/screen.h"

struct telnet_t;
union telnet_event_t;

namespace pilo::e2e {

struct ClientOptions {
  std::string terminal_type = "XTERM";  // answered to TTYPE; "" = refuse TTYPE
  bool utf8 = true;                     // decode what arrives as UTF-8
  int cols = 80, rows = 24;             // answered to NAWS
};

class TelnetClient {
 public:
  explicit TelnetClient(int port, ClientOptions opts = {});
  ~TelnetClient();
  TelnetClient(const TelnetClient &) = delete;
  TelnetClient &operator=(const TelnetClient &) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends the caller's bytes (0xFF doubled, as telnet wants).
  void type(std::string_view keys);
  // Sends a line ended as the client's Enter key sends it.
  void line(std::string_view text, std::string_view end = "\r\n");
  // Sends bytes as they are, telnet commands and all.
  void send_raw(std::string_view bytes);

  // Reads for up to timeout, until cond() holds; true if it did.
  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the screen contains the text.
  bool wait_text(std::string_view utf8, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the host has closed the connection.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads whatever has arrived, without waiting.
  void poll_once(int ms = 0);

  test::Screen &screen() { return *screen_; }
  // Every byte received, as on the wire (telnet commands included) and as
  // data (after telnet; before the UTF-8 decoding).
  const std::string &wire() const { return wire_; }
  const std::string &data() const { return data_; }
  // Has the host said WILL ECHO (and not WONT since)?
  bool host_echoes() const { return host_echoes_; }
  bool closed() const { return closed_; }
  void close();

 private:
  static void on_event(telnet_t *t, telnet_event_t *ev, void *self);
  void event(telnet_event_t *ev);
  void paint(std::string_view bytes);

  ClientOptions opts_;
  int fd_ = -1;
  telnet_t *telnet_ = nullptr;
  std::unique_ptr<test::Screen> screen_;
  std::string wire_, data_;
  std::string utf8_partial_;
  bool host_echoes_ = false;
  bool closed_ = false;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_TELNET_CLIENT_H
