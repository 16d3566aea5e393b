// crew.h -- loadbots' callers on their threads: the bots, spread over
// threads of their own (Crew), and the watchers of their games on the
// web page, on one more (Audience).  The main thread only looks on: each
// thread publishes its counts every kWatchEvery, and takes the main
// thread's word for when to keep figures and when to stop.
//
// Threads: a caller is touched by the thread that drives it only, until
// stop() has joined that thread; the counts may be read from any.
#ifndef PILO_BENCH_LOAD_CREW_H
#define PILO_BENCH_LOAD_CREW_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bots/address.h"
#include "bench/bots/clock.h"
#include "bench/bots/line.h"
#include "bench/bots/player.h"

namespace pilo::bench {

// How often the callers' threads publish their counts, and the main
// thread looks at them.
inline constexpr auto kWatchEvery = std::chrono::milliseconds(10);

// Where the bots call, and the process that serves there.
struct Target {
  uint32_t address = kLocalHost;
  int port = 0;
  int web_port = 0;  // the web page's, for watchers
  pid_t pid = -1;    // -1: not known
  std::vector<pid_t> more;  // further hosts on the same ports (loadbots --hosts)
};

// What /proc says of every host of the target, added up.
ProcReading read_hosts(const Target &target);

// The bots, spread over threads: bot i runs on thread i % threads, each
// thread driving its own share with run_callers().  Each bot thread
// publishes how many of its bots play, are logged on, have stopped at
// logon or are gone.
class Crew {
 public:
  struct Count {
    int playing = 0, logged_on = 0, stopped = 0, gone = 0;
  };

  Crew(const std::vector<std::unique_ptr<Player>> &bots, int threads);
  ~Crew() { stop(); }
  Crew(const Crew &) = delete;
  Crew &operator=(const Crew &) = delete;

  void start();
  // The counts the threads published last.
  Count count() const;
  // Every bot keeps figures from its thread's next turn on.
  void record() { record_.store(true, std::memory_order_release); }
  // Stops the threads and joins them.
  void stop();

 private:
  struct Share {
    std::vector<Player *> bots;
    std::atomic<int> playing{0}, logged_on{0}, stopped{0}, gone{0};
  };

  void drive(Share &s);
  static void publish(Share &s);

  std::vector<std::unique_ptr<Share>> shares_;
  std::vector<std::thread> threads_;
  std::atomic<bool> record_{false}, stop_{false};
};

// A watcher of one bot's game on the web page (/watch/USERID): it reads
// what comes and counts it -- or, stalled, takes nothing more once the
// host has accepted it, with a small receive buffer, as a watcher that
// stops reading does.
class Watcher : public Caller {
 public:
  static constexpr int kStallBuffer = 4096;

  Watcher(uint32_t from, const Target &target, std::string userid, bool stall)
      : from_(from), target_(target), path_("/watch/" + std::move(userid)), stall_(stall) {}

  void step(Clock::time_point now) override;
  bool watching() const { return watching_ && !line.ended(); }
  bool let_go() const { return watching_ && line.ended(); }
  uint64_t bytes() const { return bytes_; }

 private:
  uint32_t from_;
  Target target_;
  std::string path_;
  bool stall_;
  bool watching_ = false;  // the host accepted it and sent the screen
  uint64_t bytes_ = 0;     // received, framing included
};

// The watchers, one for each of n bots (user-ids prefix<i>) from the
// addresses of 127.1.0.0/16, on a thread of their own.
class Audience {
 public:
  Audience(int n, const std::string &prefix, bool stall, const Target &target);
  ~Audience() { stop(); }
  Audience(const Audience &) = delete;
  Audience &operator=(const Audience &) = delete;

  void start();
  // Watching now, as the thread published last.
  int watching() const { return watching_.load(std::memory_order_relaxed); }
  void stop();
  // After stop(): watching at the end, let go, and the bytes received.
  int still() const;
  int let_go() const;
  uint64_t bytes() const;

 private:
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> watching_{0};
  Clock::time_point counted_{};
};

// The watchers the host counts, over every game, from its /api/online
// (-1: no answer).  A stalled watcher cannot see itself let go: it reads
// nothing, the host's close among it.
int watchers_counted(const Target &target);

}  // namespace pilo::bench

#endif  // PILO_BENCH_LOAD_CREW_H
