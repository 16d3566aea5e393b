// crew.cc -- loadbots' bots and watchers on their threads.
#include "bench/load/crew.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace pilo::bench {

namespace {

// What f counts of each watcher, summed.
template <class F>
uint64_t total(const std::vector<std::unique_ptr<Watcher>> &watchers, F f) {
  uint64_t n = 0;
  for (const auto &w : watchers) n += f(*w);
  // The sum is 64-bit, so one helper serves both the byte counts and the bool answers, where each
  // true adds 1.
  return n;
}

}  // namespace

// ---- Crew ------------------------------------------------------------------

Crew::Crew(const std::vector<std::unique_ptr<Player>> &bots, int threads) {
  for (int t = 0; t < threads; ++t) shares_.push_back(std::make_unique<Share>());
  // Bots are dealt out in turn: with 5 bots and 2 threads, one share gets bots 0, 2 and 4, the
  // other 1 and 3. Shares hold plain pointers, so the caller's bots must outlive the threads.
  for (size_t i = 0; i < bots.size(); ++i)
    shares_[i % shares_.size()]->bots.push_back(bots[i].get());
}

void Crew::start() {
  for (auto &share : shares_) threads_.emplace_back([this, s = share.get()] { drive(*s); });
}

Crew::Count Crew::count() const {
  Count c;
  // Shares are read one after another while their threads run, so the sum may mix counts published
  // at slightly different moments.
  for (const auto &s : shares_) {
    c.playing += s->playing.load(std::memory_order_relaxed);
    c.logged_on += s->logged_on.load(std::memory_order_relaxed);
    c.stopped += s->stopped.load(std::memory_order_relaxed);
    c.gone += s->gone.load(std::memory_order_relaxed);
  }
  return c;
}

void Crew::stop() {
  stop_.store(true, std::memory_order_release);
  for (std::thread &t : threads_) t.join();
  // Emptying the list makes a second stop() harmless; the destructor calls it again after an
  // explicit one.
  threads_.clear();
}

void Crew::drive(Share &s) {
  std::vector<Caller *> callers(s.bots.begin(), s.bots.end());
  for (Player *b : s.bots) b->record = false;
  bool recording = false;
  Clock::time_point counted{};
  run_callers(callers, [&](Clock::time_point now) {
    // The bots' record fields are plain, so only their own thread writes them; record() just
    // raises the atomic flag that is seen here, and the local flag makes the switch happen once.
    if (!recording && record_.load(std::memory_order_acquire)) {
      recording = true;
      for (Player *b : s.bots) b->record = true;
    }
    if (now - counted >= kWatchEvery) {
      counted = now;
      publish(s);
    }
    return !stop_.load(std::memory_order_acquire);
  });
  // One last count after the loop, so that count() after stop() shows the final state rather than
  // one up to kWatchEvery old.
  publish(s);
}

void Crew::publish(Share &s) {
  // The counts overlap: a bot that logged on and then died can be in both on and gone.
  int playing = 0, on = 0, stopped = 0, gone = 0;
  for (const Player *b : s.bots) {
    playing += b->playing();
    on += b->logged_on();
    stopped += b->stage() == Player::Stage::kLoggedOn;
    gone += b->stage() == Player::Stage::kDead;
  }
  s.playing.store(playing, std::memory_order_relaxed);
  s.logged_on.store(on, std::memory_order_relaxed);
  s.stopped.store(stopped, std::memory_order_relaxed);
  s.gone.store(gone, std::memory_order_relaxed);
}

// ---- Watchers --------------------------------------------------------------

void Watcher::step(Clock::time_point now) {
  if (!line.is_open() && !line.ended()) {
    line.open_websocket(from_, target_.address, target_.web_port, now, path_,
                        stall_ ? kStallBuffer : 0);
    return;
  }
  bytes_ += line.fresh();
  // An upgraded line counts as watching only once bytes have come with it. The flag is never
  // cleared, so line.ended() alone later tells let_go() from watching().
  if (line.upgraded() && line.fresh() > 0 && !watching_) {
    watching_ = true;
    if (stall_) line.stall();
  }
}

Audience::Audience(int n, const std::string &prefix, bool stall, const Target &target) {
  for (int i = 0; i < n; ++i)
    watchers_.push_back(std::make_unique<Watcher>(loopback_address(1, i), target,
                                                  prefix + std::to_string(i), stall));
}

void Audience::start() {
  thread_ = std::thread([this] {
    std::vector<Caller *> callers;
    for (auto &w : watchers_) callers.push_back(w.get());
    run_callers(callers, [this](Clock::time_point now) {
      if (now - counted_ >= kWatchEvery) {
        counted_ = now;
        // still() reads the watchers' plain fields, so while the thread runs only it may call
        // this; others read the published number through watching().
        watching_.store(still(), std::memory_order_relaxed);
      }
      return !stop_.load(std::memory_order_acquire);
    });
  });
}

void Audience::stop() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

int Audience::still() const {
  return static_cast<int>(total(watchers_, [](const Watcher &w) { return w.watching(); }));
}

// A watcher that never got as far as watching is in neither this count nor still().
int Audience::let_go() const {
  return static_cast<int>(total(watchers_, [](const Watcher &w) { return w.let_go(); }));
}

uint64_t Audience::bytes() const {
  return total(watchers_, [](const Watcher &w) { return w.bytes(); });
}

int watchers_counted(const Target &target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The limit of 5 seconds holds for each recv(), not for the whole answer.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(target.web_port));
  to.sin_addr.s_addr = htonl(target.address);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    // The Host a browser names: the page answers to its own names only.
    const std::string req =
        "GET /api/online HTTP/1.0\r\nHost: " + address_text(target.address) + "\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The key tells an answer without watchers, which gives 0, from no usable answer, -1.
  if (got.find("\"games\":") == std::string::npos) return -1;
  int n = 0;
  const std::string key = "\"watchers\":";
  for (size_t at = got.find(key); at != std::string::npos; at = got.find(key, at + 1))
    n += std::atoi(got.c_str() + at + key.size());
  return n;
}

ProcReading read_hosts(const Target &target) {
  ProcReading all = read_proc(target.pid);
  for (pid_t p : target.more) {
    const ProcReading r = read_proc(p);
    all.cpu_s += r.cpu_s;
    all.main_cpu_s += r.main_cpu_s;
    all.threads += r.threads;
    all.rss_kib += r.rss_kib;
    // Each host's peak may fall at a different time, so this sum can exceed the most they ever
    // held together.
    all.hwm_kib += r.hwm_kib;
  }
  return all;
}

}  // namespace pilo::bench
