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
  const uint64_t taken_before = written_mark_;
  bool wrote = false;
  // The channel's pieces, each with the record's flags as they stood when
  // its bytes were written: no entry lock here.
  for (bool more = true; more;) {
    Channel::Piece piece;
    if (chan_ < 0)
      piece.bytes.swap(unsent_);
    else
      piece = HostSystem::get().channel(chan_)->take_piece();
    more = piece.more;
    if (piece.bytes.empty()) continue;
    std::string &bytes = piece.bytes;
    // The channel's copy of its translation, and the caller's own as the
    // session set it at logon: no entry lock for a read.
    const int xltmod = logged_on_ ? HostSystem::get().channel(chan_)->translation() : XLT_TERM;
    const int own = logged_on_ ? own_xltmod_ : XLT_TERM;  // a 7-bit caller stays 7-bit in play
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
      // The recording follows the module's in-game flag.  A versus room's
      // screen is full-screen too, but no game plays there; a game begun
      // in a room is a versus game.
      const uint32_t flags = logged_on_ ? piece.flags : 0;
      recorder_->set_versus((flags & CHF_VERSUS) != 0);
      recorder_->take((flags & CHF_INGAME) != 0 && (flags & CHF_ROOM) == 0, spectators_->shown(),
                      spectators_->cols(), spectators_->rows());
    }
    std::string adapted;
    adapted.reserve(bytes.size() + bytes.size() / 2);
    out_.write(bytes, adapted);
    transport_->send(adapted);
    wrote = wrote || !adapted.empty();
    // What the adapter holds back has not left; it goes with what follows.
    written_mark_ = piece.mark - std::min<uint64_t>(piece.mark, out_.held());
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
