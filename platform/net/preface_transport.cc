// preface_transport.cc -- the hand-over from a way in's preface to the call.
#include "platform/net/preface_transport.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace pilo::net {

PrefaceTransport::PrefaceTransport(std::shared_ptr<TcpConnection> conn,
                                   boost::asio::any_io_executor executor)
    : conn_(std::move(conn)), executor_(std::move(executor)) {}

void PrefaceTransport::start(std::weak_ptr<TransportHandler> handler) {
  handler_ = std::move(handler);
  started_ = true;
  // What came before the start is handed over on a later turn, as a read.
  auto self = shared_from_this();
  // The lambda holds a shared pointer, so the transport lives until the hand-over has run.
  boost::asio::post(executor_, [self] {
    std::string early = std::move(self->early_);
    self->early_.clear();
    if (!early.empty()) self->deliver(early);
    // A close before the start was told only to preface_closed, so the handler hears of it here,
    // after the bytes that came before it.
    if (self->closed_) {
      if (auto h = self->handler_.lock()) h->on_closed(self->closed_why_);
    }
  });
}

void PrefaceTransport::send(std::string_view bytes) {
  if (!bytes.empty()) conn_->write(bytes);
}

// The handler is held weakly: once the call is gone, its bytes are dropped.
void PrefaceTransport::deliver(std::string_view bytes) {
  if (auto h = handler_.lock()) h->on_read(bytes);
}

void PrefaceTransport::keep(std::string_view bytes) {
  // The inner min keeps the subtraction from going below zero. With 4000 bytes kept and 200 more
  // coming, 96 are taken and 104 dropped.
  early_.append(bytes.substr(0, kMaxEarly - std::min(kMaxEarly, early_.size())));
}

void PrefaceTransport::on_read(std::string_view bytes) {
  if (started_)
    deliver(bytes);
  else
    preface(bytes);
}

void PrefaceTransport::on_flushed() {
  if (!started_) return;
  if (auto h = handler_.lock()) h->on_flushed();
}

void PrefaceTransport::on_closed(const std::string &why) {
  // Recorded before the branch, so closed() is already true inside preface_closed and a later
  // start() can still pass the reason on.
  closed_ = true;
  closed_why_ = why;
  if (!started_) {
    preface_closed(why);
    return;
  }
  if (auto h = handler_.lock()) h->on_closed(why);
}

}  // namespace pilo::net
