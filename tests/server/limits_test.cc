// The limits against hostile callers: address keys, failure windows, the
// login guard's growing wait and the password queue's turns.
#include "platform/server/call/limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pilo::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const TimePoint kT0 = TimePoint{} + std::chrono::hours(1000);

TEST(AddressKey, CountsIpv4AsItIsAndIpv6ByItsNetwork) {
  const std::pair<const char *, const char *> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},                     // an IPv4-mapped address
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},         // a subscriber's /64
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"unknown", "unknown"},                                // no address at all
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(address_key(in), want) << in;
}

TEST(EventWindow, CountsOnlyTheWindowAndStaysBounded) {
  EventWindow w(seconds(60), 3);
  w.note("a", kT0);
  w.note("a", kT0 + seconds(30));
  EXPECT_EQ(w.count("a", kT0 + seconds(59)), 2);
  EXPECT_EQ(w.count("a", kT0 + seconds(60)), 1);  // the first has left the window
  EXPECT_EQ(w.count("a", kT0 + seconds(90)), 0);
  EXPECT_EQ(w.count("never", kT0), 0);

  // One key's events past the cap read as the cap.
  for (int i = 0; i < 100; ++i) w.note("b", kT0);
  EXPECT_EQ(w.count("b", kT0), static_cast<int>(EventWindow::kMaxTimes));

  // Past max_keys, keys out of the window go first, then the oldest.
  EventWindow k(seconds(60), 3);
  k.note("old", kT0);
  k.note("x", kT0 + seconds(50));
  k.note("y", kT0 + seconds(55));
  k.note("z", kT0 + seconds(70));  // "old" has expired: it makes room
  EXPECT_EQ(k.keys(), 3u);
  EXPECT_EQ(k.count("x", kT0 + seconds(70)), 1);
  k.note("w", kT0 + seconds(71));  // nothing expired: the oldest, "x", goes
  EXPECT_EQ(k.keys(), 3u);
  EXPECT_EQ(k.count("x", kT0 + seconds(71)), 0);
  EXPECT_EQ(k.count("y", kT0 + seconds(71)), 1);
}

TEST(LoginGuard, TriesWaitPastTheLimitLongerWithEachFailure) {
  LoginGuard g(5, minutes(15));
  TimePoint t = kT0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.delay("1.2.3.4", "alice", t), milliseconds(0));
    g.failed("1.2.3.4", "alice", t);
  }
  EXPECT_EQ(g.delay("1.2.3.4", "alice", t), milliseconds(0));
  g.failed("1.2.3.4", "alice", t);  // the fifth
  const milliseconds want[] = {milliseconds(1000), milliseconds(2000), milliseconds(4000),
                               milliseconds(8000)};
  for (milliseconds w : want) {
    EXPECT_EQ(g.delay("1.2.3.4", "bob", t), w);  // the address is slowed, whoever is tried
    EXPECT_EQ(g.delay("5.6.7.8", "alice", t), w);  // and so is the user-id, from anywhere
    EXPECT_EQ(g.delay("5.6.7.8", "bob", t), milliseconds(0));  // others are not
    g.failed("1.2.3.4", "alice", t);
  }
  for (int i = 0; i < 20; ++i) g.failed("1.2.3.4", "alice", t);
  EXPECT_EQ(g.delay("1.2.3.4", "alice", t), LoginGuard::kMaxDelay);
  // The window passes: tries are checked at once again.
  EXPECT_EQ(g.delay("1.2.3.4", "alice", t + minutes(15)), milliseconds(0));
}

TEST(LoginGuard, EachEpisodeIsReportedOnceAndALoginClearsTheUserid) {
  LoginGuard g(3, minutes(15));
  auto fail = [&](const char *addr, const char *user, TimePoint t) {
    LoginGuard::Crossed c = g.failed(addr, user, t);
    return std::string(c.address ? "A" : "") + (c.userid ? "U" : "");
  };
  EXPECT_EQ(fail("1.1.1.1", "sysop", kT0), "");
  EXPECT_EQ(fail("1.1.1.1", "sysop", kT0), "");
  EXPECT_EQ(fail("1.1.1.1", "sysop", kT0), "AU");  // both reach the limit
  EXPECT_EQ(fail("1.1.1.1", "sysop", kT0), "");    // the same episode
  EXPECT_EQ(fail("2.2.2.2", "sysop", kT0), "");    // the user-id's episode goes on
  // A later episode is reported again.
  TimePoint later = kT0 + minutes(20);
  EXPECT_EQ(g.delay("1.1.1.1", "x", later), milliseconds(0));
  EXPECT_EQ(fail("1.1.1.1", "a", later), "");
  EXPECT_EQ(fail("1.1.1.1", "b", later), "");
  EXPECT_EQ(fail("1.1.1.1", "c", later), "A");
  // The owner's login ends the user-id's count; the address's stays.
  g.failed("3.3.3.3", "carol", later);
  g.failed("3.3.3.3", "carol", later);
  g.failed("3.3.3.3", "carol", later);
  EXPECT_GT(g.delay("4.4.4.4", "carol", later), milliseconds(0));
  g.succeeded("carol");
  EXPECT_EQ(g.delay("4.4.4.4", "carol", later), milliseconds(0));
  EXPECT_GT(g.delay("3.3.3.3", "dave", later), milliseconds(0));
}

TEST(LoginGuard, AnAccountsOwnAddressIsNotSlowedByOthersGuessingIt) {
  LoginGuard g(3, minutes(15));
  for (int i = 0; i < 6; ++i) g.failed("6.6.6." + std::to_string(i), "carol", kT0);
  // From anywhere else the guessed account waits; from an address carol
  // logged on from before only that address's own failures count.
  EXPECT_GT(g.delay("5.5.5.5", "carol", kT0), milliseconds(0));
  EXPECT_EQ(g.delay("5.5.5.5", "carol", kT0, true), milliseconds(0));
  for (int i = 0; i < 3; ++i) g.failed("5.5.5.5", "dave", kT0);
  EXPECT_GT(g.delay("5.5.5.5", "carol", kT0, true), milliseconds(0));
  EXPECT_EQ(g.failures("5.5.5.5", kT0), 3);
  EXPECT_EQ(g.failures("7.7.7.7", kT0), 0);
}

TEST(CapWindow, CountsEveryoneTogetherAndSaysOnceWhenTheCapIsReached) {
  CapWindow c(std::chrono::hours(1), 3);
  std::vector<bool> reached;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(c.allows(kT0 + seconds(i)));
    reached.push_back(c.note(kT0 + seconds(i)));
  }
  EXPECT_EQ(reached, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(c.allows(kT0 + minutes(59)));
  EXPECT_TRUE(c.allows(kT0 + minutes(60)));  // the first has left the hour
}

// A queue whose workers and loop are run by hand.
struct ManualQueue {
  std::vector<std::function<void()>> on_worker;
  std::vector<std::function<void()>> on_loop;
  std::vector<std::string> order;  // which key's job ran, in order
  HashQueue q;

  explicit ManualQueue(size_t workers)
      : q(workers, [this](std::function<void()> f) { on_worker.push_back(std::move(f)); },
          [this](std::function<void()> f) { on_loop.push_back(std::move(f)); }) {}

  void submit(const std::string &key, int priority = kHashPriorityClean) {
    q.submit(key, priority, [this, key] { order.push_back(key); }, [] {});
  }
  // Finishes the job that started first: its worker runs, then the loop.
  void finish_one() {
    ASSERT_FALSE(on_worker.empty());
    auto job = std::move(on_worker.front());
    on_worker.erase(on_worker.begin());
    job();
    auto done = std::move(on_loop.front());
    on_loop.erase(on_loop.begin());
    done();
  }
};

TEST(HashQueue, OneAddressNeverHoldsMoreThanOneWorkerAndAddressesTakeTurns) {
  ManualQueue m(2);
  for (int i = 0; i < 10; ++i) m.submit("flood");
  m.submit("alice");
  m.submit("bob");
  // Two workers, but the flood has only one of them.
  EXPECT_EQ(m.q.running(), 2u);
  EXPECT_EQ(m.on_worker.size(), 2u);
  while (!m.on_worker.empty()) m.finish_one();
  ASSERT_EQ(m.order.size(), 12u);
  // alice and bob were checked among the first three, not after the flood.
  std::vector<std::string> first(m.order.begin(), m.order.begin() + 3);
  EXPECT_NE(std::find(first.begin(), first.end(), "alice"), first.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "bob"), first.end());
  EXPECT_EQ(m.q.running(), 0u);
  EXPECT_EQ(m.q.queued(), 0u);
}

TEST(HashQueue, KnownCallersGoFirstAndGuessersLast) {
  ManualQueue m(1);
  m.submit("busy");  // takes the one worker
  for (int i = 0; i < 5; ++i) m.submit("guesser" + std::to_string(i), kHashPrioritySuspect);
  m.submit("newcomer", kHashPriorityClean);
  m.submit("regular", kHashPriorityKnown);
  while (!m.on_worker.empty()) m.finish_one();
  ASSERT_EQ(m.order.size(), 8u);
  EXPECT_EQ(m.order[0], "busy");
  EXPECT_EQ(m.order[1], "regular");
  EXPECT_EQ(m.order[2], "newcomer");
  EXPECT_EQ(m.order[3], "guesser0");
}

TEST(HashQueue, JobsOfOneKeyRunInOrderAndTheirDoneRunsOnTheLoop) {
  std::vector<int> done;
  std::vector<std::function<void()>> worker, loop;
  HashQueue q(4, [&](std::function<void()> f) { worker.push_back(std::move(f)); },
              [&](std::function<void()> f) { loop.push_back(std::move(f)); });
  for (int i = 0; i < 3; ++i) q.submit("k", [] {}, [&done, i] { done.push_back(i); });
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(worker.size(), 1u);  // the next starts only when the last is done
    auto w = std::move(worker.front());
    worker.clear();
    w();
    EXPECT_EQ(done.size(), static_cast<size_t>(round));  // not before the loop runs it
    auto l = std::move(loop.front());
    loop.clear();
    l();
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace pilo::server
