// greeter.cc -- a tiny module for the end-to-end tests of pilohost.
//
// A caller who enters is asked for a name and greeted.  Some words do more:
//   x       leave the module (the host says goodbye and hangs up)
//   ff      send CP437 bytes 0xFF, 0xDB and 0xB0 between brackets
//   inject  inject status 42, which the status routine reports
//   keys    take keys one by one (the key interceptor) until 'q'
//   thread  the module's own thread sends a line and injects status 43
//   race    take keys (the key interceptor, with drain calls) for races
//           between a key's drain call and the thread's output: each key
//           has the thread take the greeter's lock and send "[tick]" while
//           a drain call that the host may make meanwhile waits for the
//           lock; the first drain call after it says whether output was
//           still outstanding ("[drain early]") or not ("[drain ok]").  A
//           key that finds output outstanding says "[not idle]" instead.
//   stop    a fatal stop (catastro)
// The hang-up routine appends "hangup USERID" to GREETER.HUP and the
// shutdown routine writes GREETER.FIN, both in the data folder; start-up,
// the first kick and shutdown write console audit entries.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "module/host/hostif.h"

namespace {

constexpr int kAskName = 1;  // message: the first prompt
constexpr int kHello = 2;    // message: the greeting, with the name
constexpr int kBye = 3;      // message: said on leaving
constexpr int kSubAsk = 1;   // sub-state: waiting for a name
constexpr int kStatusPing = 42;    // status injected by "inject"
constexpr int kStatusThread = 43;  // status injected by the thread
constexpr int kMaxChans = 10000;   // channels the thread looks after

MSGFILE *msgs = nullptr;
int modno = 0;
std::atomic<bool> stop_thread{false};
std::atomic<int> thread_wants{-1};  // a channel the thread should serve, or -1
HANDLE thread = nullptr;
HANDLE lock = nullptr;  // the greeter's own lock (CreateLock), held by the thread in a race

// A race of "race": the key asks (kRaceTake), the thread holds the lock
// (kRaceHeld) and has sent its output (kRaceSent); the next drain call
// ends it (kRaceOff).
enum Race { kRaceOff, kRaceTake, kRaceHeld, kRaceSent };
std::atomic<int> race{kRaceOff};
std::atomic<int> race_chan{-1};          // the channel of the race
std::atomic<bool> drain_waits{false};    // a drain call waits for the lock
constexpr int kRaceWaitMs = 1000;        // longest the thread waits for a drain call

// The thread's share of a race: with the lock held, wait until a drain
// call waits for it (or a moment has passed, for a host that takes the
// lock itself before it looks), then send and let the lock go.
void race_hold(int chan) {
  TakeLock(lock);
  race.store(kRaceHeld);
  for (int ms = 0; ms < kRaceWaitMs && !drain_waits.load(); ++ms) SleepEx(1, 0);
  chious(chan, "[tick]\r\n");
  race.store(kRaceSent);
  ReleaseLock(lock);
}

uint32_t greeter_thread(void *) {
  while (!stop_thread.load()) {
    int chan = thread_wants.exchange(-1);
    if (chan >= 0 && chan < kMaxChans) {
      chious(chan, "from the thread\r\n");
      chiinj(chan, kStatusThread);
    }
    if (race.load() == kRaceTake) race_hold(race_chan.load());
    SleepEx(10, 0);
  }
  return 0;
}

// The key interceptor of "race".  A key (with the channel's output empty,
// so that the host makes its drain call) starts a race and returns once
// the thread holds the lock; a drain call during or after a race takes
// the lock, then tells what it found.
int race_key(int chan, int c) {
  if (c >= 0) {
    if (btuoba(chan) != outbsz - 1) {
      btuxmt(chan, "[not idle]\r\n");
      return 0;
    }
    race_chan.store(chan);
    race.store(kRaceTake);
    for (int ms = 0; ms < 5000 && race.load() == kRaceTake; ++ms) SleepEx(1, 0);
    return 0;
  }
  if (race.load() == kRaceOff) return 0;
  drain_waits.store(true);
  TakeLock(lock);
  drain_waits.store(false);
  const bool early = btuoba(chan) != outbsz - 1;
  race.store(kRaceOff);
  ReleaseLock(lock);
  btuxmt(chan, early ? "[drain early]\r\n" : "[drain ok]\r\n");
  return 0;
}

int keys_seen = 0;

int greeter_key(int chan, int c) {
  if (c < 0) return 0;  // a drain
  if (c == 'q') {
    btuchi(chan, nullptr);
    btuxmt(chan, "[keys off]\r\n");
    return 0;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "<%c>", c >= 0x20 && c < 0x7F ? c : '?');
  btuxmt(chan, buf);
  ++keys_seen;
  return 0;
}

int greeter_input(void) {
  setmbk(msgs);
  if (usrptr->substt == 0) {
    prfmsg(kAskName);
    usrptr->substt = kSubAsk;
    outprf(usrnum);
    return 1;
  }
  const char *word = margc > 0 ? margv[0] : "";
  if (sameas(word, "x")) {
    prfmsg(kBye);
    outprf(usrnum);
    return 0;
  }
  if (sameas(word, "ff")) {
    btuxmt(usrnum, "[\xFF\xDB\xB0]\r\n");
  } else if (sameas(word, "inject")) {
    btuinj(usrnum, kStatusPing);
  } else if (sameas(word, "keys")) {
    btuchi(usrnum, greeter_key);
    btuxmt(usrnum, "[keys on]\r\n");
  } else if (sameas(word, "thread")) {
    thread_wants.store(usrnum);
  } else if (sameas(word, "race")) {
    btuchi(usrnum, race_key);
    btuche(usrnum, 1);
    btuxmt(usrnum, "[race on]\r\n");
  } else if (sameas(word, "stop")) {
    catastro("the greeter was asked to stop");
  } else {
    prfmsg(kHello, margc > 0 ? margv[0] : "stranger");
    outprf(usrnum);
  }
  return 1;
}

void greeter_status(void) {
  if (status == kStatusPing) {
    btuxmt(usrnum, "status 42 arrived\r\n");
  } else if (status == kStatusThread) {
    btuxmt(usrnum, "status 43 after the thread\r\n");
  } else {
    dfsthn();
  }
}

void greeter_hangup(void) {
  if (usrptr->modnum != modno && usrptr->modnum != MOD_NONE) return;
  std::FILE *f = std::fopen("GREETER.HUP", "a");
  if (f != nullptr) {
    std::fprintf(f, "hangup %s\n", usaptr->userid);
    std::fclose(f);
  }
}

void greeter_shutdown(void) {
  stop_thread.store(true);
  if (thread != nullptr) WaitForThread(thread);
  clsmsg(msgs);
  msgs = nullptr;
  std::FILE *f = std::fopen("GREETER.FIN", "w");
  if (f != nullptr) {
    std::fputs("shutdown\n", f);
    std::fclose(f);
  }
  shocst("GREETER", "shut down");
}

void greeter_kick(void) {
  thread = CreateThread(nullptr, 0, greeter_thread, nullptr, 0, nullptr);
  shocst("GREETER", "kick ran");
}

modrec greeter_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Greeter", sizeof m.descrp);
  m.input = greeter_input;
  m.sttrou = greeter_status;
  m.hangup = greeter_hangup;
  m.finrou = greeter_shutdown;
  return m;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) void _init__greeter(void) {
  msgs = opnmsg("GREETER.MCV");
  lock = CreateLock();
  modno = register_module(&greeter_record);
  rtkick(1, greeter_kick);
  shocst("GREETER", GetModuleHandleA("GREETER.DLL") ? "ready, library found" : "ready");
}
