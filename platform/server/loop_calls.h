// loop_calls.h -- the server's own view of each connection loop: its
// calls by channel, the channels that woke it, the statuses that may be
// due.  Private to the server's files (server.cc, calls.cc, wakeups.cc,
// stopping.cc).
//
// Threads: the loop's own thread only, except what wake_mu guards (any
// thread: a channel's notify).  See docs/host.md, Threads.
#ifndef PILO_PLATFORM_SERVER_LOOP_CALLS_H
#define PILO_PLATFORM_SERVER_LOOP_CALLS_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/server/server.h"

namespace pilo::server {

// One loop's calls, the channels that woke it and those whose statuses
// may be due.
struct Server::LoopCalls {
  LoopCalls(boost::asio::io_context &loop, size_t number, size_t channels)
      : io(loop), index(number), woken_marked(channels, 0), calls(channels), marked(channels, 0),
        hold_timer(loop) {}
  boost::asio::io_context &io;
  size_t index;                     // the loop's number (io_loops.h)
  // Channels whose notify came (from any thread), woken together by one
  // handler on the loop: a timer pass of the module's that sends to
  // thousands of channels wakes each loop once, not once a channel.
  std::mutex wake_mu;
  std::vector<int> woken;           // wake_mu
  std::vector<char> woken_marked;   // wake_mu; by channel: in woken
  bool wake_posted = false;         // wake_mu

  std::vector<std::weak_ptr<Session>> calls;  // by channel: the loop's call on it
  std::vector<int> chans;           // may be due
  std::vector<char> marked;         // by channel: in chans
  std::set<int> held;               // statuses held back
  bool posted = false;              // a deliver() is on the loop
  bool hold_armed = false;
  boost::asio::steady_timer hold_timer;    // re-looks at the held ones
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LOOP_CALLS_H
