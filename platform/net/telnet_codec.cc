// telnet_codec.cc -- telnet on libtelnet: negotiation, unescaping, line ends.
#include "platform/net/telnet_codec.h"

#include <libtelnet.h>

#include <new>

namespace pilo::net {
namespace {

// What the host agrees to: it echoes, suppresses go-ahead and sends binary;
// it lets the client suppress go-ahead, send binary, report its window
// size and its terminal type.  Everything else is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},    // echo
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},       // suppress go-ahead
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},    // binary
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},      // window size
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},     // terminal type
    {-1, 0, 0},                                        // end of the table
};

// Longest terminal type kept; longer answers are cut.
constexpr size_t kMaxTtype = 40;
// Window sizes beyond this are taken as this.
constexpr int kMaxSide = 1000;

}  // namespace

TelnetCodec::TelnetCodec() {
  telnet_ = telnet_init(kOptions, &TelnetCodec::on_event, 0, this);
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetCodec::~TelnetCodec() { telnet_free(telnet_); }

void TelnetCodec::start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

TelnetInput TelnetCodec::feed(std::string_view bytes) {
  TelnetInput in;
  if (!broken_) {
    size_t n = scan(bytes);  // what libtelnet may see
    in_ = &in;
    telnet_recv(telnet_, bytes.data(), n);
    in_ = nullptr;
  }
  in.broken = broken_;
  if (broken_) in.data.clear();
  return in;
}

void TelnetCodec::send(std::string_view bytes) {
  if (!bytes.empty()) telnet_send(telnet_, bytes.data(), bytes.size());
}

size_t TelnetCodec::scan(std::string_view bytes) {
  // The states follow libtelnet's: IAC SB opens a subnegotiation, IAC SE
  // ends it, IAC IAC inside it is one data byte, and IAC with anything
  // else ends it and is that command.
  constexpr unsigned char kIacByte = 255, kSb = 250, kSe = 240, kWill = 251;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (scan_) {
      case Scan::kData:
        if (c == kIacByte) scan_ = Scan::kIac;
        break;
      case Scan::kIac:
        if (c == kSb) {
          scan_ = Scan::kSb;
          sb_len_ = 0;
        } else {
          scan_ = c >= kWill && c != kIacByte ? Scan::kOption : Scan::kData;
        }
        break;
      case Scan::kOption:
        scan_ = Scan::kData;
        break;
      case Scan::kSb:
        if (c == kIacByte)
          scan_ = Scan::kSbIac;
        else
          ++sb_len_;
        break;
      case Scan::kSbIac:
        if (c == kIacByte) {
          ++sb_len_;
          scan_ = Scan::kSb;
        } else if (c == kSe) {
          scan_ = Scan::kData;
        } else {
          scan_ = c >= kWill ? Scan::kOption : Scan::kData;
        }
        break;
    }
    if ((scan_ == Scan::kSb || scan_ == Scan::kSbIac) && sb_len_ > kMaxSubnegotiation) {
      broken_ = true;
      return i;
    }
  }
  return bytes.size();
}

std::string TelnetCodec::take_wire() {
  std::string out;
  out.swap(wire_);
  return out;
}

void TelnetCodec::on_event(telnet_t *, telnet_event_t *ev, void *self) {
  static_cast<TelnetCodec *>(self)->event(ev);
}

void TelnetCodec::take_data(std::string_view bytes) {
  if (in_ == nullptr || broken_) return;
  line_ends_.take(bytes, in_->data);
}

void TelnetCodec::event(telnet_event_t *ev) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      take_data(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_SEND:
      wire_.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) ttype_done_ = true;
      if (ev->neg.telopt == TELNET_TELOPT_NAWS) naws_done_ = true;
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) host_echoes_ = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) host_echoes_ = false;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(ev->sub.buffer);
        int cols = (b[0] << 8) | b[1];
        int rows = (b[2] << 8) | b[3];
        naws_done_ = true;
        // 0 means "not known" in a NAWS report: the sizes stay as they were.
        if (cols > 0 && rows > 0) {
          cols_ = cols < kMaxSide ? cols : kMaxSide;
          rows_ = rows < kMaxSide ? rows : kMaxSide;
          if (in_ != nullptr) in_->window_changed = true;
        }
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr) {
        std::string name(ev->ttype.name);
        if (name.size() > kMaxTtype) name.resize(kMaxTtype);
        // Only printable ASCII is kept: the name is shown to the operator.
        std::string clean;
        for (char c : name)
          if (c > 0x20 && c < 0x7F) clean.push_back(c);
        if (ttype_done_) break;  // an answer nobody asked for
        bool repeat = false;
        for (const std::string &t : ttypes_) repeat = repeat || t == clean;
        if (ttypes_.empty()) ttype_ = clean;
        if (!repeat) ttypes_.push_back(clean);
        if (repeat || clean.empty() || ttypes_.size() >= kMaxTtypes)
          ttype_done_ = true;
        else
          telnet_ttype_send(telnet_);  // the next name on the client's list
        if (in_ != nullptr) in_->terminal_type_changed = true;
      }
      break;
    case TELNET_EV_ERROR:
      // libtelnet cannot go on with this client.
      broken_ = true;
      break;
    default:
      // Other commands (IAC AYT, IAC BRK, warnings, errors of a broken
      // sequence) are ignored: libtelnet goes back to reading data.
      break;
  }
}

}  // namespace pilo::net
