// rlogin_transport.cc -- RLogin on a TCP connection, as a transport.
#include "platform/net/rlogin_transport.h"

#include <sys/socket.h>

namespace pilo::net {

RloginTransport::RloginTransport(boost::asio::ip::tcp::socket socket, ConnectionOptions opts)
    : PrefaceTransport(std::make_shared<TcpConnection>(std::move(socket), opts),
                       socket.get_executor()) {
  report_.settled = true;
}

void RloginTransport::read_handshake(Greeted greeted) {
  greeted_ = std::move(greeted);
  open();
}

// The length is given because a view made from the literal alone would stop at the NUL and be
// empty.
void RloginTransport::accept_handshake() { conn_->write(std::string_view("\0", 1)); }

void RloginTransport::refuse(std::string_view notice) {
  conn_->write(notice);
  conn_->close_after_flush();
}

void RloginTransport::start(std::weak_ptr<TransportHandler> handler) {
  if (!closed()) {
    // The urgent byte asks the client for its window size.
    const int fd = conn_->native_handle();
    // Sent straight on the socket, past conn_. The flags keep a full socket from blocking the loop
    // and a gone peer from raising SIGPIPE; a failure is ignored, and the size then stays as it
    // was.
    if (fd >= 0) (void)::send(fd, &kWindowRequest, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  PrefaceTransport::start(std::move(handler));
}

void RloginTransport::deliver(std::string_view bytes) {
  // The filter is fed first, since it holds back a control split over two reads.
  WindowFilter::Out out = window_.feed(bytes);
  auto handler = handler_.lock();
  if (!handler) return;
  // Only a changed size is reported, and before the bytes of the same read.
  if (out.window && (out.window->cols != report_.cols || out.window->rows != report_.rows)) {
    report_.cols = out.window->cols;
    report_.rows = out.window->rows;
    handler->on_terminal_report();
  }
  handler->on_read(out.data);
}

void RloginTransport::preface(std::string_view bytes) {
  // No callback left means the owner has its answer, so these bytes belong to the call.
  if (!greeted_) {
    keep(bytes);
    return;
  }
  size_t used = fields_.feed(bytes);
  bytes.remove_prefix(used);
  if (fields_.state() == NulFields::State::kTooLong) {
    // Moved out and cleared before the call, so that a close arriving later does not tell the
    // owner twice.
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    g(nullptr, "a handshake field longer than " + std::to_string(kMaxHandshakeField) + " bytes");
    return;
  }
  if (fields_.state() == NulFields::State::kDone) {
    const std::vector<std::string> &f = fields_.fields();
    // kDone means four fields, so f[3] exists. The report is filled before the callback, where the
    // owner may already look at it.
    RloginTerminal t = parse_terminal_field(f[3]);
    if (!t.type.empty()) report_.types = {t.type};
    report_.speed = t.speed;
    keep(bytes);
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    g(&f, "");
  }
}

void RloginTransport::preface_closed(const std::string &why) {
  if (!greeted_) return;
  Greeted g = std::move(greeted_);
  greeted_ = nullptr;
  g(nullptr, why);
}

}  // namespace pilo::net
