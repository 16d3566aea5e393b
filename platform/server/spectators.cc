// spectators.cc -- the watchers of one call and the copy of its screen.
#include "platform/server/spectators.h"

#include <algorithm>

namespace pilo::server {

// One watcher: its transport, its charset, and the handler that takes
// what the transport reports.
class Spectators::Watcher : public net::TransportHandler,
                            public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(std::weak_ptr<Spectators> owner, std::shared_ptr<net::Transport> transport,
          term::Charset charset, std::shared_ptr<void> keep)
      : owner_(std::move(owner)),
        transport_(std::move(transport)),
        out_(charset, term::Music::kNone),
        keep_(std::move(keep)) {
    // A watcher's terminal is xterm-like (the page's, the sysop's): its
    // erase-screen leaves the cursor where it was.
    out_.set_screen(true, true);
  }

  void send(std::string_view bytes) {
    // The buffer is reused from call to call, so it must be emptied first. The adapter can return
    // nothing for some input, and then nothing is sent.
    scratch_.clear();
    out_.write(bytes, scratch_);
    if (!scratch_.empty()) transport_->send(scratch_);
  }
  // The notice goes through the watcher's charset like any output. The flush then brings out
  // whatever the adapter was still holding back, before the transport is told to close once all of
  // it has left.
  void finish(std::string_view notice) {
    send(notice);
    scratch_.clear();
    out_.flush(scratch_);
    transport_->send(scratch_);
    transport_->close_after_flush();
  }
  net::Transport &transport() { return *transport_; }

  // net::TransportHandler: a watcher only looks.
  void on_read(std::string_view) override {}
  void on_terminal_report() override {}
  void on_flushed() override {}
  void on_broken(const std::string &) override {}
  void on_closed(const std::string &) override {
    // Once the Spectators object is being destroyed the lock fails, so the closes its destructor
    // makes can't come back into remove() while it walks the list.
    if (auto owner = owner_.lock()) owner->remove(this);
  }

 private:
  std::weak_ptr<Spectators> owner_;
  std::shared_ptr<net::Transport> transport_;
  term::OutputAdapter out_;
  std::shared_ptr<void> keep_;
  std::string scratch_;
};

Spectators::Spectators(int cols, int rows, bool colour)
    : tunes_out_(term::Charset::kCp437, term::Music::kNone), screen_(cols, rows) {
  // Colour is dropped here once, for the copy and for the watchers alike, which is why each
  // watcher's own adapter can leave it on.
  tunes_out_.set_screen(colour, true);
}

Spectators::~Spectators() {
  for (auto &w : watchers_) w->transport().close("the call is over");
}

void Spectators::show(std::string_view bytes) {
  painted_.clear();
  tunes_out_.write(bytes, painted_);
  if (painted_.empty()) return;
  screen_.feed(painted_);
  for (size_t i = 0; i < watchers_.size(); ++i) watchers_[i]->send(painted_);
}

void Spectators::resize(int cols, int rows) { screen_.resize(cols, rows); }

bool Spectators::add(std::shared_ptr<net::Transport> transport, term::Charset charset,
                     std::shared_ptr<void> keep) {
  if (watchers_.size() >= kMaxWatchers) return false;
  auto w = std::make_shared<Watcher>(weak_from_this(), transport, charset, std::move(keep));
  // The watcher is listed before its transport starts, so a close reported from then on finds an
  // entry to remove. No show() can come between here and the repaint, as both run on one thread:
  // no change is lost or painted twice.
  watchers_.push_back(w);
  transport->start(w);
  w->send(screen_.render());
  return true;
}

void Spectators::end(std::string_view notice) {
  std::vector<std::shared_ptr<Watcher>> gone;
  // The list is emptied before any goodbye is sent. A close reported meanwhile then finds nothing
  // in remove(), and the vector being walked stays as it is.
  gone.swap(watchers_);
  for (auto &w : gone) w->finish(notice);
}

void Spectators::remove(const Watcher *w) {
  auto it = std::find_if(watchers_.begin(), watchers_.end(),
                         [w](const std::shared_ptr<Watcher> &p) { return p.get() == w; });
  // Finding no match is normal for a watcher that end() has already taken off the list.
  if (it != watchers_.end()) watchers_.erase(it);
}

}  // namespace pilo::server
