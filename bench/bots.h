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
// (A host on another address is called from the address the kernel
// chooses.)
//
// Threads: a Host belongs to the thread that started it; a caller (and
// its Line) to the thread whose run_callers() drives it.  Several threads
// may each drive their own callers; what they share is a LoginGate and a
// KeyTrace, which are made for it.
#ifndef PILO_BENCH_BOTS_H
#define PILO_BENCH_BOTS_H

#include <libssh/libssh.h>
#include <sys/types.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::bench {

using Clock = std::chrono::steady_clock;

// The password of every account the benchmarks make.
inline constexpr const char *kBotPassword = "loadbot-pw";

// 127.0.0.1, in host byte order: where the benchmarks' own host listens.
inline constexpr uint32_t kLocalHost = 0x7f000001u;

// Raises the soft limit on open files to the hard one: thousands of lines
// on the bench's side, and as many on the host's (it inherits the limit).
// Returns the limit now in force.
long raise_file_limit();

// 127.<net>.<i / 250>.<i % 250 + 1>, in host byte order: the i-th address
// of a loopback block, never a .0 or a .255.
uint32_t loopback_address(int net, int i);
std::string address_text(uint32_t address);
// The dotted IPv4 address in text, in host byte order; false when it is none.
bool parse_address(const std::string &text, uint32_t *address);
bool is_loopback(uint32_t address);

// Milliseconds between two times.
double ms_between(Clock::time_point from, Clock::time_point to);

// Keeps the calling thread, and the threads it makes from now on, on the
// CPUs of list ("6-14", "0,2,4-5"), as taskset does.  Returns false, with
// *error, on a list that names none or on a CPU this machine lacks.
bool pin_to_cpus(const std::string &list, std::string *error);

// The open files of a process now (the entries of /proc/<pid>/fd; -1 when
// they cannot be read), and its soft limit on them (-1: not known).
int open_files(pid_t pid);
long file_limit(pid_t pid);

// The command line of a benchmark: "--name value" options and "--name"
// switches, taken by name, and after a lone "--" options for the host
// (pilohost serve's, e.g. -- --hash-threads 4), which come after the
// benchmark's own and win over them.
class Args {
 public:
  Args(int argc, char **argv);
  // The value after --name, or def when it is not given.
  double number(const char *name, double def);
  std::string text(const char *name, const std::string &def);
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
// The CPU time (user + system, seconds) of each of a process's threads so
// far, by thread id.
std::vector<std::pair<pid_t, double>> thread_cpu(pid_t pid);

// The process that listens on the TCP port of address (0: any address),
// found as the owner of the listening socket's inode (/proc/net/tcp and
// /proc/<pid>/fd): -1 when there is none, or it belongs to a user whose
// files this process may not read.
pid_t find_listener(uint32_t address, int port);

// Settings of a host to start.
struct HostConfig {
  int accounts = 0;                // <prefix>0 .. <prefix><accounts-1>, password kBotPassword
  std::string account_prefix = "bot";
  bool web = false;                // also serve the web page and /ws, on a free port
  bool ssh = false;                // also serve SSH, on a free port
  std::string cpus;                // the CPUs it runs on (a pin_to_cpus() list); empty: any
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
// An SSH line opened with open_ssh_methods() goes only as far as a
// visitor's client does before it asks for a password: the key exchange,
// then a login with no secret (the "none" method) for the user name,
// which the host turns down with the methods it offers (ssh_methods()).
// The line then stays open, asking nothing more, until the host says
// anything further or closes it.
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
  int ssh_methods() const { return ssh_methods_; }
  void close();

  bool is_open() const { return fd_ >= 0 || ssh_ != nullptr; }
  bool connected() const { return connected_; }
  // The TCP connect went through (an SSH line is connected() only once
  // its key exchange is done).
  bool tcp_up() const { return connected_ || ssh_tcp_up_; }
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
  bool connect_from(uint32_t from, uint32_t to, int port);
  void ws_take(const char *buf, size_t n);
  bool ws_head_done();
  bool ws_header_byte(unsigned char c);
  void ws_frame_done();
  void ws_send(unsigned char opcode, std::string_view payload);
  enum class SshStage { kNone, kConnect, kAuth, kChannel, kPty, kShell, kOpen, kMethods, kOffered };
  bool ssh_open(uint32_t from, uint32_t to, int ssh_port, const std::string &user,
                const std::string &password, bool methods_only, Clock::time_point now);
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
  bool stalled_ = false;      // stall(): nothing more is read
  int recv_buffer_ = 0;       // SO_RCVBUF to set at connect; 0: the system's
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
  bool ssh_methods_only_ = false;  // open_ssh_methods(): no login, the methods only
  int ssh_methods_ = 0;       // what the host offered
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

// The game's board as the caller's screen shows it, read from the host's
// text the way a terminal draws it: the cursor (CSI H, A, B, C and D, CR,
// LF, BS and printing; other escapes move nothing), the board's 22 x 10
// cells (two columns each from column 43, rows from row 2: a full block
// in a cell's first column fills it, a blank empties it), the preview of
// the next piece (its 4 x 4 box at row 19, column 68, two columns a cell)
// and the panel's PIECES counter (row 9, a number within columns 67 to
// 77).  The text is UTF-8, as the host sends it to the bots.
//
// The game draws the counter as it brings on the next piece, before it
// draws the new preview: so the piece the preview showed at that moment
// (next_mask()) is the one that enters, and the cells filled since then,
// less those emptied, are the piece's that the screen shows (piece()).
class BoardView {
 public:
  static constexpr int kRows = 22, kCols = 10;
  using Cells = std::bitset<kRows * kCols>;  // bit row * kCols + column, row 0 at the top

  // A new screen: nothing on it, the cursor home.
  void reset();
  // The host's text, in the order it came.
  void take(std::string_view text);

  const Cells &cells() const { return cells_; }  // filled cells, the piece's among them
  const Cells &piece() const { return piece_; }
  // The piece, and the filled cells, as the last take() left them, or as
  // they stood when that text drew the counter (the piece after it is
  // the next one).
  const Cells &piece_seen() const { return seen_ ? seen_piece_ : piece_; }
  const Cells &cells_seen() const { return seen_ ? seen_cells_ : cells_; }
  // The counter as last drawn (-1 before it was), and how often it was.
  long counter() const { return counter_; }
  long counter_draws() const { return counter_draws_; }
  // The preview's box when the counter was last drawn, as the game keeps
  // a mask: box cell (r, c) is bit 15 - (4r + c).
  uint16_t next_mask() const { return next_mask_; }
  // The top rows of the board, one "|..##@@....|" a row (# a filled
  // cell, @ the piece's), for a trace.
  std::string top_rows(int rows) const;

 private:
  void put(uint32_t ch);     // a printed character at the cursor
  void control(char c);      // CR, LF, BS
  void csi(char final);      // the end of ESC [ params final
  void end_number();         // a run of the counter's digits is over
  int param(size_t i, int def) const;

  Cells cells_, piece_, seen_piece_, seen_cells_;
  bool seen_ = false;        // seen_* hold the board at a counter in the last take()
  uint16_t preview_ = 0;     // the preview's box as drawn
  uint16_t next_mask_ = 0;
  int row_ = 1, col_ = 1;    // the cursor, 1-based
  int saved_row_ = 1, saved_col_ = 1;
  int esc_ = 0;              // 0 text, 1 after ESC, 2 in a CSI
  std::string params_;       // a CSI's parameter bytes (at most 16 kept)
  uint32_t utf8_ = 0;        // the character being decoded
  int utf8_left_ = 0;        // its continuation bytes still to come
  int utf8_row_ = 0, utf8_col_ = 0;  // where it is printed
  long number_ = -1;         // the counter's digits being printed; -1 when none
  long counter_ = -1;
  long counter_draws_ = 0;
};

// The falling piece as a player follows it: its shape (the preview showed
// it before it entered), its place in the board, and so what each key
// will do.  The game's rules, as a player learns them: a piece enters
// with its box's left column on board column 3 and its lowest row of
// cells on the board's top row (the rest of it above, out of sight); a
// move, a turn or gravity's step happens only where the piece then fits
// (within the ten columns, above the floor, on empty cells; above the
// board anything fits); a turn turns the box a quarter (anticlockwise:
// new (r, c) = old (c, 3 - r), clockwise three of those); gravity moves
// the piece a row down, and lands it where it cannot; a drop moves it as
// far down as it fits and lands it.
//
// Each text the host sends during play is checked against what the piece
// can have done: the answer to the key just pressed, and gravity's step
// after it or instead of it.  When the screen shows anything else, the
// piece is lost from sight until the next one enters (known() is false);
// so is a game's first piece, whose preview was never shown.
class PieceWatch {
 public:
  using Cells = BoardView::Cells;

  // The counter was drawn: a piece of this mask enters next (0: one not known).
  void coming(uint16_t mask);
  // The screen shows piece (its cells on the board) and cells (every
  // filled one), after a text that may hold the answer to key (0: none).
  void seen(const Cells &piece, const Cells &cells, char key);
  // The piece is in play and its place is known.
  bool known() const { return state_ == State::kKnown; }
  // Would the game carry out key now ('4', '6', '7', '9' or ' ')?  Only
  // when known().
  bool takes(char key, const Cells &cells) const;
  // What the bot knows, for a trace.
  std::string what() const;

 private:
  struct Place {
    uint16_t mask = 0;
    int row = 0, col = 0;  // where the box's top left cell is on the board
    bool landed = false;
    bool operator==(const Place &) const = default;
  };
  enum class State { kNone, kComing, kKnown, kLanded, kLost };
  static bool fits(const Place &p, const Cells &board);
  static Cells shown(const Place &p);
  static std::optional<Place> after_key(const Place &p, char key, const Cells &board);
  static Place after_gravity(const Place &p, const Cells &board);

  State state_ = State::kNone;
  uint16_t coming_ = 0;
  Place place_;
};

// Bounds the bots that are logging on at once, on any thread: a bot calls
// only when it gets in, and leaves once it is logged on or its call has
// ended.  0 lets everyone in.
class LoginGate {
 public:
  explicit LoginGate(int most) : most_(most) {}
  // True when the caller may call now (it must leave() later).
  bool enter();
  void leave() { in_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  const int most_;
  std::atomic<int> in_{0};
};

// Where the bots tell of their slow keys (loadbots --trace), from any
// thread, one line each on standard error, at most limit lines in all.
class KeyTrace {
 public:
  explicit KeyTrace(int limit) : left_(limit) {}
  void note(const std::string &line);

 private:
  std::atomic<int> left_;
};

// A normal caller: calls at a set time from its own address over telnet
// (answering the probe as a terminal), over a WebSocket or over SSH (its
// password in the SSH login, not at the host's prompt), and answers every
// prompt a caller meets as a caller would: it logs on with its user-id and
// password, or first makes its account at NEW (registration: the password
// twice, colour yes; an account already taken from an earlier run is
// logged on to instead, and so is any account when the host makes none);
// takes the terminal settings as found (Enter at the terminal prompt,
// after the small-screen warning if there is one), chooses the game at
// the host's menu when there is one, goes past the game's title to its
// menu, starts a game at level 0 and presses keys (left, right, turn,
// drop) one at a time, and after a game over goes to the menu (pressing
// Enter again when two seconds pass with no answer) and plays again.  A
// call that ends before the bot is logged on (the host turned it away)
// is made again a second later, up to Options::tries calls.
//
// A key is pressed only after the answer to the last one and a quiet
// spell of interval, so that the game takes it (it takes one key per
// drain of its output); the time from the key leaving to the first byte
// of the answer is its key-to-screen latency.  Not every key has an
// answer: the game sends nothing for a move or a turn that does not fit,
// and the next thing on the screen is gravity's next step, up to a
// second later at level 0.  The bot follows the piece (PieceWatch) and
// knows, as it presses a key, whether the game will carry it out: the
// keys it will are timed (latencies), the keys it will not are timed
// apart (unanswered: their wait for whatever comes next), and keys
// pressed while the bot does not know the piece (none in play, a game's
// first piece, or one lost from sight) are only counted (keys_unknown).
// A key to be carried out whose answer does not come within two seconds
// is given up and counted (keys_lost).
//
// It counts the pieces landed as the game's panel shows them: the PIECES
// counter is redrawn whenever a piece lands; the growth of that number
// over the recorded time is the pieces landed then.
class Player : public Caller {
 public:
  enum class Stage {
    kBefore, kUserid, kPassword, kRegister, kTerminal, kMenu, kPlaying, kLoggedOn, kDead
  };

  struct Options {
    uint32_t from = 0;                        // its address (0: the kernel's choice)
    uint32_t to = kLocalHost;                 // the host's
    int port = 0;                             // the host's
    Clock::time_point call_at{};              // when it calls
    std::chrono::milliseconds interval{100};  // quiet spell before a key
    bool stop_at_logon = false;               // logs on and does no more (kLoggedOn)
    bool web = false;                         // calls over a WebSocket at port
    bool ssh = false;                         // calls over SSH at port
    std::string userid;                       // empty: bot<index>
    std::string password = kBotPassword;
    bool register_first = false;              // makes its account at NEW first
    int tries = 1;                            // calls until one logs on
    LoginGate *gate = nullptr;                // shared: the bots logging on at once
    KeyTrace *trace = nullptr;                // shared: where slow keys are told
  };

  Player(int index, Options options);
  void step(Clock::time_point now) override;

  Stage stage() const { return stage_; }
  bool playing() const { return stage_ == Stage::kPlaying; }
  bool logged_on() const { return logged_on_at_ != Clock::time_point{}; }
  Clock::time_point called_at() const { return first_call_at_; }
  Clock::time_point logged_on_at() const { return logged_on_at_; }
  int games() const { return games_; }  // games ended while recording
  int calls() const { return calls_; }
  bool registered() const { return registered_; }  // its account was made by this run
  // What the host said last before a call ended that did not log on (its
  // refusal); empty when none did.
  const std::string &why() const { return why_; }

  // Figures are kept while record is set.
  bool record = true;
  Samples latencies;            // key-to-screen of the keys the game carried out, ms
  Samples unanswered;           // keys it did not: their wait for the next output, ms
  uint64_t keys = 0;            // keys pressed
  uint64_t keys_unknown = 0;    // ... of them while the bot did not know the piece
  uint64_t keys_lost = 0;       // ... to be carried out, with no answer in two seconds
  uint64_t recorded_bytes = 0;  // bytes received
  uint64_t game_bytes = 0;      // ... of them while in a game
  uint64_t pieces = 0;          // pieces landed

 private:
  void call(Clock::time_point now);
  void call_ended(Clock::time_point now);
  void logged_on_now();
  void prompt_step();
  void menu_step();
  void play_step(Clock::time_point now);
  void watch(std::string_view text);
  void press(char key);
  void answered();
  void start_game();

  Options opt_;
  std::string userid_;
  Stage stage_ = Stage::kBefore;
  bool in_gate_ = false;        // holds a place in opt_.gate
  bool register_ = false;       // still to make its account
  bool registered_ = false;
  int calls_ = 0;
  std::string why_;
  Clock::time_point first_call_at_{};
  Clock::time_point logged_on_at_{};
  Clock::time_point key_at_{};    // when the last key left; zero when answered
  Clock::time_point again_at_{};  // when the key after a game over left; zero in a game
  size_t next_key_ = 0;
  int games_ = 0;
  uint64_t seen_in_ = 0;        // line.bytes_in() as last counted
  // The game on the screen, and what the last key was to do.
  BoardView view_;
  PieceWatch falling_;
  long counter_draws_ = 0;      // view_.counter_draws() as last looked at
  long shown_pieces_ = 0;       // the counter as last drawn in this game
  char key_ = 0;
  enum class Fate { kTaken, kRefused, kUnknown } key_fate_ = Fate::kUnknown;
  Clock::time_point key_quiet_from_{};  // the last byte before the key
  std::string key_before_;      // the board and the piece then, for a trace
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_H
