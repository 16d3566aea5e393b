// host_threads_test.cc -- the host's calls documented as safe from any
// thread, made from another thread while the host's thread works.  Run
// under ThreadSanitizer, no data race may be reported.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host/hostsys.h"
#include "platform/testhost/testhost.h"

namespace pilo::test {
namespace {

constexpr int kChans = 8;
constexpr int kRounds = 2000;  // hang-ups the other thread asks for, per channel

bool online(int chan) { return (HostSystem::get().record(chan)->flags & CHF_ONLINE) != 0; }

// Another thread asks for hang-ups while the host's thread carries them
// out and lets a new caller take each freed channel, over and over; at the
// end every hang-up asked for has been carried out, and none waits.
TEST(HostThreads, HangupsAskedFromAnotherThreadAreCarriedOutByTheHostsThread) {
  TestHost host(TestHostOptions{.channels = kChans});
  host.add_account({.userid = "caller"});
  HostSystem &h = HostSystem::get();
  int hung = 0;  // host thread only
  h.on_hangup = [&hung](int) { ++hung; };
  for (int c = 0; c < kChans; ++c) host.connect(c, "caller");

  auto ask_all = [&h](int rounds) {
    for (int r = 0; r < rounds; ++r)
      for (int c = 0; c < kChans; ++c) h.request_hangup(c);
  };
  std::atomic<bool> done{false};
  std::thread asker([&] {
    ask_all(kRounds);
    done = true;
  });
  while (!done) {
    HostLock lock;
    if (h.hangups_waiting()) h.deliver_due();
    for (int c = 0; c < kChans; ++c)
      if (!online(c)) host.connect(c, "caller");
  }
  asker.join();
  std::thread([&] { ask_all(1); }).join();
  {
    HostLock lock;
    h.deliver_due();
  }
  for (int c = 0; c < kChans; ++c) EXPECT_FALSE(online(c)) << "channel " << c;
  EXPECT_FALSE(h.hangups_waiting());
  EXPECT_GE(hung, kChans);
  h.on_hangup = nullptr;
}

}  // namespace
}  // namespace pilo::test
