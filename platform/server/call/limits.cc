// limits.cc -- failure windows, the login guard and the fair password queue.
#include "platform/server/call/limits.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace pilo::server {

namespace {

constexpr size_t kMaxEpisodes = 65536;  // keys remembered as reported

// Forgets the episode of a key whose count fell below the limit, and
// bounds the set.
void settle(std::unordered_set<std::string> &episodes, const std::string &key, int count,
            int limit) {
  // Once forgotten here, a key that climbs back to the limit is reported as a new episode.
  if (count < limit) episodes.erase(key);
  // Clearing the whole set bounds memory at the price that keys still at the limit can be reported
  // a second time.
  if (episodes.size() > kMaxEpisodes) episodes.clear();
}

}  // namespace

std::string address_key(std::string_view address) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return std::string(address);
  if (a.is_v4()) return a.to_string();
  auto v6 = a.to_v6();
  // This has to come before the /64 cut: mapped addresses share their first eight bytes, so all
  // IPv4 callers would otherwise fall under one key.
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  // Zeroing the last eight bytes leaves the network: 2001:db8:1:2:3:4:5:6 becomes
  // "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// At least one key is allowed, because make_room() with a bound of zero would go on erasing from
// an empty map.
EventWindow::EventWindow(std::chrono::seconds window, size_t max_keys)
    : window_(window), max_keys_(std::max<size_t>(1, max_keys)) {}

void EventWindow::forget(const std::string &key) {
  std::lock_guard<std::mutex> lock(mu_);
  keys_.erase(key);
}

size_t EventWindow::keys() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.size();
}

// Times are appended in order, so expiry only looks at the front. An event exactly window_ old is
// already out.
void EventWindow::expire(Events &e, TimePoint now) const {
  while (!e.times.empty() && now - e.times.front() >= window_) e.times.pop_front();
}

// Runs with mu_ held and leaves fewer than max_keys_ keys, so note() can add one.
void EventWindow::make_room(TimePoint now) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    expire(it->second, now);
    it = it->second.times.empty() ? keys_.erase(it) : std::next(it);
  }
  while (keys_.size() >= max_keys_) {
    // A key's age is that of its latest event, so one that is still active outlives one that went
    // quiet. back() is valid because the loop above removed every key without times.
    auto oldest = keys_.begin();
    for (auto it = keys_.begin(); it != keys_.end(); ++it)
      if (it->second.times.back() < oldest->second.times.back()) oldest = it;
    keys_.erase(oldest);
  }
}

void EventWindow::note(const std::string &key, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    if (keys_.size() >= max_keys_) make_room(now);
    it = keys_.emplace(key, Events{}).first;
  }
  Events &e = it->second;
  expire(e, now);
  e.times.push_back(now);
  if (e.times.size() > kMaxTimes) e.times.pop_front();
}

int EventWindow::count(const std::string &key, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return 0;
  expire(it->second, now);
  int n = static_cast<int>(it->second.times.size());
  // Dropping a key whose events have all expired keeps idle keys from filling the map.
  if (n == 0) keys_.erase(it);
  return n;
}

LoginGuard::LoginGuard(int limit, std::chrono::minutes window)
    : limit_(std::max(1, limit)), window_(window), by_address_(window), by_userid_(window) {}

// Takes the larger of the local and the shared count, each on its own: local 3 and shared 5 give
// 5. When the store cannot answer, the local counts stay as they are.
void LoginGuard::counts(const std::string &address, const std::string &userid, TimePoint now,
                        int *a, int *u) {
  *a = by_address_.count(address, now);
  *u = by_userid_.count(userid, now);
  int sa = 0, su = 0;
  if (shared_ && shared_->count(address, userid, window_, &sa, &su)) {
    *a = std::max(*a, sa);
    *u = std::max(*u, su);
  }
}

std::chrono::milliseconds LoginGuard::delay(const std::string &address,
                                            const std::string &userid, TimePoint now,
                                            bool known_pair) {
  std::lock_guard<std::mutex> lock(mu_);
  int a = 0, u = 0;
  counts(address, userid, now, &a, &u);
  // Asking for a delay also closes episodes whose failures have since left the window.
  settle(address_episodes_, address, a, limit_);
  settle(userid_episodes_, userid, u, limit_);
  int n = known_pair ? a : std::max(a, u);
  if (n < limit_) return std::chrono::milliseconds(0);
  // With a limit of 5, the fifth failure gives 1 s, the sixth 2 s and the eighth 8 s; the eleventh
  // would give 64 s and is cut to 60. Capping the doublings at 16 keeps the shift within int
  // however large the count is.
  int doublings = std::min(n - limit_, 16);
  auto d = std::chrono::milliseconds(kFirstDelay) * (1 << doublings);
  return std::min<std::chrono::milliseconds>(d, kMaxDelay);
}

LoginGuard::Crossed LoginGuard::failed(const std::string &address, const std::string &userid,
                                       TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  // The failure is noted before counting, so the try that reaches the limit is itself the one
  // reported.
  by_address_.note(address, now);
  by_userid_.note(userid, now);
  if (shared_) shared_->note(address, userid);
  int a = 0, u = 0;
  counts(address, userid, now, &a, &u);
  Crossed c;
  // insert() reports true only for a key not yet in the set. With a limit of 3, the third failure
  // sets the flag and the fourth does not.
  if (a >= limit_) c.address = address_episodes_.insert(address).second;
  if (u >= limit_) c.userid = userid_episodes_.insert(userid).second;
  settle(address_episodes_, address, a, limit_);
  settle(userid_episodes_, userid, u, limit_);
  return c;
}

int LoginGuard::failures(const std::string &address, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  return by_address_.count(address, now);
}

void LoginGuard::succeeded(const std::string &userid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (shared_) shared_->forget(userid);
  by_userid_.forget(userid);
  // Ending the episode along with the count lets a later run of failures be reported again.
  userid_episodes_.erase(userid);
}

// With no workers take_ready() would never start a job, hence the minimum of one.
HashQueue::HashQueue(size_t workers, Runner on_worker, Runner on_loop)
    : workers_(std::max<size_t>(1, workers)),
      on_worker_(std::move(on_worker)),
      on_loop_(std::move(on_loop)) {}

CapWindow::CapWindow(std::chrono::seconds window, int limit)
    : window_(window), limit_(std::max(0, limit)) {}

void CapWindow::expire(TimePoint now) {
  while (!times_.empty() && now - times_.front() >= window_) times_.pop_front();
}

// This reserves nothing; an event counts only once note() is called.
bool CapWindow::allows(TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  expire(now);
  return static_cast<int>(times_.size()) < limit_;
}

bool CapWindow::note(TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  expire(now);
  times_.push_back(now);
  while (static_cast<int>(times_.size()) > limit_ && !times_.empty()) times_.pop_front();
  return static_cast<int>(times_.size()) == limit_;
}

void HashQueue::submit(const std::string &key, int priority, Job job, Done done) {
  priority = std::clamp(priority, 0, kHashPriorities - 1);
  std::vector<Started> start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto &q = waiting_[key];
    q.push_back(Pending{priority, std::move(job), std::move(done)});
    ++queued_;
    // A key is in turn_ at most once, and never while it is busy. A key that already has waiting
    // jobs is in line, and a busy one is put back by finished(). The priority used is that of the
    // key's first waiting job, so a more urgent job added behind it does not move the key forward.
    if (q.size() == 1 && !busy_.count(key)) turn_[priority].push_back(key);
    start = take_ready();
  }
  // Launched after the lock is released: a runner that calls straight through would reach
  // finished(), which takes mu_ again.
  launch(std::move(start));
}

std::vector<HashQueue::Started> HashQueue::take_ready() {
  std::vector<Started> start;
  // Each free worker searches again from priority 0, so later priorities start only when the
  // earlier lines are empty. With two workers, if A has three jobs and B one at the same priority,
  // A's first and B's run together, and A's second waits for its first to finish.
  while (running_ < workers_) {
    std::deque<std::string> *turn = nullptr;
    for (auto &t : turn_)
      if (!t.empty()) {
        turn = &t;
        break;
      }
    if (turn == nullptr) break;
    std::string key = std::move(turn->front());
    turn->pop_front();
    auto it = waiting_.find(key);
    if (it == waiting_.end() || it->second.empty()) continue;
    Pending p = std::move(it->second.front());
    it->second.pop_front();
    // A key whose last job was just taken leaves waiting_ but stays in busy_, which is what holds
    // back its next submission.
    if (it->second.empty()) waiting_.erase(it);
    --queued_;
    ++running_;
    busy_.insert(key);
    start.push_back(Started{std::move(key), std::move(p)});
  }
  return start;
}

void HashQueue::launch(std::vector<Started> start) {
  for (Started &s : start) {
    // The closures hold a plain pointer to the queue, so it must outlive every job handed to the
    // runners.
    on_worker_([this, key = std::move(s.key), job = std::move(s.pending.job),
                done = std::move(s.pending.done)]() mutable {
      job();
      on_loop_([this, key, done = std::move(done)] { finished(key, done); });
    });
  }
}

void HashQueue::finished(const std::string &key, const Done &done) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    busy_.erase(key);
    // The key rejoins at the back of the line for its next job's priority, behind keys already
    // waiting there.
    if (auto it = waiting_.find(key); it != waiting_.end() && !it->second.empty())
      turn_[it->second.front().priority].push_back(key);
  }
  // Called without the lock and after the slot is released, so done() may itself submit, even for
  // the same key.
  done();
  std::vector<Started> start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    start = take_ready();
  }
  launch(std::move(start));
}

size_t HashQueue::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

size_t HashQueue::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_;
}

}  // namespace pilo::server
