// telnet_transport.cc -- telnet on a TCP connection, as a transport.
#include "platform/net/telnet_transport.h"

namespace pilo::net {

// Joins a TCP connection to the call's handler through the telnet codec. Bytes read are fed to the
// codec, which yields the caller's data and may queue answers; the host's bytes pass through the
// same codec queue, and write_wire() after each step keeps data and negotiation in order. The
// object must be owned by a shared_ptr before start(), because the connection is handed a weak
// pointer back to it.
TelnetTransport::TelnetTransport(boost::asio::ip::tcp::socket socket, ConnectionOptions opts)
    : conn_(std::make_shared<TcpConnection>(std::move(socket), opts)) {}

void TelnetTransport::start(std::weak_ptr<TransportHandler> handler) {
  handler_ = std::move(handler);
  telnet_.start();
  write_wire();
  conn_->start(weak_from_this());
}

void TelnetTransport::send(std::string_view bytes) {
  if (bytes.empty()) return;
  telnet_.send(bytes);
  write_wire();
}

void TelnetTransport::write_wire() {
  if (!telnet_.wire_empty()) conn_->write(telnet_.take_wire());
}

bool TelnetTransport::report_changed() const {
  // Compared in place: a read that brings keys alone copies nothing.
  return report_.cols != telnet_.cols() || report_.rows != telnet_.rows() ||
         report_.settled != (telnet_.terminal_types_done() && telnet_.window_settled()) ||
         report_.types != telnet_.terminal_types();
}

TerminalReport TelnetTransport::current_report() const {
  TerminalReport r;
  r.cols = telnet_.cols();
  r.rows = telnet_.rows();
  r.types = telnet_.terminal_types();
  r.settled = telnet_.terminal_types_done() && telnet_.window_settled();
  return r;
}

void TelnetTransport::on_read(std::string_view bytes) {
  if (broken_) return;
  TelnetInput in = telnet_.feed(bytes);
  // The negotiation's answers go out at once, whatever the call does.
  write_wire();
  auto handler = handler_.lock();
  if (!handler) return;
  if (in.broken) {
    // Set before the handler runs, so reads that still arrive are dropped.
    broken_ = true;
    const std::string why = "a telnet subnegotiation past its limit";
    handler->on_broken(why);
    conn_->close(why);
    return;
  }
  if (report_changed()) {
    // Stored first, so terminal() already gives the new values inside the callback. A client
    // repeating 80 by 24 changes nothing and is not reported.
    report_ = current_report();
    handler->on_terminal_report();
  }
  handler->on_read(in.data);
}

void TelnetTransport::on_flushed() {
  if (auto handler = handler_.lock()) handler->on_flushed();
}

void TelnetTransport::on_closed(const std::string &why) {
  if (auto handler = handler_.lock()) handler->on_closed(why);
}

}  // namespace pilo::net
