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


namespace pilo::e2e {
// Plays a terminal at the far end of a telnet connection, with three ready-made sets of options.
// poll_once() takes bytes from the socket, keeps them in wire_, scans them for timing-mark answers
// and hands them to libtelnet, which calls back into event(). Data goes on to the screen, and a
// probe question found in it leads to answer(), whose reply goes out through type(), libtelnet and
// send_raw(). It all runs on the caller's thread, and input moves only while a test polls or
// waits. in_recv_ tells libtelnet's own replies from what the client sends itself.
ClientOptions xterm_like() {
  ClientOptions o;
  o.terminal_type = "XTERM";
  o.utf8 = true;
  return o;
}

ClientOptions cterm_like() {
  ClientOptions o;
  o.terminal_type = "SYNCTERM";
  o.utf8 = false;
  o.identification = "\x1b[=67;84;101;114;109;1;316c";
  return o;
}

// The empty terminal type and naws only take those two options out of the table. It is mute that
// also stops the refusals and agreements libtelnet would send by itself.
ClientOptions silent() {
  ClientOptions o;
  o.terminal_type = "";
  o.naws = false;
  o.cursor_reports = false;
  o.mute = true;
  return o;
}

// The screen is built from opts_, not from the parameter, which has been moved from by then; this
// relies on opts_ being declared before screen_. If the connection fails, fd_ is -1 and telnet_
// stays null, which connected() shows.
TelnetClient::TelnetClient(int port, ClientOptions opts)
    : opts_(std::move(opts)),
      screen_(std::make_unique<test::Screen>(
          opts_.rows, opts_.cols, opts_.utf8 ? test::ScreenBytes::kUtf8 : test::ScreenBytes::kCp437)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Calls "from another address" come from another loopback address.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port is left at 0, so the system picks one. This has to come before connect(), which would
  // otherwise choose the source address itself.
  if (fd_ >= 0 && inet_pton(AF_INET, opts_.source.c_str(), &from.sin_addr) == 1)
    ::bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  // Keys go out at once instead of being gathered into larger packets.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  telopts_ = {
      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},    // the host echoes
      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},     // no go-aheads either way
      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  // binary both ways
  };
  if (opts_.naws) telopts_.push_back({TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT});
  if (!opts_.terminal_type.empty())
    telopts_.push_back({TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT});
  // The entry with -1 ends the table. libtelnet keeps a pointer to the table, not a copy, so it is
  // a member and must not grow after telnet_init().
  telopts_.push_back({-1, 0, 0});
  telnet_ = telnet_init(telopts_.data(), &TelnetClient::on_event, 0, this);
}

TelnetClient::~TelnetClient() {
  close();
  if (telnet_) telnet_free(telnet_);
}

// May be called more than once. It leaves closed_ alone, which poll_once() sets when the host ends
// the connection.
void TelnetClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection the host
// has closed into an error return, where SIGPIPE would end the test program; the rest is then
// dropped.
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

// libtelnet takes a plain C callback; self is the this pointer given to telnet_init().
void TelnetClient::on_event(telnet_t *, telnet_event_t *ev, void *self) {
  static_cast<TelnetClient *>(self)->event(ev);
}

void TelnetClient::event(telnet_event_t *ev) {
  switch (ev->type) {
    case TELNET_EV_SEND:
      // A mute client lets nothing of libtelnet's own answers out.
      if (!(opts_.mute && in_recv_)) send_raw(std::string_view(ev->data.buffer, ev->data.size));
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
        // A negative option means the screen's real size, so a test can report 0 or a false size
        // while the screen keeps its own.
        int cols = opts_.naws_cols >= 0 ? opts_.naws_cols : opts_.cols;
        int rows = opts_.naws_rows >= 0 ? opts_.naws_rows : opts_.rows;
        // Each size is two bytes, the high one first: 80 gives 0 and 80, 300 gives 1 and 44.
        unsigned char size[4] = {static_cast<unsigned char>(cols >> 8),
                                 static_cast<unsigned char>(cols),
                                 static_cast<unsigned char>(rows >> 8),
                                 static_cast<unsigned char>(rows)};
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
  // query_ lives on between calls, so a question cut across two reads is still recognized.
  paint_answering(*screen_, query_, bytes, [this](const std::string &q) { answer(q); });
}

void TelnetClient::answer(const std::string &query) {
  // Counted before any return, so questions() includes those left unanswered.
  ++questions_;
  std::string reply;
  if (query == "\x1b[6n") {
    if (!opts_.cursor_reports) return;
    auto [row, col] = screen_->cursor();
    // With the cursor at row 5, column 12 this is ESC [ 5 ; 12 R.
    reply = "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R";
  } else {
    reply = opts_.identification;
  }
  if (reply.empty()) return;
  if (opts_.garble) reply = opts_.garble(reply);
  if (opts_.hold_answers) {
    held_ += reply;
    return;
  }
  // This runs inside telnet_recv(), where a mute client's output is dropped. The old value is put
  // back so that libtelnet's replies to the rest of the same read are still held in.
  bool was = in_recv_;
  in_recv_ = false;  // this is the terminal's answer, not libtelnet's
  type(reply);
  in_recv_ = was;
}

// libtelnet reports no event for a refusal of what it asked, so the
// host's answers to DO TIMING-MARK are read off the wire: IAC WILL or
// WONT TM outside a subnegotiation, an IAC IAC being a data byte.
void TelnetClient::count_marks(std::string_view bytes) {
  // scan_ is kept between reads, so a command may be cut anywhere. IAC WONT TM goes from kData
  // through kIac to kAnswer, adds one mark and returns to kData.
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (scan_) {
      case Scan::kData:
        if (b == TELNET_IAC) scan_ = Scan::kIac;
        break;
      case Scan::kIac:
        if (b == TELNET_SB)
          scan_ = Scan::kSub;
        else if (b == TELNET_WILL || b == TELNET_WONT)
          scan_ = Scan::kAnswer;
        else if (b == TELNET_DO || b == TELNET_DONT)
          scan_ = Scan::kOption;
        else
          scan_ = Scan::kData;
        break;
      case Scan::kAnswer:
        if (b == TELNET_TELOPT_TM) ++marks_;
        scan_ = Scan::kData;
        break;
      case Scan::kOption:
        // The option byte after DO or DONT is skipped here, so it can't be taken for data or for
        // the start of a command.
        scan_ = Scan::kData;
        break;
      case Scan::kSub:
        if (b == TELNET_IAC) scan_ = Scan::kSubIac;
        break;
      case Scan::kSubIac:
        // Only IAC SE ends a subnegotiation; a doubled IAC inside one leads back to kSub.
        scan_ = b == TELNET_SE ? Scan::kData : Scan::kSub;
        break;
    }
  }
}

void TelnetClient::release_answers() {
  std::string h;
  // The swap empties held_ first, so a second call sends nothing again.
  h.swap(held_);
  type(h);
}

void TelnetClient::poll_once(int ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return;
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // An orderly end and a read error are treated alike: the connection is over.
  if (n <= 0) {
    closed_ = true;
    close();
    return;
  }
  wire_.append(buf, static_cast<size_t>(n));
  count_marks(std::string_view(buf, static_cast<size_t>(n)));
  in_recv_ = true;
  telnet_recv(telnet_, buf, static_cast<size_t>(n));
  in_recv_ = false;
}

bool TelnetClient::wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    // With a timeout of zero the condition is tested but nothing is read.
    if (std::chrono::steady_clock::now() >= end || closed_) return cond();
    // Short waits let the time limit be noticed within about 20 ms even when the host is quiet.
    poll_once(20);
  }
}

bool TelnetClient::timing_mark(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || telnet_ == nullptr) return false;
  // marks_ counts over the whole connection, so the goal is one more than the count before the
  // question.
  const int want = marks_ + 1;
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TM);
  return wait_for([&] { return marks_ >= want; }, timeout);
}

bool TelnetClient::sync(std::chrono::milliseconds timeout) {
  // The second mark is asked only once the first is answered, so the whole may take up to twice
  // the timeout.
  return timing_mark(timeout) && timing_mark(timeout);
}

bool TelnetClient::wait_closed(std::chrono::milliseconds timeout) {
  return wait_for([&] { return closed_; }, timeout);
}

}  // namespace pilo::e2e
