// output.cc -- the call's output, one path for every byte the channel
// sends: the translation mode (look-alikes), lone CRs made CR LF, the
// watchers' copy, the adapter (charset and tunes), the transport; and the
// drains reported back to the module.
#include "platform/server/call/session.h"

#include <algorithm>
#include <deque>

#include <boost/asio/post.hpp>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"
#include "platform/server/replay/recorder.h"

namespace pilo::server {

namespace asio = boost::asio;

namespace {

constexpr size_t kDrainsPerHold = 16;  // drains told in one hold of the entry lock

}  // namespace

void Session::say(std::string_view text) {
  if (stage_ == Stage::kGone) return;
  if (chan_ < 0)
    unsent_.append(text);
  else
    HostSystem::get().send_own(chan_, text);  // counted: the module learns the host wrote
  pump();
}

bool Session::pump() {
  if (stage_ == Stage::kGone) return false;
  uint64_t mark = 0;
  std::string bytes;
  if (chan_ < 0)
    bytes.swap(unsent_);
  else
    bytes = HostSystem::get().channel(chan_)->take_unsent(&mark);
  const uint64_t taken_before = written_mark_;
  bool wrote = false;
  if (!bytes.empty()) {
    // The channel's copy of its translation, and the caller's own as the
    // session set it at logon: no entry lock for a read.
    const int xltmod = logged_on_ ? HostSystem::get().channel(chan_)->translation() : XLT_TERM;
    const int own = logged_on_ ? own_xltmod_ : XLT_TERM;  // a 7-bit caller stays 7-bit in play
    bool in_game = false;
    if (logged_on_ && recorder_) {
      // The recording follows the module's in-game flag, read under the lock.
      HostLock lock;
      in_game = (HostSystem::get().record(chan_)->flags & CHF_INGAME) != 0;
    }
    std::string translated;
    if (net::lookalikes_due(xltmod, own)) {
      net::translate_output(bytes, xltmod, own, translated);
      bytes.swap(translated);
    }
    if (xltmod != XLT_SCREEN) {  // a lone CR is a new line (platform/chan/lineends.h)
      std::string lines;
      lineends_.expand(bytes, lines);
      bytes.swap(lines);
    }
    if (spectators_) spectators_->show(bytes);
    if (recorder_)
      recorder_->take(in_game, spectators_->shown(), spectators_->cols(), spectators_->rows());
    std::string adapted;
    adapted.reserve(bytes.size() + bytes.size() / 2);
    out_.write(bytes, adapted);
    transport_->send(adapted);
    wrote = !adapted.empty();
    // What the adapter holds back has not left; it goes with what follows.
    written_mark_ = mark - std::min<uint64_t>(mark, out_.held());
  }
  // Bytes adapted away are gone as surely as bytes sent; with no
  // on_flushed to come, nothing else would report them.
  if (!wrote && written_mark_ != taken_before && logged_on_ && !transport_->flush_due()) drain_soon();
  return wrote;
}

void Session::drain_soon() { post_once(&Session::drain_posted_, &Session::drain_now); }

void Session::drain_now() {
  if (stage_ != Stage::kGone && !transport_->flush_due()) on_flushed();
}

void Session::finish_output() {
  pump();
  std::string rest;
  out_.flush(rest);
  transport_->send(rest);
}

// The calls of one loop whose output has drained and whose drain waits
// to be reported under the entry lock: a call's own with the next hold
// the loop takes for its key, the rest by a turn posted for them, at most
// kDrainsPerHold in each hold, so that a loop with many callers neither
// takes the lock once for each drain nor keeps the other loops (and its
// own keys) waiting while it tells hundreds.  A service of the loop's:
// the loop's own thread alone touches it.
class Session::LoopDrains : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit LoopDrains(asio::execution_context &loop) : service(loop) {}
  std::deque<std::weak_ptr<Session>> calls;
  bool posted = false;  // a turn that reports them is on the loop

  // Puts a turn on the loop that reports the next of them, unless one is there.
  void post() {
    if (posted || calls.empty()) return;
    posted = true;
    asio::post(static_cast<asio::io_context &>(context()), [this] {
      posted = false;
      // All of them, a few in each hold: the other loops take the lock
      // between the holds.
      while (!calls.empty()) {
        std::vector<std::shared_ptr<Session>> told;
        {
          HostLock lock;
          told = report_drains(*this, nullptr);
        }
        after_drains(told);
      }
    });
  }

 private:
  void shutdown() override { calls.clear(); }
};

asio::execution_context::id Session::LoopDrains::id;

Session::LoopDrains &Session::loop_drains(asio::io_context &loop) {
  return asio::use_service<LoopDrains>(static_cast<asio::execution_context &>(loop));
}

void Session::on_flushed() {
  if (!logged_on_) return;
  // More output going out means the buffer has not emptied: its own
  // on_flushed follows.  Output that put nothing on the wire is no reason
  // to wait: no report would come for it.
  if (pump()) return;
  if (written_mark_ <= reported_mark_) return;
  // What has left: output pumped before the report is made is not.
  flushed_mark_ = written_mark_;
  if (drain_queued_) return;
  drain_queued_ = true;
  drains_->calls.push_back(weak_from_this());
  drains_->post();
}

bool Session::report_own_drain() {
  drain_queued_ = false;
  if (stage_ == Stage::kGone || !logged_on_ || flushed_mark_ <= reported_mark_) return false;
  reported_mark_ = flushed_mark_;
  HostSystem::get().drained(chan_, flushed_mark_);
  return true;
}

std::vector<std::shared_ptr<Session>> Session::report_drains(LoopDrains &drains, Session *own) {
  std::vector<std::shared_ptr<Session>> told;
  if (own != nullptr) {
    // A key's hold: the call's own drain, before its key; the others' wait
    // for their turn (this call's entry stays in the list and is passed by).
    if (own->drain_queued_ && own->report_own_drain()) told.push_back(own->shared_from_this());
    return told;
  }
  for (size_t n = 0; n < kDrainsPerHold && !drains.calls.empty(); ++n) {
    std::shared_ptr<Session> s = drains.calls.front().lock();
    drains.calls.pop_front();
    if (s && s->drain_queued_ && s->report_own_drain()) told.push_back(std::move(s));
  }
  return told;
}

void Session::after_drains(const std::vector<std::shared_ptr<Session>> &told) {
  for (const std::shared_ptr<Session> &s : told) {
    // The drain call may have sent more, or made statuses due.
    s->pump();
    s->host_.statuses_may_be_due(s->chan_);
  }
}

}  // namespace pilo::server
