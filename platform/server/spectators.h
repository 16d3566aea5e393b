// spectators.h -- the people watching one call, and the screen they join.
//
// A call that is logged on keeps a copy of its caller's screen
// (term::ScreenModel) and a list of watchers, each on a transport of its
// own: the web page's read-only terminal (/watch/USERID) or the sysop's
// `pilohost watch USERID` over the door socket.  show() takes the
// caller's output as the caller's terminal is meant to paint it (CP437
// and ANSI, after the look-alikes and line ends, before the caller's
// charset and tunes): the tunes are taken out, colours too when the
// caller has none, and the rest paints the copy and goes to every
// watcher in the watcher's charset.  A watcher who joins gets the copy's
// repaint first, so it sees the screen at once, then every change.
//
// Watching never touches the caller's call: nothing a watcher does or
// fails to do reaches the channel, its drains or its pacing.  A watcher
// is read-only (what it sends is dropped); one that falls behind by more
// than its transport's backlog limit is dropped by the transport.  At
// most kMaxWatchers watch one call.
//
// Memory: the copy is four bytes a cell of the caller's screen (80x24:
// 7.5 KiB; bounded by ScreenModel's largest size), made at logon; each
// watcher's own buffers are its transport's, bounded by its backlog limit.
//
// Threads: the host's (the event loop's) only.  Held by shared_ptr (the
// watchers' handlers hold it weakly).
#ifndef PILO_PLATFORM_SERVER_SPECTATORS_H
#define PILO_PLATFORM_SERVER_SPECTATORS_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/transport.h"
#include "platform/term/outxlt.h"
#include "platform/term/screen_model.h"

namespace pilo::server {

class Spectators : public std::enable_shared_from_this<Spectators> {
 public:
  static constexpr size_t kMaxWatchers = 100;

  // The caller's screen size, and whether the caller sees colours.
  Spectators(int cols, int rows, bool colour);
  ~Spectators();

  // The caller's output; see above.
  void show(std::string_view bytes);
  // The caller's window changed.
  void resize(int cols, int rows);
  // A new watcher on an open transport, shown the screen in charset;
  // keep is held as long as the watcher watches (a count it is in).
  // False (and nothing started) when kMaxWatchers already watch.
  bool add(std::shared_ptr<net::Transport> transport, term::Charset charset,
           std::shared_ptr<void> keep = nullptr);
  // Watchers now.
  size_t count() const { return watchers_.size(); }
  const term::ScreenModel &screen() const { return screen_; }
  // The call is over: every watcher is sent notice and let go once it
  // has left.
  void end(std::string_view notice);

 private:
  class Watcher;
  void remove(const Watcher *w);

  term::OutputAdapter tunes_out_;  // the caller's output without tunes (and colour, if none)
  term::ScreenModel screen_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  std::string painted_;            // scratch: the last show()'s bytes, adapted
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SPECTATORS_H
