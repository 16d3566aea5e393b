// line.h -- the line and connection layer of the load benchmarks: a
// caller's line to the host, from a chosen loopback address, without
// blocking, over telnet, the web page's WebSocket or SSH (each way's own
// client in telnet.h, websocket.h and ssh.h); and the loop that drives
// many callers' lines on one thread with poll().
//
// Threads: a caller, and its Line, belong to the thread whose
// run_callers() drives it.  Several threads may each drive their own.
#ifndef PILO_BENCH_BOTS_LINE_H
#define PILO_BENCH_BOTS_LINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bench/bots/address.h"
#include "bench/bots/clock.h"
#include "bench/bots/ssh.h"
#include "bench/bots/telnet.h"
#include "bench/bots/websocket.h"

namespace pilo::bench {

// A line to the host.  It keeps the last few KiB of the host's text for
// the prompts, and counts the bytes both ways.
//
// A telnet line (open()) takes the telnet commands out of what arrives
// (TelnetReader).  A line that is a terminal answers the host as a
// terminal of 80x24 does: it takes the host's options, tells its window
// size and terminal type and reports the cursor where the host's probe
// asks (as a UTF-8 terminal would), so the probe ends at once; a line
// that is no terminal answers nothing, and the probe waits out its 2
// seconds.
//
// A WebSocket line (open_websocket()) is the web page's terminal instead
// (WsClient): it asks the host's /ws for an upgrade as the page at
// http://127.0.0.1:PORT/ would, with a window of 80x24 in the query, and
// once the host has accepted it sends every send() as one binary message
// and takes the payload of the host's messages as the host's bytes (the
// host does not probe a web caller).
//
// An SSH line (open_ssh()) is a caller's ssh client (SshClient), with its
// password in the SSH login and a pty of xterm 80x24; it answers the
// host's cursor question as a terminal line does (the host still tests
// for UTF-8 once the pty-req has told it the rest).  Its bytes_in() and
// bytes_out() are what went over the TCP connection (the kernel's count,
// TCP_INFO): key exchange, encryption and MACs included.  An SSH line
// opened with open_ssh_methods() goes only as far as the host's offer of
// login methods (ssh_methods()), and then stays open, asking nothing
// more, until the host says anything further or closes it.
//
// flood() and open_subnegotiation() are for telnet lines only.
class Line {
 public:
  Line() = default;
  ~Line() { close(); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  // Starts a connect from the address from to to:port (host byte order;
  // from 0: the kernel chooses).  Returns false when no socket could be
  // made or the connect failed at once (the line is then ended()).
  bool open(uint32_t from, uint32_t to, int port, bool terminal, Clock::time_point now);
  // Starts a WebSocket line from from to the web port of to.
  // path is the request's target: the terminal's, or a watcher's
  // (/watch/USERID); recv_buffer, when not 0, the socket's receive buffer.
  bool open_websocket(uint32_t from, uint32_t to, int web_port, Clock::time_point now,
                      std::string_view path = "/ws?cols=80&rows=24", int recv_buffer = 0);
  // Takes nothing more off the socket, ever (a watcher that stops
  // reading): the line stays open and the kernel's buffers fill.
  void stall() { stalled_ = true; }
  // Starts an SSH line from from to the SSH port of to, logging in as
  // user with password.
  bool open_ssh(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                const std::string &password, Clock::time_point now);
  // Starts an SSH line that learns which login methods the host offers
  // user, and stops there.
  bool open_ssh_methods(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                        Clock::time_point now);
  // The methods the host offered (libssh's SSH_AUTH_METHOD_* bits); 0
  // until it has answered.
  int ssh_methods() const { return ssh_.methods(); }
  void close();

  bool is_open() const { return fd_ >= 0 || ssh_.active(); }
  bool connected() const { return connected_ || ssh_.connected(); }
  // The TCP connect went through (an SSH line is connected() only once
  // its key exchange is done).
  bool tcp_up() const { return connected() || ssh_.tcp_up(); }
  // The line was open and is closed now: the host (or the connect) ended
  // it, or close() did.  open() starts afresh.
  bool ended() const { return ended_; }
  int fd() const { return ssh_.active() ? ssh_.fd() : fd_; }
  // What poll() should wait for.
  short events() const;
  // The line may hold the host's bytes already taken off the socket (an
  // SSH line's libssh buffers): service() reads it whatever poll() says,
  // and the loop should not wait.
  bool holds_input() const { return ssh_.holds_input(); }

  // Takes what poll() reported at now: the connect's end, at most one
  // read, and as much waiting output as the socket takes.  The line ends
  // when the host closes it or it fails.
  void service(short revents, Clock::time_point now);

  // Queues bytes as they are (no telnet escaping: the benchmarks send text).
  void send(std::string_view bytes);
  // Queues n bytes of junk text, lines of letters ending in CR LF.
  void flood(uint64_t n);
  // Queues the opening of a telnet subnegotiation (IAC SB TTYPE) that
  // never ends: flood() then feeds it.
  void open_subnegotiation() { send(TelnetReader::open_subnegotiation()); }
  bool output_waiting() const { return out_pos_ < out_.size() || flood_left_ > 0; }

  // The host's text since clear_text(), telnet taken out (the last 4 to
  // 8 KiB of it).
  const std::string &text() const { return text_; }
  bool has(std::string_view s) const { return text_.find(s) != std::string::npos; }
  // s ends in the text the last service() read (a cheap has() for a
  // caller that looks on every turn).
  bool arrived(std::string_view s) const;
  bool ends_with(std::string_view s) const { return text_.ends_with(s); }
  // Forgets the text up to the end of the first s in it, and keeps what
  // came after (a prompt and what followed it in the same read); false,
  // with the text as it was, when s is not in it.
  bool take_through(std::string_view s);
  void clear_text() { text_.clear(); }
  // The last line of the text that holds something (CR, LF and escapes
  // taken out, at most 120 characters): what the host said last.
  std::string last_words() const;

  // The bytes the last service() read (0: none), as they came over the
  // wire (telnet commands and WebSocket framing included); on an SSH line
  // the channel's data (its wire bytes are counted in bytes_in()).
  size_t fresh() const { return fresh_; }
  // The host's text in what the last service() read, telnet or framing
  // taken out (at most one read's worth).
  const std::string &fresh_text() const { return fresh_text_; }
  // A WebSocket line whose upgrade the host has accepted.
  bool upgraded() const { return ws_.upgraded(); }

  Clock::time_point opened_at() const { return opened_at_; }
  Clock::time_point last_data() const { return last_data_; }  // the last byte arrived
  // Bytes received and sent over every call of this line so far.
  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  void reset(bool terminal, Clock::time_point now);
  bool connect_from(uint32_t from, uint32_t to, int port);
  void finish_connect();
  bool ssh_open(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                const std::string &password, bool methods_only, Clock::time_point now);
  long read_socket(char *buf, size_t size);
  void take_telnet(const char *buf, size_t n);
  void take_websocket(const char *buf, size_t n);
  void take_text(std::string_view text);
  void data_byte(char c);
  void keep_recent();
  void flush();
  std::string_view junk_due() const;
  long write_socket(std::string_view bytes);

  int fd_ = -1;               // the socket of a telnet or WebSocket line
  bool terminal_ = false;     // answer the host as a terminal
  bool connected_ = false;    // the socket's connect is through
  bool ended_ = false;
  size_t fresh_ = 0;          // bytes the last service() read
  std::string fresh_text_;    // the text in them
  std::string text_;          // recent text, telnet taken out
  std::string out_;           // bytes to send
  size_t out_pos_ = 0;        // the first of them not yet sent
  uint64_t flood_left_ = 0;   // junk bytes still to send
  size_t flood_pos_ = 0;      // where in the junk pattern
  int esc_ = 0;               // how much of ESC [ 6 n has been seen
  int reports_ = 0;           // cursor reports sent
  bool stalled_ = false;      // stall(): nothing more is read
  int recv_buffer_ = 0;       // SO_RCVBUF to set at connect; 0: the system's
  bool websocket_ = false;    // a WebSocket line
  TelnetReader telnet_;       // a telnet line's reader
  WsClient ws_;               // a WebSocket line's client
  std::string payload_;       // the text of the WebSocket messages of one read
  SshClient ssh_;             // an SSH line's client, which owns its socket
  Clock::time_point opened_at_{};
  Clock::time_point last_data_{};
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
};

// One caller of a benchmark: its line and what it does on it.
class Caller {
 public:
  virtual ~Caller() = default;
  // Called on every turn of the loop (at least every few milliseconds),
  // after the line has taken what arrived.
  virtual void step(Clock::time_point now) = 0;

  Line line;
};

// Drives the callers on this thread: polls every open line, services it
// and steps every caller, turn after turn, while go_on(now) (called once a
// turn, before the callers step) returns true.
void run_callers(std::span<Caller *const> callers,
                 const std::function<bool(Clock::time_point)> &go_on);

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_LINE_H
