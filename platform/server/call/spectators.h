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
// Threads: a Spectators lives on its call's loop (own, given when made):
// every call but count() is made there.  A watcher's transport may live
// on another loop (the web page's connection, the door socket's): what
// goes to it, and its report that it closed, are posted between the two.
// count() may be read from any thread.  Held by shared_ptr (the watchers
// hold it weakly).
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_SPECTATORS_H
#define PILO_PLATFORM_SERVER_SPECTATORS_H

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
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

  // The call's loop, the caller's screen size, and whether the caller
  // sees colours.
  Spectators(boost::asio::any_io_executor own, int cols, int rows, bool colour);
  ~Spectators();

  // The caller's output; see above.
  void show(std::string_view bytes);
  // What the last show() painted: its bytes without tunes (recorder.h
  // takes them).
  std::string_view shown() const { return painted_; }
  // The caller's window changed.
  void resize(int cols, int rows);
  // A new watcher on an open transport, which lives on loop, shown the
  // screen in charset; keep is held as long as the watcher watches (a
  // count it is in).  False (and nothing started) when kMaxWatchers
  // already watch.
  bool add(std::shared_ptr<net::Transport> transport, boost::asio::any_io_executor loop,
           term::Charset charset, std::shared_ptr<void> keep = nullptr);
  // Watchers now; any thread.
  size_t count() const { return count_.load(std::memory_order_relaxed); }
  // The copy's size (the caller's screen, within the copy's bounds); any thread.
  int cols() const { return cols_.load(std::memory_order_relaxed); }
  int rows() const { return rows_.load(std::memory_order_relaxed); }
  // The call is over: every watcher is sent notice and let go once it
  // has left.
  void end(std::string_view notice);

 private:
  class Watcher;
  void remove(const std::shared_ptr<Watcher> &w);

  boost::asio::any_io_executor own_;
  term::OutputAdapter tunes_out_;  // the caller's output without tunes (and colour, if none)
  term::ScreenModel screen_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  std::string painted_;            // scratch: show()'s bytes without tunes
  std::atomic<size_t> count_{0};   // watchers_.size(), for other threads
  std::atomic<int> cols_{0}, rows_{0};  // screen_'s size, for other threads
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SPECTATORS_H
