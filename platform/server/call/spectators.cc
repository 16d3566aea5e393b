// spectators.cc -- the watchers of one call and the copy of its screen.
#include "platform/server/call/spectators.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace pilo::server {

namespace asio = boost::asio;

// One watcher: its transport, its charset, and the handler that takes
// what the transport reports.  Everything but its making runs on the
// transport's loop.
class Spectators::Watcher : public net::TransportHandler,
                            public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(std::weak_ptr<Spectators> owner, asio::any_io_executor owner_loop,
          std::shared_ptr<net::Transport> transport, asio::any_io_executor loop,
          term::Charset charset, std::shared_ptr<void> keep)
      : owner_(std::move(owner)),
        owner_loop_(std::move(owner_loop)),
        transport_(std::move(transport)),
        loop_(std::move(loop)),
        out_(charset, term::Music::kNone),
        keep_(std::move(keep)) {
    // A watcher's terminal is xterm-like (the page's, the sysop's): its
    // erase-screen leaves the cursor where it was.
    out_.set_screen(true, true);
  }

  const asio::any_io_executor &loop() const { return loop_; }

  void start(const std::string &screen) {
    // The transport gets a weak pointer because the watcher already owns the transport through
    // transport_; a strong one back would keep both alive for good.
    transport_->start(weak_from_this());
    send(screen);
  }
  void send(std::string_view bytes) {
    scratch_.clear();
    out_.write(bytes, scratch_);
    if (!scratch_.empty()) transport_->send(scratch_);
  }
  // The flush brings out what out_ still holds back after the notice, and the close waits until
  // the queued bytes have left.
  void finish(std::string_view notice) {
    send(notice);
    scratch_.clear();
    out_.flush(scratch_);
    transport_->send(scratch_);
    transport_->close_after_flush();
  }
  void close() { transport_->close("the call is over"); }

  // net::TransportHandler: a watcher only looks.
  void on_read(std::string_view) override {}
  void on_terminal_report() override {}
  void on_flushed() override {}
  void on_broken(const std::string &) override {}
  void on_closed(const std::string &) override {
    // This runs on the transport's loop, but the list belongs to the call's loop, so the removal
    // is posted there. self keeps the watcher alive until then; the owner may be gone by that
    // time, hence the lock().
    asio::post(owner_loop_, [owner = owner_, self = shared_from_this()] {
      if (auto o = owner.lock()) o->remove(self);
    });
  }

 private:
  std::weak_ptr<Spectators> owner_;
  asio::any_io_executor owner_loop_;
  std::shared_ptr<net::Transport> transport_;
  asio::any_io_executor loop_;
  term::OutputAdapter out_;
  // Not read here; holding it is its whole use, and it is released with the watcher.
  std::shared_ptr<void> keep_;
  std::string scratch_;
};

Spectators::Spectators(asio::any_io_executor own, int cols, int rows, bool colour)
    : own_(std::move(own)), tunes_out_(term::Charset::kCp437, term::Music::kNone), screen_(cols, rows) {
  tunes_out_.set_screen(colour, true);
  cols_ = screen_.cols();
  rows_ = screen_.rows();
}

Spectators::~Spectators() {
  // Each posted call holds its watcher, so it outlives the list. After end() the list is empty,
  // and watchers still flushing their notice are not cut off here.
  for (auto &w : watchers_) asio::post(w->loop(), [w] { w->close(); });
}

void Spectators::show(std::string_view bytes) {
  painted_.clear();
  tunes_out_.write(bytes, painted_);
  if (painted_.empty()) return;
  screen_.feed(painted_);
  if (watchers_.empty()) return;
  // The posted sends run later, when another show() may have overwritten painted_, so they share
  // one unchanging copy.
  auto shared = std::make_shared<const std::string>(painted_);
  for (auto &w : watchers_) asio::post(w->loop(), [w, shared] { w->send(*shared); });
}

void Spectators::resize(int cols, int rows) {
  screen_.resize(cols, rows);
  // Read back from the copy, which may have bounded the size asked for.
  cols_ = screen_.cols();
  rows_ = screen_.rows();
}

bool Spectators::add(std::shared_ptr<net::Transport> transport, asio::any_io_executor loop,
                     term::Charset charset, std::shared_ptr<void> keep) {
  if (watchers_.size() >= kMaxWatchers) return false;
  auto w = std::make_shared<Watcher>(weak_from_this(), own_, std::move(transport), std::move(loop),
                                     charset, std::move(keep));
  watchers_.push_back(w);
  count_.store(watchers_.size(), std::memory_order_relaxed);
  // The repaint is rendered now, in the same turn that lists the watcher: it holds everything
  // shown so far, and each later show() posts its bytes behind it.
  asio::post(w->loop(), [w, screen = screen_.render()] { w->start(screen); });
  return true;
}

void Spectators::end(std::string_view notice) {
  std::vector<std::shared_ptr<Watcher>> gone;
  // With the list emptied first, a later show() reaches none of them, and the remove() that
  // follows each close finds nothing to erase.
  gone.swap(watchers_);
  count_.store(0, std::memory_order_relaxed);
  // notice is a view that may not last until the post runs, so each watcher gets its own string.
  for (auto &w : gone) asio::post(w->loop(), [w, text = std::string(notice)] { w->finish(text); });
}

void Spectators::remove(const std::shared_ptr<Watcher> &w) {
  auto it = std::find(watchers_.begin(), watchers_.end(), w);
  if (it != watchers_.end()) watchers_.erase(it);
  count_.store(watchers_.size(), std::memory_order_relaxed);
}

}  // namespace pilo::server
