// io_loops.cc -- the main loop and the connection loops, each on its thread.
#include "platform/server/io_loops.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace pilo::server {

namespace asio = boost::asio;

namespace {

thread_local int t_index = -1;
thread_local asio::io_context *t_loop = nullptr;

}  // namespace

IoLoops::IoLoops(size_t count, size_t fill) : fill_(fill) {
  count = std::max<size_t>(1, count);
  for (size_t i = 0; i <= count; ++i) loops_.push_back(std::make_unique<Loop>(1));
  calls_ = std::make_unique<std::atomic<int>[]>(count + 1);
}

IoLoops::~IoLoops() {
  stop();
  // A handler still queued on one loop may hold a socket or a timer of
  // another, which it closes as it is destroyed: every loop's services are
  // shut down (the queued handlers destroyed) while every loop still
  // exists.  Then the loops go, the main one last.
  for (auto &l : loops_) l->shutdown();
  while (!loops_.empty()) loops_.pop_back();
}

size_t IoLoops::next_index() {
  if (fill_ == 0) return 1 + turn_.fetch_add(1, std::memory_order_relaxed) % count();
  size_t fewest = 1;
  for (size_t i = 1; i <= count(); ++i) {
    const int n = calls_[i].load(std::memory_order_relaxed);
    if (n < static_cast<int>(fill_)) return i;
    if (n < calls_[fewest].load(std::memory_order_relaxed)) fewest = i;
  }
  return fewest;
}

void IoLoops::call_began(size_t i) { calls_[i].fetch_add(1, std::memory_order_relaxed); }

void IoLoops::call_ended(size_t i) { calls_[i].fetch_sub(1, std::memory_order_relaxed); }

void IoLoops::start() {
  // The main loop too runs until stop(), idle or not.
  guards_.emplace_back(loops_[0]->get_executor());
  for (size_t i = 1; i < loops_.size(); ++i) {
    guards_.emplace_back(loops_[i]->get_executor());
    threads_.emplace_back([this, i] {
      t_index = static_cast<int>(i);
      t_loop = loops_[i].get();
      loops_[i]->run();
    });
  }
}

void IoLoops::run_main() {
  t_index = 0;
  t_loop = loops_[0].get();
  loops_[0]->run();
  t_index = -1;
  t_loop = nullptr;
}

void IoLoops::stop() {
  guards_.clear();
  for (auto &l : loops_) l->stop();
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

size_t IoLoops::usable_cpus() {
  // A set large enough for any machine's CPU numbers.
  const size_t most = std::max<size_t>(1024, std::thread::hardware_concurrency());
  cpu_set_t *set = CPU_ALLOC(most);
  if (set == nullptr) return std::max(1u, std::thread::hardware_concurrency());
  const size_t bytes = CPU_ALLOC_SIZE(most);
  size_t n = 0;
  if (sched_getaffinity(0, bytes, set) == 0) n = static_cast<size_t>(CPU_COUNT_S(bytes, set));
  CPU_FREE(set);
  return n > 0 ? n : std::max(1u, std::thread::hardware_concurrency());
}

int IoLoops::current_index() { return t_index; }

asio::io_context *IoLoops::current() { return t_loop; }

}  // namespace pilo::server
