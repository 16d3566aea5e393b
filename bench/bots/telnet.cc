// telnet.cc -- the telnet commands in the host's bytes, and a terminal's
// answers to them.
#include "bench/bots/telnet.h"

#include <initializer_list>

namespace pilo::bench {

namespace {

// Telnet's bytes, as the lines read and answer them.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kSb = 250, kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptTtype = 24,
                        kOptNaws = 31;
constexpr size_t kSbKeep = 64;  // the bytes of a subnegotiation kept

// Appends telnet's bytes to *to.
void put(std::string *to, std::initializer_list<unsigned char> bytes) {
  for (unsigned char b : bytes) to->push_back(static_cast<char>(b));
}

}  // namespace

std::string_view TelnetReader::open_subnegotiation() {
  static const char sb[] = {static_cast<char>(kIac), static_cast<char>(kSb),
                            static_cast<char>(kOptTtype)};
  return std::string_view(sb, sizeof sb);
}

// Returns true when c is a data byte the caller should keep, and false when it belongs to a
// command. The progress is held in state_ (0 data, 1 after IAC, 2 awaiting an option, 3 in a
// subnegotiation, 4 after IAC within one), so a command may be split between reads. Replies are
// appended to *answer, so those to several commands queue in order.
bool TelnetReader::take(unsigned char c, std::string *answer) {
  switch (state_) {
    case 0:
      if (c != kIac) return true;
      state_ = 1;
      return false;
    case 1:
      state_ = 0;
      // A doubled IAC stands for one data byte of 255.
      if (c == kIac) return true;
      if (c == kSb) {
        state_ = 3;
        sb_.clear();
      } else if (c >= kWill && c <= kDont) {
        verb_ = c;
        state_ = 2;
      }
      return false;
    case 2:
      answer_option(verb_, c, answer);
      state_ = 0;
      return false;
    case 3:
      // Bytes past kSbKeep are dropped but still consumed, so a long subnegotiation cannot leak
      // into the data.
      if (c == kIac)
        state_ = 4;
      else if (sb_.size() < kSbKeep)
        sb_.push_back(static_cast<char>(c));
      return false;
    default:
      if (c == kSe) {
        answer_subnegotiation(answer);
        state_ = 0;
      } else {
        state_ = 3;
      }
      return false;
  }
}

void TelnetReader::answer_option(unsigned char verb, unsigned char option,
                                 std::string *answer) const {
  // Without terminal_ the commands are still stripped, but none is answered.
  if (!terminal_) return;
  // WILL 1 (echo) gets DO 1, and an option not taken gets DONT. WONT and DONT get no reply.
  if (verb == kWill) {
    bool take = option == kOptEcho || option == kOptSga || option == kOptBinary;
    put(answer, {kIac, take ? kDo : kDont, option});
  } else if (verb == kDo) {
    if (option == kOptNaws) {
      put(answer, {kIac, kWill, kOptNaws});
      // Width and height are two bytes each, high byte first: 0 80 is 80 columns, 0 24 is 24 rows.
      put(answer, {kIac, kSb, kOptNaws, 0, 80, 0, 24, kIac, kSe});
    } else {
      bool take = option == kOptSga || option == kOptBinary || option == kOptTtype;
      put(answer, {kIac, take ? kWill : kWont, option});
    }
  }
}

void TelnetReader::answer_subnegotiation(std::string *answer) const {
  constexpr char kSend = 1, kIs = 0;
  // The size test comes first because sb_ may be empty. A request of IAC SB 24 1 IAC SE leaves 24
  // and 1 in sb_, and passes.
  if (!terminal_ || sb_.size() < 2 || static_cast<unsigned char>(sb_[0]) != kOptTtype ||
      sb_[1] != kSend)
    return;
  // The same name every time: the host asks until a name repeats.
  put(answer, {kIac, kSb, kOptTtype, kIs});
  *answer += "XTERM";
  put(answer, {kIac, kSe});
}

}  // namespace pilo::bench
