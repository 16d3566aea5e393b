// bots.h -- the machinery of the load benchmarks (loadbots, hostile): the
// real pilohost in a temporary folder, telnet, WebSocket or SSH lines to it
// from chosen loopback addresses, the normal caller that logs on and
// plays, the loop that drives many callers on one thread, and the figures
// (percentiles, /proc readings).
//
// Every line comes from an address of 127.0.0.0/8 that the benchmark
// chooses (Linux answers the whole net on lo), because the host counts
// calls that are not yet logged on per address: callers that are meant
// to look like different people must come from different addresses.
//
// Threads: a Host belongs to the thread that started it; a caller (and
// its Line) to the thread whose run_callers() drives it.  Nothing here is
// shared between threads.
#ifndef PILO_BENCH_BOTS_H
#define PILO_BENCH_BOTS_H

#include <libssh/libssh.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::bench {

using Clock = std::chrono::steady_clock;

// The password of every account the benchmarks make.
inline constexpr const char *kBotPassword = "loadbot-pw";

// Raises the soft limit on open files to the hard one: thousands of lines
// on the bench's side, and as many on the host's (it inherits the limit).
void raise_file_limit();

// 127.<net>.<i / 250>.<i % 250 + 1>, in host byte order: the i-th address
// of a loopback block, never a .0 or a .255.
uint32_t loopback_address(int net, int i);
std::string address_text(uint32_t address);

// Milliseconds between two times.
double ms_between(Clock::time_point from, Clock::time_point to);

// The command line of a benchmark: "--name value" options and "--name"
// switches, taken by name, and after a lone "--" options for the host
// (pilohost serve's, e.g. -- --hash-threads 4), which come after the
// benchmark's own and win over them.
class Args {
 public:
  Args(int argc, char **argv);
  // The value after --name, or def when it is not given.
  double number(const char *name, double def);
  bool flag(const char *name);
  // The benchmark's words that no call took, for a usage error; empty
  // when none.
  std::string unknown() const;
  const std::vector<std::string> &host_args() const { return host_; }

 private:
  std::vector<std::string> words_;  // the benchmark's own
  std::vector<bool> taken_;
  std::vector<std::string> host_;   // after "--"
};

// Values of one figure (latencies, login times), for percentiles.
class Samples {
 public:
  void add(double v) {
    v_.push_back(v);
    sorted_ = false;
  }
  void merge(const Samples &other);
  size_t size() const { return v_.size(); }
  // The value below which the fraction q of the samples lie (0 when there
  // are none); quantile(0.5) is the median.
  double quantile(double q);
  double max();
  // How many samples are above v.
  size_t above(double v) const;
  // "median 1.23, p99 4.56, max 7.89" (with the unit after each figure).
  std::string summary(const char *unit);

 private:
  void sort();
  std::vector<double> v_;
  bool sorted_ = true;
};

// What /proc says of a process.
struct ProcReading {
  double cpu_s = 0;        // user + system time of every thread so far
  double main_cpu_s = 0;   // of its first thread (pilohost's event loop)
  int threads = 0;         // threads now
  long rss_kib = 0;        // VmRSS
  long hwm_kib = 0;        // VmHWM, the peak VmRSS so far
};
ProcReading read_proc(pid_t pid);

// Settings of a host to start.
struct HostConfig {
  int accounts = 0;                // bot0 .. bot<accounts-1>, password kBotPassword
  bool web = false;                // also serve the web page and /ws, on a free port
  bool ssh = false;                // also serve SSH, on a free port
  std::vector<std::string> args;   // more options of pilohost serve, "--name value"

  // Adds options (Args::host_args()); one that args gives already
  // replaces it there (the host takes each option once).
  void add_args(const std::vector<std::string> &more);
};

// pilohost, built beside the benchmarks, serving the game on a free port
// of 127.0.0.1 with a data folder of its own in a new temporary folder.
class Host {
 public:
  Host() = default;
  ~Host();  // kills a host still running; removes the folder
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // Makes the folder and the accounts, starts the host and waits until it
  // serves and the game's thread runs.  Returns false, with *error, when
  // it does not start within 30 s (its console output is in *error).
  bool start(const HostConfig &config, std::string *error);

  // Stops the host (SIGTERM) and waits for it, at most 30 s (then it is
  // killed).  Returns its exit code; -1 when it was killed or crashed
  // (*why says how).
  int stop(std::string *why);

  int port() const { return port_; }
  int web_port() const { return web_port_; }  // 0 unless config.web
  int ssh_port() const { return ssh_port_; }  // 0 unless config.ssh
  pid_t pid() const { return pid_; }
  std::string console() const;  // what the host printed
  // The password-check workers the host said it runs (0: not said).
  int hash_workers() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  int web_port_ = 0;
  int ssh_port_ = 0;
};

// A telnet line to the host, from a chosen loopback address, without
// blocking.  It takes the telnet commands out of what arrives and keeps
// the last few KiB of text for the prompts.  A line that is a terminal
// answers the host as a terminal of 80x24 does: it takes the host's
// options, tells its window size and terminal type and reports the
// cursor where the host's probe asks (as a UTF-8 terminal
// would), so the probe ends at once; a line that is no terminal answers
// nothing, and the probe waits out its 2 seconds.  (The terminal names
// its type, XTERM, rather than declining: the host takes a refused
// terminal type only after its negotiation wait of 500 ms.)
//
// A WebSocket line (open_websocket()) is the web page's terminal instead:
// it asks the host's /ws for an upgrade as the page at
// http://127.0.0.1:PORT/ would, with a window of 80x24 in the query, and
// once the host has answered 101 with the right Sec-WebSocket-Accept it
// sends every send() as one masked binary message and takes the payload
// of the host's messages as the host's bytes, with no telnet in them (the
// host does not probe a web caller).  It answers a ping with a pong and a
// close with a close, and ends the line on anything the protocol does not
// allow: a masked or malformed frame, a message of more than 1 MiB, a
// refused upgrade.
//
// An SSH line (open_ssh()) is a caller's ssh client: libssh's client side,
// non-blocking and stepped by the same loop as the other lines (each call
// returns SSH_AGAIN until the server's answer has come).  It connects
// from its address, takes the host key unchecked (the host is the
// benchmark's own, on loopback), logs in with a password, opens a session
// channel, asks for a pty (xterm, 80x24) and a shell, and from then on
// sends every send() as channel data and takes the channel's data as the
// host's bytes.  It answers the host's cursor question as a terminal line
// does (the host still tests for UTF-8 once the pty-req has told it the
// rest).  Failing any step, or the channel's end, ends the line.  Its
// bytes_in() and bytes_out() are what went over the TCP connection (the
// kernel's count, TCP_INFO): key exchange, encryption and MACs included.
//
// flood() and open_subnegotiation() are for telnet lines only.
class Line {
 public:
  Line() = default;
  ~Line() { close(); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  // Starts a connect from the address from (host byte order) to
  // 127.0.0.1:port.  Returns false when no socket could be made or the
  // connect failed at once (the line is then ended()).
  bool open(uint32_t from, int port, bool terminal, Clock::time_point now);
  // Starts a WebSocket line from from to the web port of 127.0.0.1.
  bool open_websocket(uint32_t from, int web_port, Clock::time_point now);
  // Starts an SSH line from from to the SSH port of 127.0.0.1, logging in
  // as user with password.
  bool open_ssh(uint32_t from, int ssh_port, const std::string &user, const std::string &password,
                Clock::time_point now);
  void close();

  bool is_open() const { return fd_ >= 0 || ssh_ != nullptr; }
  bool connected() const { return connected_; }
  // The line was open and is closed now: the host (or the connect) ended
  // it, or close() did.  open() starts afresh.
  bool ended() const { return ended_; }
  int fd() const { return fd_; }
  // What poll() should wait for.
  short events() const;
  // The line may hold the host's bytes already taken off the socket (an
  // SSH line's libssh buffers): service() reads it whatever poll() says,
  // and the loop should not wait.
  bool holds_input() const { return ssh_more_; }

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
  void open_subnegotiation();
  bool output_waiting() const { return out_pos_ < out_.size() || flood_left_ > 0; }

  // The host's text since clear_text(), telnet taken out (the last 4 to
  // 8 KiB of it).
  const std::string &text() const { return text_; }
  bool has(std::string_view s) const { return text_.find(s) != std::string::npos; }
  // s ends in the text the last service() read (a cheap has() for a
  // caller that looks on every turn).
  bool arrived(std::string_view s) const;
  bool ends_with(std::string_view s) const { return text_.ends_with(s); }
  void clear_text() { text_.clear(); }

  // The bytes the last service() read (0: none), as they came over the
  // wire (telnet commands and WebSocket framing included); on an SSH line
  // the channel's data (its wire bytes are counted in bytes_in()).
  size_t fresh() const { return fresh_; }
  // The host's text in what the last service() read, telnet or framing
  // taken out (at most one read's worth).
  const std::string &fresh_text() const { return fresh_text_; }
  // A WebSocket line whose upgrade the host has accepted.
  bool upgraded() const { return ws_open_; }

  Clock::time_point opened_at() const { return opened_at_; }
  Clock::time_point last_data() const { return last_data_; }  // the last byte arrived
  // Bytes received and sent over every call of this line so far.
  uint64_t bytes_in() const { return bytes_in_; }
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  void finish_connect();
  void take(const char *buf, size_t n);
  void answer_option(unsigned char verb, unsigned char option);
  void answer_subnegotiation();
  void data_byte(char c);
  void flush();
  void reset(bool terminal, Clock::time_point now);
  bool connect_from(uint32_t from, int port);
  void ws_take(const char *buf, size_t n);
  bool ws_head_done();
  bool ws_header_byte(unsigned char c);
  void ws_frame_done();
  void ws_send(unsigned char opcode, std::string_view payload);
  enum class SshStage { kNone, kConnect, kAuth, kChannel, kPty, kShell, kOpen };
  void ssh_service(short revents, Clock::time_point now);
  bool ssh_advance();
  void ssh_flush();
  void ssh_count_wire();

  int fd_ = -1;
  bool terminal_ = false;     // answer the host as a terminal
  bool connected_ = false;
  bool ended_ = false;
  size_t fresh_ = 0;          // bytes the last service() read
  std::string fresh_text_;    // the text in them
  std::string text_;          // recent text, telnet taken out
  std::string out_;           // bytes to send
  size_t out_pos_ = 0;        // the first of them not yet sent
  uint64_t flood_left_ = 0;   // junk bytes still to send
  size_t flood_pos_ = 0;      // where in the junk pattern
  // The telnet reader: 0 data, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT,
  // 3 inside a subnegotiation, 4 IAC inside it.
  int telnet_ = 0;
  unsigned char verb_ = 0;    // the WILL/WONT/DO/DONT being read
  std::string sb_;            // the subnegotiation being read (its first bytes)
  int esc_ = 0;               // how much of ESC [ 6 n has been seen
  int reports_ = 0;           // cursor reports sent
  // The WebSocket: the upgrade, then the frame reader.
  bool ws_ = false;           // a WebSocket line
  bool ws_open_ = false;      // the host has accepted the upgrade
  std::string ws_accept_;     // the Sec-WebSocket-Accept it must answer
  std::string ws_head_;       // the host's answer to the upgrade, so far
  std::string ws_queued_;     // sent before the upgrade was accepted
  std::string ws_hdr_;        // the frame header being read
  uint64_t ws_left_ = 0;      // payload bytes of the frame still to come
  bool ws_in_payload_ = false;  // the header is read, the payload is coming
  unsigned char ws_op_ = 0;   // the frame's opcode
  bool ws_fin_ = false;       // the frame ends its message
  bool ws_in_message_ = false;  // a data message has begun and not ended
  uint64_t ws_message_ = 0;   // its bytes so far
  std::string ws_control_;    // a control frame's payload (at most 125 bytes)
  // The SSH client: the session (which owns the socket, fd_), the
  // channel, the step it is at, and what it logs in with.
  ssh_session ssh_ = nullptr;
  ssh_channel ssh_channel_ = nullptr;
  SshStage ssh_stage_ = SshStage::kNone;
  bool ssh_tcp_up_ = false;   // the TCP connect is through (poll no longer waits for POLLOUT)
  bool ssh_more_ = false;     // libssh may hold channel data poll does not see: read it next turn
  std::string ssh_password_;
  uint64_t ssh_wire_in_ = 0, ssh_wire_out_ = 0;  // TCP_INFO's counts of this connection so far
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

// A normal caller: calls at a set time from its own address over telnet
// (answering the probe as a terminal), over a WebSocket or over SSH (its
// password in the SSH login, not at the host's prompt), logs on as
// bot<index>, takes the terminal settings as found, starts a game at
// level 0 and presses keys (left, right, turn, drop) one at a time, and
// after a game over goes to the menu (pressing Enter again when two
// seconds pass with no answer) and plays again.  A key is pressed only
// after the answer to the last one and a quiet spell of interval, so
// that the game takes it (it takes one key per drain of its output); the
// time from the key leaving to the first byte of the answer is its
// key-to-screen latency.
//
// It counts the pieces landed as the game's panel shows them: the PIECES
// counter (row 9, columns 67 to 77) is redrawn, as the cursor's place and
// the number, whenever a piece lands; the growth of that number over the
// recorded time is the pieces landed then.
class Player : public Caller {
 public:
  enum class Stage { kBefore, kUserid, kPassword, kTerminal, kMenu, kPlaying, kLoggedOn, kDead };

  struct Options {
    uint32_t from = 0;                        // its address
    int port = 0;                             // the host's
    Clock::time_point call_at{};              // when it calls
    std::chrono::milliseconds interval{100};  // quiet spell before a key
    bool stop_at_logon = false;               // logs on and does no more (kLoggedOn)
    bool web = false;                         // calls over a WebSocket at port
    bool ssh = false;                         // calls over SSH at port
  };

  Player(int index, Options options) : index_(index), opt_(options) {}
  void step(Clock::time_point now) override;

  Stage stage() const { return stage_; }
  bool playing() const { return stage_ == Stage::kPlaying; }
  bool logged_on() const { return logged_on_at_ != Clock::time_point{}; }
  Clock::time_point called_at() const { return line.opened_at(); }
  Clock::time_point logged_on_at() const { return logged_on_at_; }
  int games() const { return games_; }

  // Latencies are kept while record is set.
  bool record = true;
  Samples latencies;         // key-to-screen, ms
  uint64_t recorded_bytes = 0;  // bytes received while recording
  uint64_t game_bytes = 0;      // ... of them while in a game
  uint64_t pieces = 0;          // pieces landed while recording

 private:
  void prompt_step();
  void play_step(Clock::time_point now);
  void read_panel(std::string_view text);

  int index_;
  Options opt_;
  Stage stage_ = Stage::kBefore;
  Clock::time_point logged_on_at_{};
  Clock::time_point key_at_{};  // when the last key left; zero when answered
  Clock::time_point again_at_{};  // when the key after a game over left; zero in a game
  size_t next_key_ = 0;
  int games_ = 0;
  uint64_t seen_in_ = 0;        // line.bytes_in() as last counted
  // The panel reader: how much of ESC [ 9 ; col H number has been seen.
  int panel_ = 0;
  int panel_col_ = 0;
  long panel_value_ = -1;       // the number being read; -1 before its first digit
  long shown_pieces_ = 0;       // the counter as last drawn in this game
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_H
