// door_transport.cc -- a door process's caller, as a transport.
#include "platform/net/door_transport.h"

#include <charconv>

namespace pilo::net {

namespace {

// The whole text must be one number within lo..hi: from_chars stops at the first character it
// can't use, so "12x" fails the end check, and empty text fails with an error code. *out is
// written only on success.
bool read_int(std::string_view text, int lo, int hi, int *out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

// Tabs part the fields and a newline ends the line, so an alias holding either would be read back
// as extra fields or a cut line. An empty result means no hello could be made.
std::string door_hello_line(const DoorHello &h) {
  if (h.alias.find_first_of("\t\r\n") != std::string::npos) return "";
  std::string line = "alias=" + h.alias + "\temu=" + (h.ansi ? "ansi" : "ascii") +
                     "\tleft=" + std::to_string(h.seconds_left);
  if (h.cols > 0 && h.rows > 0)
    line += "\tcols=" + std::to_string(h.cols) + "\trows=" + std::to_string(h.rows);
  line += "\n";
  // The size counts the newline, as the + 1 in preface() does, so both ends apply the same limit.
  return line.size() <= kMaxHello ? line : "";
}

std::string watch_hello_line(std::string_view userid, bool utf8) {
  for (char c : userid)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "";
  if (userid.empty() || userid.size() > kMaxWatchedUserid) return "";
  return "watch=" + std::string(userid) + "\tcharset=" + (utf8 ? "utf8" : "cp437") + "\n";
}

// Returns "" on success, else the reason, with *hello left untouched. Fields may come in any
// order, a repeated one takes its last value, and unknown names are skipped.
std::string parse_door_hello(std::string_view line, DoorHello *hello) {
  DoorHello h;
  bool alias = false, emu = false, left = false;
  while (!line.empty()) {
    size_t tab = line.find('\t');
    std::string_view field = line.substr(0, tab);
    line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) return "a field without '='";
    std::string_view name = field.substr(0, eq), value = field.substr(eq + 1);
    if (name == "alias") {
      h.alias = std::string(value);
      // "alias=" with nothing after it counts as a missing alias.
      alias = !value.empty();
    } else if (name == "emu") {
      if (value != "ansi" && value != "ascii") return "emu is neither ansi nor ascii";
      h.ansi = value == "ansi";
      emu = true;
    } else if (name == "left") {
      if (!read_int(value, 0, kMaxHelloSeconds, &h.seconds_left)) return "left is not a time";
      left = true;
    } else if (name == "cols") {
      if (!read_int(value, 1, 1000, &h.cols)) return "cols is not a width";
    } else if (name == "rows") {
      if (!read_int(value, 1, 1000, &h.rows)) return "rows is not a height";
    } else if (name == "watch") {
      if (value.empty() || value.size() > kMaxWatchedUserid) return "watch names no user-id";
      for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "watch names no user-id";
      h.watch = std::string(value);
    } else if (name == "charset") {
      if (value != "utf8" && value != "cp437") return "charset is neither utf8 nor cp437";
      h.utf8 = value == "utf8";
    }
  }
  // A watch hello names a user-id instead of a caller, so it passes without these three.
  if (h.watch.empty() && (!alias || !emu || !left)) return "the hello lacks alias, emu or left";
  *hello = std::move(h);
  return "";
}

DoorTransport::DoorTransport(boost::asio::local::stream_protocol::socket socket,
                             ConnectionOptions opts, const std::string &label)
    : PrefaceTransport(std::make_shared<TcpConnection>(std::move(socket), opts, label),
                       socket.get_executor()) {
  report_.settled = true;
  report_.known = KnownTerminal{false, false};
}

void DoorTransport::read_hello(Greeted greeted) {
  // Must be set before open(): preface() takes an empty greeted_ to mean the hello is over.
  greeted_ = std::move(greeted);
  open();
}

void DoorTransport::refuse(std::string_view notice) {
  conn_->write(notice);
  conn_->close_after_flush();
}

// The hello may arrive in pieces, gathered in line_. After "alias=Jo\temu=an", the piece
// "si\tleft=60\nhi" completes it, and "hi" is kept as the caller's input.
void DoorTransport::preface(std::string_view bytes) {
  if (!greeted_) {
    keep(bytes);
    return;
  }
  size_t lf = bytes.find('\n');
  line_.append(bytes.substr(0, lf));
  // Checked before looking at lf, so a line that never ends can't grow without bound.
  if (line_.size() + 1 > kMaxHello) {
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    g(nullptr, "a hello longer than " + std::to_string(kMaxHello) + " bytes");
    return;
  }
  if (lf == std::string_view::npos) return;
  DoorHello hello;
  std::string why = parse_door_hello(line_, &hello);
  bytes.remove_prefix(lf + 1);
  keep(bytes);
  Greeted g = std::move(greeted_);
  // Cleared before the call, so the handler runs once and later bytes go to keep().
  greeted_ = nullptr;
  if (!why.empty()) {
    g(nullptr, why);
    return;
  }
  report_.types = {hello.ansi ? "ANSI" : "ASCII"};
  report_.cols = hello.cols;
  report_.rows = hello.rows;
  // hello is a local: the pointer is good only during this call.
  g(&hello, "");
}

void DoorTransport::preface_closed(const std::string &why) {
  if (!greeted_) return;
  Greeted g = std::move(greeted_);
  greeted_ = nullptr;
  g(nullptr, why);
}

}  // namespace pilo::net
