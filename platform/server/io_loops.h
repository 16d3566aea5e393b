// io_loops.h -- the host's event loops: the main one and those that carry
// the callers' connections.
//
// Loop 0 is the main loop, run by the thread that calls run_main(); loops
// 1..count each have a thread of their own from start() until stop().
// next() chooses the loop for a new connection.  With fill 0 the
// connections go round the loops in turn.  With fill N a loop takes up to
// N calls before the next one is used, and once every loop has N the one
// with the fewest takes the next: a host with few callers keeps them on
// few loops, each busy enough to take many events at one wake-up, and a
// host with many spreads them over all.  Every
// thread that runs one of the loops knows which: current_index() and
// current() (-1 and nullptr on any other thread, a worker's say).
//
// Threads: construct, start, run_main and stop on the main thread; next(),
// loop() and the current...() calls from any.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_IO_LOOPS_H
#define PILO_PLATFORM_SERVER_IO_LOOPS_H

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace pilo::server {

class IoLoops {
 public:
  // The main loop and count loops for connections (at least one).
  explicit IoLoops(size_t count, size_t fill = 0);
  ~IoLoops();
  IoLoops(const IoLoops &) = delete;
  IoLoops &operator=(const IoLoops &) = delete;

  boost::asio::io_context &main() { return *loops_[0]; }
  // Loop i, 0 (the main one) to count().
  boost::asio::io_context &loop(size_t i) { return *loops_[i]; }
  const boost::asio::io_context &loop(size_t i) const { return *loops_[i]; }
  // The connection loops, not counting the main one.
  size_t count() const { return loops_.size() - 1; }
  // The connection loop for a new connection, and its number.
  boost::asio::io_context &next() { return *loops_[next_index()]; }
  size_t next_index();
  // A call began or ended on connection loop i (for next()).
  void call_began(size_t i);
  void call_ended(size_t i);

  // Runs each connection loop on a thread of its own.
  void start();
  // Runs the main loop on this thread until it is stopped (its own
  // stop(), or this one's): after start(), an idle loop goes on waiting.
  void run_main();
  // Stops every loop and waits for their threads.  What is still queued
  // on them stays queued until the loops are destroyed: then every loop's
  // queued handlers go first (a handler on one loop may hold a socket of
  // another), and only then the loops themselves, the main one last.
  void stop();

  // The CPUs this process may run on (sched_getaffinity: a host pinned
  // to some cores has those, not the machine's), at least 1.
  static size_t usable_cpus();

  // The loop this thread runs, by number, or -1.
  static int current_index();
  // The same loop, or nullptr.
  static boost::asio::io_context *current();

 private:
  // A loop whose services can be shut down (its queued handlers
  // destroyed) before it is destroyed.
  class Loop : public boost::asio::io_context {
   public:
    using io_context::io_context;
    using boost::asio::execution_context::shutdown;
  };
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  size_t fill_;
  std::atomic<size_t> turn_{0};
  std::unique_ptr<std::atomic<int>[]> calls_;  // by loop: its calls
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_IO_LOOPS_H
