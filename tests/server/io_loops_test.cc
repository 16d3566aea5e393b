// io_loops_test.cc -- which connection loop takes a new connection, that
// each loop's thread knows its loop, and that the loops go safely.
#include "platform/server/io_loops.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <vector>

namespace pilo::server {
namespace {

// The loops chosen for n new calls in a row, each counted as begun.
std::vector<size_t> choose(IoLoops &loops, int n) {
  std::vector<size_t> chosen;
  for (int i = 0; i < n; ++i) {
    chosen.push_back(loops.next_index());
    loops.call_began(chosen.back());
  }
  return chosen;
}

TEST(IoLoops, LoopsFillUpInOrderThenTheOneWithTheFewestTakesTheNext) {
  struct Case {
    size_t count, fill;
    int calls;
    std::vector<size_t> chosen;
  };
  const Case cases[] = {
      {3, 0, 5, {1, 2, 3, 1, 2}},           // in turn
      {3, 2, 8, {1, 1, 2, 2, 3, 3, 1, 2}},  // filled, then the fewest
      {2, 1, 4, {1, 2, 1, 2}},              // fill 1: the fewest every time
  };
  for (const Case &c : cases) {
    IoLoops loops(c.count, c.fill);
    EXPECT_EQ(choose(loops, c.calls), c.chosen) << c.count << " loops, fill " << c.fill;
  }
  // A loop whose call ended takes the next one again.
  IoLoops loops(3, 2);
  choose(loops, 6);
  loops.call_ended(2);
  EXPECT_EQ(loops.next_index(), 2u);
}

TEST(IoLoops, EachLoopsThreadKnowsItsLoop) {
  IoLoops loops(2);
  EXPECT_EQ(IoLoops::current_index(), -1);
  loops.start();
  for (size_t i = 1; i <= 2; ++i) {
    std::promise<std::pair<int, boost::asio::io_context *>> seen;
    boost::asio::post(loops.loop(i), [&seen] {
      seen.set_value({IoLoops::current_index(), IoLoops::current()});
    });
    auto got = seen.get_future().get();
    EXPECT_EQ(got.first, static_cast<int>(i));
    EXPECT_EQ(got.second, &loops.loop(i));
  }
  loops.stop();
}

// A handler still queued on one loop may hold a socket of another (a
// watcher's handler holds the watched call's connection, say): the loops
// go without touching a loop that is gone, whichever holds what.  Run
// under AddressSanitizer, a socket closed after its loop would be a use
// after free.
TEST(IoLoops, HandlersQueuedAtTheEndMayHoldSocketsOfAnyOtherLoop) {
  auto loops = std::make_unique<IoLoops>(2);
  loops->start();
  loops->stop();  // what is queued from now on stays queued
  auto hold = [&](size_t on, size_t of) {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(loops->loop(of));
    socket->open(boost::asio::ip::tcp::v4());
    boost::asio::post(loops->loop(on), [socket] { socket->close(); });
  };
  hold(1, 2);
  hold(2, 1);
  hold(0, 2);
  hold(2, 0);
  loops.reset();
}

}  // namespace
}  // namespace pilo::server
