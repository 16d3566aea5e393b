// telnet_client.h -- a telnet caller for the end-to-end tests.
//
// TelnetClient connects to a host on 127.0.0.1, answers its negotiation
// the way a terminal does (window size, a terminal type of the test's
// choosing), and paints everything the host sends on a libvterm Screen:
// an xterm-like UTF-8 one, or a CP437 one that plays ANSI music.
//
// It answers the host's terminal probe as its screen would: a cursor-
// position question (ESC [ 6 n) with where the screen's cursor is once
// everything before the question is painted, the identification question
// (ESC [ 0 c) with the options' identification, if any.  The options can
// make it a silent client, one whose answers are garbled, or one whose
// answers are held back until the test lets them go (late answers).
//
// Nothing runs by itself: wait_for() reads from the socket until a
// condition on the screen holds or a time limit passes (caller.h).
#ifndef PILO_TESTS_E2E_TELNET_CLIENT_H
#define PILO_TESTS_E2E_TELNET_CLIENT_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libtelnet.h>

#include "platform/testhost/screen.h"
#include "tests/e2e/caller.h"

namespace pilo::e2e {

struct ClientOptions {
  std::string terminal_type = "XTERM";  // answered to TTYPE; "" = refuse TTYPE
  bool utf8 = true;                     // an xterm-like UTF-8 screen, else CP437 with music
  int cols = 80, rows = 24;             // the screen's size, answered to NAWS
  bool naws = true;                     // agree to NAWS (else refuse it)
  int naws_cols = -1, naws_rows = -1;   // what NAWS reports, when not the screen's size
  bool cursor_reports = true;           // answer ESC [ 6 n from the screen's cursor
  std::string identification;           // the answer to ESC [ 0 c; "" = none
  bool mute = false;                    // answer no telnet negotiation at all
  bool hold_answers = false;            // keep probe answers until release_answers()
  std::string source = "127.0.0.1";     // the caller's own address (any of 127.0.0.0/8)
  // Each probe answer goes through this before it is sent, when set.
  std::function<std::string(const std::string &)> garble;
};

// The three kinds of terminal the tests call with.
// xterm-like: TTYPE XTERM, NAWS 80x24, a UTF-8 screen, no identification.
ClientOptions xterm_like();
// CTerm-like: TTYPE SYNCTERM, NAWS 80x24, a CP437 screen with music, and
// CTerm's identification ESC [ = 67;84;101;114;109;1;316 c.
ClientOptions cterm_like();
// Silent: no telnet answer at all, no probe answer (a UTF-8 screen).
ClientOptions silent();

class TelnetClient : public Caller {
 public:
  explicit TelnetClient(int port, ClientOptions opts = {});
  ~TelnetClient();
  TelnetClient(const TelnetClient &) = delete;
  TelnetClient &operator=(const TelnetClient &) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends the caller's bytes (0xFF doubled, as telnet wants).
  void type(std::string_view keys) override;
  // Sends bytes as they are, telnet commands and all.
  void send_raw(std::string_view bytes);

  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  // Asks DO TIMING-MARK and waits (up to timeout) for the host's answer,
  // which it gives once it has read everything sent before the question
  // (the host refuses the option: WONT TIMING-MARK is its answer).  What
  // is sent after this returns true reaches the host in a later read.
  bool timing_mark(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Two timing marks (caller.h).
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  // Waits until the host has closed the connection.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads whatever has arrived, without waiting.
  void poll_once(int ms = 0);
  // Sends the probe answers held back (hold_answers).
  void release_answers();
  // How many probe questions have been seen.
  int questions() const { return questions_; }

  test::Screen &screen() override { return *screen_; }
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
  void answer(const std::string &query);
  void count_marks(std::string_view bytes);

  // Where count_marks stands in the telnet commands of the wire.
  enum class Scan { kData, kIac, kAnswer, kOption, kSub, kSubIac };

  ClientOptions opts_;
  std::vector<telnet_telopt_t> telopts_;
  int fd_ = -1;
  telnet_t *telnet_ = nullptr;
  std::unique_ptr<test::Screen> screen_;
  std::string wire_, data_;
  std::string query_;         // an escape sequence being read, ESC first
  std::string held_;          // probe answers held back
  int questions_ = 0;
  int marks_ = 0;             // the host's answers to DO TIMING-MARK
  Scan scan_ = Scan::kData;
  bool in_recv_ = false;      // inside telnet_recv: what libtelnet sends is an answer
  bool host_echoes_ = false;
  bool closed_ = false;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_TELNET_CLIENT_H
