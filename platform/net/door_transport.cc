// door_transport.cc -- a door process's caller, as a transport.
#include "platform/net/door_transport.h"

#include <boost/asio/post.hpp>
#include <charconv>

namespace pilo::net {

namespace {

bool read_int(std::string_view text, int lo, int hi, int *out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

std::string door_hello_line(const DoorHello &h) {
  if (h.alias.find_first_of("\t\r\n") != std::string::npos) return "";
  std::string line = "alias=" + h.alias + "\temu=" + (h.ansi ? "ansi" : "ascii") +
                     "\tleft=" + std::to_string(h.seconds_left);
  if (h.cols > 0 && h.rows > 0)
    line += "\tcols=" + std::to_string(h.cols) + "\trows=" + std::to_string(h.rows);
  line += "\n";
  return line.size() <= kMaxHello ? line : "";
}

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
    }
  }
  if (!alias || !emu || !left) return "the hello lacks alias, emu or left";
  *hello = std::move(h);
  return "";
}

DoorTransport::DoorTransport(boost::asio::local::stream_protocol::socket socket,
                             ConnectionOptions opts, const std::string &label)
    : executor_(socket.get_executor()),
      conn_(std::make_shared<TcpConnection>(std::move(socket), opts, label)) {
  report_.settled = true;
  report_.known = KnownTerminal{false, false};
}

void DoorTransport::read_hello(Greeted greeted) {
  greeted_ = std::move(greeted);
  conn_->start(weak_from_this());
}

void DoorTransport::refuse(std::string_view notice) {
  conn_->write(notice);
  conn_->close_after_flush();
}

void DoorTransport::start(std::weak_ptr<TransportHandler> handler) {
  handler_ = std::move(handler);
  started_ = true;
  // What came before the start is handed over on a later turn, as a read.
  auto self = shared_from_this();
  boost::asio::post(executor_, [self] {
    std::string early = std::move(self->early_);
    self->early_.clear();
    auto h = self->handler_.lock();
    if (!h) return;
    if (!early.empty()) h->on_read(early);
    if (self->closed_) h->on_closed(self->closed_why_);
  });
}

void DoorTransport::send(std::string_view bytes) {
  if (!bytes.empty()) conn_->write(bytes);
}

void DoorTransport::on_read(std::string_view bytes) {
  if (started_) {
    if (auto h = handler_.lock()) h->on_read(bytes);
    return;
  }
  if (greeted_) {
    size_t lf = bytes.find('\n');
    line_.append(bytes.substr(0, lf));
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
    early_.append(bytes.substr(0, kMaxEarly));
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    if (!why.empty()) {
      g(nullptr, why);
      return;
    }
    report_.types = {hello.ansi ? "ANSI" : "ASCII"};
    report_.cols = hello.cols;
    report_.rows = hello.rows;
    g(&hello, "");
    return;
  }
  early_.append(bytes.substr(0, kMaxEarly - std::min(kMaxEarly, early_.size())));
}

void DoorTransport::on_flushed() {
  if (!started_) return;
  if (auto h = handler_.lock()) h->on_flushed();
}

void DoorTransport::on_closed(const std::string &why) {
  closed_ = true;
  closed_why_ = why;
  if (greeted_) {
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    g(nullptr, why);
    return;
  }
  if (!started_) return;
  if (auto h = handler_.lock()) h->on_closed(why);
}

}  // namespace pilo::net
