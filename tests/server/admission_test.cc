// Who may come in: the admission's places, their displacement, the known
// addresses' reserve and the deadlines under pressure, stepped by hand.
#include "platform/server/call/admission.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pilo::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = Admission::Clock;

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1000);

Admission::Limits limits(int places, int reserved = 0, int per_address = 4, int pushes = 2) {
  Admission::Limits l;
  for (auto &p : l.pools) {
    p.places = places;
    p.reserved = reserved;
    p.per_address = per_address;
    p.pushes = pushes;
    p.grace = seconds(2);
    p.pressed_deadline = seconds(15);
  }
  return l;
}

// Connections by name, each with its place and what it heard.
struct Crowd {
  explicit Crowd(Admission::Limits l, uint32_t seed = 7) : a(l, seed) {}
  Admission a;
  std::map<std::string, std::shared_ptr<Admission::Place>> places;
  std::map<std::string, Eviction> evicted;
  std::vector<std::string> cut;  // the evicted, in order

  // Admits name from address at t; the refusal, kNone when let in.
  Refusal come(const std::string &name, const std::string &address, Clock::time_point t,
               bool trusted = false, Pool pool = Pool::kCalls) {
    Refusal why = Refusal::kNone;
    auto p = a.admit(
        pool, address, trusted, [this, name](Eviction e) {
          evicted[name] = e;
          cut.push_back(name);
        }, t, &why);
    if (p) places[name] = p;
    return why;
  }
  bool held(const std::string &name) { return places.count(name) && places[name]->held(); }
  int holding() {
    int n = 0;
    for (auto &[name, p] : places) n += p->held();
    return n;
  }
};

TEST(Admission, AnAddressHoldsAFewPlacesAndAPlaceGivenBackIsFreeAgain) {
  Crowd c(limits(100, 0, 2));
  EXPECT_EQ(c.come("a1", "1.1.1.1", kT0), Refusal::kNone);
  EXPECT_EQ(c.come("a2", "1.1.1.1", kT0), Refusal::kNone);
  EXPECT_EQ(c.come("a3", "1.1.1.1", kT0), Refusal::kAddressFull);
  EXPECT_EQ(c.come("b1", "2.2.2.2", kT0), Refusal::kNone);
  c.places.erase("a1");  // the connection went
  EXPECT_EQ(c.come("a3", "1.1.1.1", kT0), Refusal::kNone);
  EXPECT_EQ(c.a.counts(Pool::kCalls).held, 3);
  EXPECT_EQ(c.a.counts(Pool::kCalls).refused_address, 1u);
  // Each pool counts apart.
  EXPECT_EQ(c.come("w1", "1.1.1.1", kT0, false, Pool::kWatchers), Refusal::kNone);
}

TEST(Admission, WhenFullTheOneThatHasDoneLeastGivesWayAndNeverAYoungOne) {
  Crowd c(limits(3));
  c.come("idle", "1.0.0.1", kT0);
  c.come("spoke", "1.0.0.2", kT0);
  c.come("typed", "1.0.0.3", kT0);
  c.places["spoke"]->progress(Progress::kSpoke);
  c.places["typed"]->progress(Progress::kTyped);
  // Within the grace nobody gives way.
  EXPECT_EQ(c.come("early", "9.0.0.1", kT0 + seconds(1)), Refusal::kFull);
  // After it, the one that sent nothing; then the one that sent nothing
  // that moves a login on; the newcomers themselves are young.
  EXPECT_EQ(c.come("n1", "9.0.0.2", kT0 + seconds(3)), Refusal::kNone);
  EXPECT_FALSE(c.held("idle"));
  EXPECT_EQ(c.evicted["idle"], Eviction::kDisplaced);
  EXPECT_EQ(c.come("n2", "9.0.0.3", kT0 + seconds(3)), Refusal::kNone);
  EXPECT_FALSE(c.held("spoke"));
  EXPECT_TRUE(c.held("typed"));
  EXPECT_EQ(c.come("n3", "9.0.0.4", kT0 + seconds(4)), Refusal::kFull);
  // The newcomers are past their grace later; n1 and n2 did nothing, so
  // one of them gives way before "typed" does.
  EXPECT_EQ(c.come("n4", "9.0.0.5", kT0 + seconds(6)), Refusal::kNone);
  EXPECT_TRUE(c.held("typed"));
  EXPECT_EQ(c.a.counts(Pool::kCalls).displaced, 3u);
}

TEST(Admission, ACrowdWhosePlacesAreAllYoungStillMakesRoomForACaller) {
  // Four addresses hold four places each, all just taken, and call again
  // and again (a crowd that calls as fast as it is cut).  A caller from a
  // fifth address takes one at once; the crowd's address that lost it
  // does not take another's.
  Crowd c(limits(16));
  for (int addr = 0; addr < 4; ++addr)
    for (int i = 0; i < 14; ++i)
      c.come("x" + std::to_string(addr) + std::to_string(i), "6.6.6." + std::to_string(addr), kT0);
  EXPECT_EQ(c.come("caller", "5.5.5.5", kT0), Refusal::kNone);
  ASSERT_EQ(c.cut.size(), 1u);
  const std::string cut = c.cut.at(0);
  const std::string crowd_address = "6.6.6." + cut.substr(1, 1);
  EXPECT_EQ(c.come("again", crowd_address, kT0), Refusal::kFull);
}

TEST(Admission, ReconnectingOftenWinsNothing) {
  // A crowd of 12 addresses holds every place of theirs, and each calls
  // again as soon as a call of its is cut.  A newcomer's call cuts one;
  // that address's new call cuts another's, and so on -- but each
  // address may displace only twice a window, so the chain ends, and a
  // caller who has typed stays through it all.
  Crowd c(limits(49, 0, 4, 2));
  auto t = kT0;
  std::map<std::string, std::string> address_of;
  int n = 0;
  auto call = [&](const std::string &address) {
    const std::string name = "x" + std::to_string(n++);
    address_of[name] = address;
    return c.come(name, address, t);
  };
  for (int addr = 0; addr < 12; ++addr)
    for (int i = 0; i < 4; ++i) call("6.6.6." + std::to_string(addr));
  c.come("caller", "5.5.5.5", t);
  c.places["caller"]->progress(Progress::kTyped);
  t += seconds(3);
  ASSERT_EQ(c.come("newcomer", "7.7.7.7", t), Refusal::kNone);
  int calls_again = 0, refused = 0;
  for (size_t i = 0; i < c.cut.size(); ++i) {
    t += milliseconds(1);
    ++calls_again;
    if (call(address_of[c.cut[i]]) == Refusal::kFull) ++refused;
  }
  EXPECT_LE(c.a.counts(Pool::kCalls).displaced, 12u * 2 + 1);
  EXPECT_GT(refused, 0) << calls_again << " calls again, " << c.a.counts(Pool::kCalls).displaced
                        << " displaced";
  EXPECT_TRUE(c.held("caller"));
  EXPECT_TRUE(c.held("newcomer"));
  // Another newcomer still gets in: its address has displacements of its own.
  t += seconds(3);
  EXPECT_EQ(c.come("another", "7.7.7.8", t), Refusal::kNone);
}

TEST(Admission, KnownAddressesHaveTheirOwnPlacesAndAreNeverDisplaced) {
  Crowd c(limits(2, 1));
  c.a.note_known("5.5.5.5", std::time(nullptr));
  EXPECT_TRUE(c.a.is_known("5.5.5.5", std::time(nullptr)));
  c.come("x1", "6.0.0.1", kT0);
  c.come("x2", "6.0.0.2", kT0);
  // The pool is full of strangers: the known address takes its reserve.
  EXPECT_EQ(c.come("k1", "5.5.5.5", kT0), Refusal::kNone);
  EXPECT_EQ(c.a.counts(Pool::kCalls).reserved, 1);
  // Reserve used too: a known newcomer takes a stranger's place, however
  // young.
  EXPECT_EQ(c.come("k2", "5.5.5.5", kT0), Refusal::kNone);
  EXPECT_EQ(c.holding(), 3);
  // Strangers never displace a known address's place.
  EXPECT_EQ(c.come("x3", "6.0.0.3", kT0 + seconds(10)), Refusal::kNone);
  EXPECT_EQ(c.come("x4", "6.0.0.4", kT0 + seconds(10)), Refusal::kFull);
  EXPECT_TRUE(c.held("k1"));
  EXPECT_TRUE(c.held("k2"));
  // A trusted address (a peer's) is known whatever the host has seen.
  EXPECT_EQ(c.come("peer", "8.8.8.8", kT0 + seconds(10), true), Refusal::kNone);
}

TEST(Admission, UnderPressureCallsThatTypedNothingHaveAShortDeadline) {
  Crowd c(limits(6));
  c.come("idle", "1.0.0.1", kT0);
  c.come("spoke", "1.0.0.2", kT0);
  c.places["spoke"]->progress(Progress::kSpoke);
  c.come("typed", "1.0.0.3", kT0);
  c.places["typed"]->progress(Progress::kTyped);
  c.a.sweep(kT0 + seconds(16));  // half full: pressed (the early deadline is 15 s)
  EXPECT_FALSE(c.held("idle"));
  EXPECT_FALSE(c.held("spoke"));
  EXPECT_TRUE(c.held("typed"));
  EXPECT_EQ(c.evicted["idle"], Eviction::kDeadline);
  EXPECT_EQ(c.a.counts(Pool::kCalls).deadlines, 2u);
  // Not pressed: no early deadline.
  c.come("idle2", "1.0.0.4", kT0 + seconds(20));
  c.a.sweep(kT0 + seconds(60));
  EXPECT_TRUE(c.held("idle2"));
}

TEST(Admission, AnHttpConnectionWaitingForItsNextRequestHasDoneNothingAgain) {
  Crowd c(limits(2));
  c.come("served", "1.0.0.1", kT0, false, Pool::kHttp);
  c.come("slow", "1.0.0.2", kT0, false, Pool::kHttp);
  c.places["served"]->progress(Progress::kTyped);
  c.places["slow"]->progress(Progress::kTyped);
  c.places["served"]->restart(kT0 + seconds(5));
  // The one that waits anew is young again: nobody gives way yet.
  EXPECT_EQ(c.come("n", "9.0.0.1", kT0 + seconds(6), false, Pool::kHttp), Refusal::kFull);
  // Past its grace it gives way before the one whose request is whole.
  EXPECT_EQ(c.come("n", "9.0.0.1", kT0 + seconds(8), false, Pool::kHttp), Refusal::kNone);
  EXPECT_FALSE(c.held("served"));
  EXPECT_TRUE(c.held("slow"));
}

TEST(Admission, EveryPlaceIsTakenBackAtShutdownAndNoneIsGivenAfter) {
  Crowd c(limits(10, 2));
  c.come("a", "1.0.0.1", kT0);
  c.come("b", "1.0.0.2", kT0, true);
  c.a.evict_all();
  EXPECT_EQ(c.evicted["a"], Eviction::kShutdown);
  EXPECT_EQ(c.evicted["b"], Eviction::kShutdown);
  EXPECT_EQ(c.come("late", "1.0.0.3", kT0), Refusal::kFull);
  // A place destroyed after the admission is harmless.
  auto held = c.places["a"];
  c.places.clear();
}

TEST(Admission, APlaceOutlivesItsAdmission) {
  std::shared_ptr<Admission::Place> p;
  {
    Admission a(limits(1));
    Refusal why;
    p = a.admit(Pool::kCalls, "1.0.0.1", false, nullptr, kT0, &why);
    ASSERT_TRUE(p);
  }
  p->progress(Progress::kTyped);
  EXPECT_TRUE(p->held());
}

TEST(Admission, TheKnownAddressesAreBounded) {
  Admission a(limits(1));
  const std::time_t now = std::time(nullptr);
  for (size_t i = 0; i <= Admission::kMaxKnown; ++i)
    a.note_known("k" + std::to_string(i), now - 1000 + static_cast<std::time_t>(i % 1000));
  EXPECT_EQ(a.known_count(), Admission::kMaxKnown);
  // Long ago is no longer known.
  Admission::Limits l = limits(1);
  l.known_for = seconds(3600);
  Admission b(l);
  b.note_known("old", now - 7200);
  EXPECT_FALSE(b.is_known("old", now));
}

}  // namespace
}  // namespace pilo::server
