// output.cc -- the call's output, one path for every byte the channel
// sends: the translation mode (look-alikes), lone CRs made CR LF, the
// watchers' copy, the adapter (charset and tunes), the transport; and the
// drains reported back to the module.
#include "platform/server/call/session.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"
#include "platform/server/replay/recorder.h"

namespace pilo::server {

namespace asio = boost::asio;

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
    bool in_game = false, versus = false;
    if (logged_on_ && recorder_) {
      // The recording follows the module's in-game flag, read under the
      // lock.  A versus room's screen is full-screen too, but no game
      // plays there.
      HostLock lock;
      const uint32_t flags = HostSystem::get().record(chan_)->flags;
      in_game = (flags & CHF_INGAME) != 0 && (flags & CHF_ROOM) == 0;
      versus = (flags & CHF_VERSUS) != 0;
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
    if (recorder_) {
      recorder_->set_versus(versus);  // a game begun in a room is a versus game
      recorder_->take(in_game, spectators_->shown(), spectators_->cols(), spectators_->rows());
    }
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

void Session::on_flushed() {
  if (!logged_on_) return;
  // More output going out means the buffer has not emptied: its own
  // on_flushed follows.  Output that put nothing on the wire is no reason
  // to wait: no report would come for it.
  if (pump()) return;
  if (written_mark_ > reported_mark_) {
    reported_mark_ = written_mark_;
    {
      HostLock lock;
      HostSystem::get().drained(chan_, written_mark_);
    }
    pump();
    host_.statuses_may_be_due(chan_);
  }
}

}  // namespace pilo::server
