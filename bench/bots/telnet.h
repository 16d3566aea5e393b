// telnet.h -- the telnet client of a bench line: the reader that takes
// the telnet commands out of what the host sends, and the answers a
// terminal of 80x24 gives to the host's negotiation.
//
// Threads: a reader belongs to its line.
#ifndef PILO_BENCH_BOTS_TELNET_H
#define PILO_BENCH_BOTS_TELNET_H

#include <string>
#include <string_view>

namespace pilo::bench {

// Reads the host's bytes one at a time, telling its text from its telnet
// commands.  A reader of a terminal answers them as a terminal of 80x24
// does: it takes the host's options (echo, suppress go-ahead, binary),
// offers its window size (NAWS: 80x24) and terminal type, and names the
// type XTERM whenever asked, the same name every time (the host asks
// until a name repeats; it takes a refused type only after its
// negotiation wait of 500 ms).  A reader of a line that is no terminal
// answers nothing.
class TelnetReader {
 public:
  explicit TelnetReader(bool terminal = false) : terminal_(terminal) {}

  // Takes one byte of the host's.  Returns true when it is a byte of the
  // host's text (IAC IAC among them), false when it belongs to a telnet
  // command; what the terminal answers to the command is appended to
  // *answer.
  bool take(unsigned char c, std::string *answer);

  // The opening of a subnegotiation (IAC SB TTYPE) that a hostile caller
  // never ends, feeding it junk instead.
  static std::string_view open_subnegotiation();

 private:
  void answer_option(unsigned char verb, unsigned char option, std::string *answer) const;
  void answer_subnegotiation(std::string *answer) const;

  bool terminal_;
  // 0 data, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT, 3 inside a
  // subnegotiation, 4 IAC inside it.
  int state_ = 0;
  unsigned char verb_ = 0;  // the WILL/WONT/DO/DONT being read
  std::string sb_;          // the subnegotiation being read (its first 64 bytes)
};

}  // namespace pilo::bench

#endif  // PILO_BENCH_BOTS_TELNET_H
