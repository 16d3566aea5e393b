// host_threads_test.cc -- the host's calls documented as safe from any
// thread, made from another thread while the host's thread works.  Run
// under ThreadSanitizer, no data race may be reported.  And what a
// channel's output belongs to, whichever thread wrote it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// A channel's output is taken in pieces, each with the record's flags as
// they stood when its bytes were written: a write under the entry lock
// (the module's routines, which alone change the flags) gives them; a
// write from a module's own thread belongs to the flags of the write
// before it.  So the bytes before a game's first screen, in the same
// hold, are no game's, and the game's last ones are the game's, however
// late the call's loop takes them.
TEST(HostThreads, ChannelOutputIsTakenWithTheFlagsItsBytesWereWrittenUnder) {
  TestHost host(TestHostOptions{.channels = 1});
  host.add_account({.userid = "caller"});
  host.connect(0, "caller");
  HostSystem &h = HostSystem::get();
  usrchn *u = h.record(0);
  const uint32_t menu = u->flags;
  const uint32_t game = menu | CHF_INGAME;
  h.channel(0)->take_unsent();  // whatever the logon sent
  {
    HostLock lock;
    btuxmt(0, "level? ");
    u->flags = game;
    btuxmt(0, "[play]");
  }
  std::thread([] { btuxmt(0, "[fall]"); }).join();  // the module's timer pass
  {
    HostLock lock;
    btuxmt(0, "[over]");
    u->flags = menu;
    btuxmt(0, "[menu]");
  }
  std::thread([] { btuxmt(0, "[idle]"); }).join();
  struct Want {
    std::string bytes;
    uint32_t flags;
  };
  const std::vector<Want> want = {
      {"level? ", menu}, {"[play][fall][over]", game}, {"[menu][idle]", menu}};
  uint64_t mark = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const Channel::Piece p = h.channel(0)->take_piece();
    EXPECT_EQ(p.bytes, want[i].bytes) << i;
    EXPECT_EQ(p.flags, want[i].flags) << i;
    EXPECT_EQ(p.more, i + 1 < want.size()) << i;
    mark += want[i].bytes.size();
    EXPECT_EQ(p.mark, mark) << i;
  }
  EXPECT_EQ(h.channel(0)->take_piece().bytes, "");
}

}  // namespace
}  // namespace pilo::test
