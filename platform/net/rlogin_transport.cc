// rlogin_transport.cc -- RLogin on a TCP connection, as a transport.
#include "platform/net/rlogin_transport.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>

namespace pilo::net {

RloginTransport::RloginTransport(boost::asio::ip::tcp::socket socket, ConnectionOptions opts)
    : executor_(socket.get_executor()),
      conn_(std::make_shared<TcpConnection>(std::move(socket), opts)) {
  report_.settled = true;
}

void RloginTransport::read_handshake(Greeted greeted) {
  greeted_ = std::move(greeted);
  conn_->start(weak_from_this());
}

void RloginTransport::accept_handshake() { conn_->write(std::string_view("\0", 1)); }

void RloginTransport::refuse(std::string_view notice) {
  conn_->write(notice);
  conn_->close_after_flush();
}

void RloginTransport::start(std::weak_ptr<TransportHandler> handler) {
  handler_ = std::move(handler);
  started_ = true;
  if (!closed_) {
    // The urgent byte asks the client for its window size.
    const int fd = conn_->native_handle();
    if (fd >= 0) (void)::send(fd, &kWindowRequest, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // What came before the start is handed over on a later turn, as a read.
  auto self = shared_from_this();
  boost::asio::post(executor_, [self] {
    std::string early = std::move(self->early_);
    self->early_.clear();
    if (!early.empty()) self->deliver(early);
    if (self->closed_) {
      if (auto h = self->handler_.lock()) h->on_closed(self->closed_why_);
    }
  });
}

void RloginTransport::send(std::string_view bytes) {
  if (!bytes.empty()) conn_->write(bytes);
}

void RloginTransport::deliver(std::string_view bytes) {
  WindowFilter::Out out = window_.feed(bytes);
  auto handler = handler_.lock();
  if (!handler) return;
  if (out.window && (out.window->cols != report_.cols || out.window->rows != report_.rows)) {
    report_.cols = out.window->cols;
    report_.rows = out.window->rows;
    handler->on_terminal_report();
  }
  handler->on_read(out.data);
}

void RloginTransport::on_read(std::string_view bytes) {
  if (started_) {
    deliver(bytes);
    return;
  }
  if (greeted_) {
    size_t used = fields_.feed(bytes);
    bytes.remove_prefix(used);
    if (fields_.state() == NulFields::State::kTooLong) {
      Greeted g = std::move(greeted_);
      greeted_ = nullptr;
      g(nullptr, "a handshake field longer than " + std::to_string(kMaxHandshakeField) + " bytes");
      return;
    }
    if (fields_.state() == NulFields::State::kDone) {
      const std::vector<std::string> &f = fields_.fields();
      RloginTerminal t = parse_terminal_field(f[3]);
      if (!t.type.empty()) report_.types = {t.type};
      report_.speed = t.speed;
      early_.append(bytes.substr(0, kMaxEarly));
      Greeted g = std::move(greeted_);
      greeted_ = nullptr;
      g(&f, "");
    }
    return;
  }
  early_.append(bytes.substr(0, kMaxEarly - std::min(kMaxEarly, early_.size())));
}

void RloginTransport::on_flushed() {
  if (!started_) return;
  if (auto handler = handler_.lock()) handler->on_flushed();
}

void RloginTransport::on_closed(const std::string &why) {
  closed_ = true;
  closed_why_ = why;
  if (greeted_) {
    Greeted g = std::move(greeted_);
    greeted_ = nullptr;
    g(nullptr, why);
    return;
  }
  if (!started_) return;
  if (auto handler = handler_.lock()) handler->on_closed(why);
}

}  // namespace pilo::net
