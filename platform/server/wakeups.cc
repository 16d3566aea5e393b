// wakeups.cc -- each connection loop's wake-ups and status delivery: a
// channel's notify (from any thread: the module's timer pass) marks the
// channel for its call's loop, which pumps the output and delivers the
// statuses that are due; statuses held for undrained output are looked at
// again on a timer.  And the modules' real-time kicks, on the main loop.
#include "platform/server/server.h"

#include <boost/asio/post.hpp>

#include "platform/host/hostsys.h"
#include "platform/server/loop_calls.h"

namespace pilo::server {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kKickTick{250};     // how often kicks are looked at
constexpr std::chrono::milliseconds kHoldTick{50};      // re-look at held statuses

}  // namespace

void Server::notify(LoopCalls &loop, int chan) {
  {
    std::lock_guard<std::mutex> lock(loop.wake_mu);
    if (!loop.woken_marked[chan]) {
      loop.woken_marked[chan] = 1;
      loop.woken.push_back(chan);
    }
    if (loop.wake_posted) return;
    loop.wake_posted = true;
  }
  asio::post(loop.io, [this, &loop] { wake_all(loop); });
}

void Server::wake_all(LoopCalls &loop) {
  std::vector<int> chans;
  {
    std::lock_guard<std::mutex> lock(loop.wake_mu);
    chans.swap(loop.woken);
    for (int c : chans) loop.woken_marked[c] = 0;
    loop.wake_posted = false;
  }
  for (int c : chans) wake(loop, c);
}

void Server::wake(LoopCalls &loop, int chan) {
  std::shared_ptr<Session> s = loop.calls[chan].lock();
  if (!s) {
    LoopCalls *owner = chan_loop_[chan].load(std::memory_order_acquire);
    if (owner != &loop) {
      // The channel has a call on another loop since it was noted here.
      notify(*owner, chan);
      return;
    }
    HostSystem::get().channel(chan)->take_unsent();  // nobody to send it to
    return;
  }
  s->pump();
  statuses_may_be_due(chan);
}

size_t Server::loop_index(const asio::io_context &loop) const {
  for (size_t i = 0; i <= loops_.count(); ++i)
    if (&loops_.loop(i) == &loop) return i;
  return 0;
}

Server::LoopCalls &Server::loop_calls() {
  const int i = IoLoops::current_index();
  return *per_loop_[i < 0 ? 0 : static_cast<size_t>(i)];
}

void Server::statuses_may_be_due(int chan) {
  if (!h_valid(chan)) return;
  // Nothing waiting, nothing to deliver: a status injected later wakes
  // the loop for itself.
  HostSystem &h = HostSystem::get();
  if (h.channel(chan)->statuses_waiting() == 0 && !h.hangups_waiting()) return;
  LoopCalls &due = loop_calls();
  if (!due.marked[chan]) {
    due.marked[chan] = 1;
    due.chans.push_back(chan);
  }
  deliver_soon(due);
}

void Server::deliver_soon(LoopCalls &due) {
  if (due.posted) return;
  due.posted = true;
  asio::post(due.io, [this, &due] { deliver(due); });
}

void Server::deliver(LoopCalls &due) {
  due.posted = false;
  std::vector<int> chans;
  chans.swap(due.chans);
  for (int c : chans) due.marked[c] = 0;
  HostSystem &h = HostSystem::get();
  // Into the modules only when there is something to deliver.
  bool waiting = h.hangups_waiting();
  for (int c : chans) waiting = waiting || h.channel(c)->statuses_waiting() > 0;
  if (waiting) {
    HostLock lock;
    h.deliver_due(chans);
  }
  for (int c : chans) {
    if (auto s = due.calls[c].lock()) s->pump();
    if (h.channel(c)->statuses_waiting() > 0) due.held.insert(c);
  }
  arm_hold_timer(due);
}

void Server::arm_hold_timer(LoopCalls &due) {
  if (due.hold_armed || due.held.empty() || stopping_) return;
  due.hold_armed = true;
  due.hold_timer.expires_after(kHoldTick);
  due.hold_timer.async_wait([this, &due](const boost::system::error_code &ec) {
    due.hold_armed = false;
    if (ec) return;
    std::set<int> held;
    held.swap(due.held);
    for (int c : held) {
      if (!due.marked[c]) {
        due.marked[c] = 1;
        due.chans.push_back(c);
      }
    }
    deliver_soon(due);
  });
}

void Server::tick_kicks() {
  if (stopping_) return;
  {
    HostLock lock;
    HostSystem::get().run_kicks(false);
  }
  kick_timer_.expires_after(kKickTick);
  kick_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) tick_kicks();
  });
}

}  // namespace pilo::server
