// hostsys.h -- the host's own state: channels, callers' accounts, modules,
// per-channel areas, real-time kicks and the calls into modules.
//
// There is one HostSystem per process, behind the C globals of
// module/host/hostif.h.  The real host and the test host both drive it: they
// connect callers, pass typed characters in, report drains and deliver
// injected statuses; HostSystem makes the channel current and calls the
// module's routine.  It calls into a module under the entry lock, which a
// module's own thread never takes (and, around a key's drain call, the
// modules' own locks too: key_drained_if_idle).
//
// Threads: everything here belongs to one host thread at a time, except
// channel(), record(), the Channel calls documented as safe from any
// thread, the hang-up requests and the modules' locks (each guarded by a
// mutex of its own, taken last and alone).  A host that runs callers on
// several threads serialises every call into HostSystem (and so every
// module routine it calls) and every touch of its records with the entry
// lock (HostLock).  The lock is never taken from inside a Channel call or
// while a channel's mutex is held: a module's own thread holds the
// module's lock while it sends, so the order is always entry lock, then
// the module's lock, then a channel's mutex (docs/host.md, Threads).
#ifndef PILO_PLATFORM_HOST_HOSTSYS_H
#define PILO_PLATFORM_HOST_HOSTSYS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/hostif.h"
#include "platform/chan/channel.h"

namespace pilo {

// The entry lock's mutex: recursive, and it spins a moment before it
// sleeps, since it is held for microseconds at a time by several loops
// and a sleep with its wake-up costs more than such a wait.  The spin is
// worth it only while every thread that takes the lock has a CPU of its
// own: with more of them than CPUs, the holder may be the one waiting
// for a CPU, and a spinning waiter only keeps it from running.  A host
// that makes more such threads than it has CPUs turns the spin off
// (set_spin), and the waiter sleeps at once.
class EntryMutex {
 public:
  void lock() {
    ++held_;
    if (mu_.try_lock()) return;
    for (int i = spins_.load(std::memory_order_relaxed); i > 0; --i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (mu_.try_lock()) return;
    }
    mu_.lock();
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    ++held_;
    return true;
  }
  void unlock() {
    --held_;
    mu_.unlock();
  }
  // Whether the calling thread holds the lock.
  static bool held_here() { return held_ > 0; }
  // Whether a waiter spins before it sleeps (it does unless told).
  void set_spin(bool spin) { spins_.store(spin ? kSpins : 0, std::memory_order_relaxed); }
  bool spins() const { return spins_.load(std::memory_order_relaxed) > 0; }

 private:
  static constexpr int kSpins = 200;
  std::atomic<int> spins_{kSpins};
  std::recursive_mutex mu_;
  // The calling thread's holds (the lock is recursive); one entry lock a
  // process, so one count a thread.
  static inline thread_local int held_ = 0;
};

// A caller's account as the host keeps it.
struct Account {
  std::string userid;              // at most 29 characters
  std::vector<std::string> keys;   // access keys held, compared case-blind
  bool master = false;             // the master flag: every key granted
  bool color = true;               // the caller wants colour
  uint8_t xltmod = XLT_TERM;       // the caller's own output translation
};

class HostSystem {
 public:
  static HostSystem &get();

  // Starts afresh with nterms channels whose output buffers are outbsz
  // bytes, and per-channel areas of at most area_max bytes.  Modules,
  // kicks and text already registered are forgotten.  Memory handed to
  // modules earlier (records, areas, alcmem) stays valid.
  void reset(int nterms, int outbsz, unsigned area_max = 8192);

  int channels() const { return nterms_; }
  bool valid(int chan) const { return chan >= 0 && chan < nterms_; }
  Channel *channel(int chan);          // nullptr when out of range
  usrchn *record(int chan);            // nullptr when out of range
  usracc *account_record(int chan);    // nullptr when out of range
  Account *account(int chan);          // nullptr when out of range
  void *area(int chan);                // nullptr when out of range

  // Modules.
  int add_module(modrec *mod);         // returns its number, 1 up
  modrec *module_record(int modnum);   // nullptr when there is none
  void declare_area(unsigned size);    // dclvda
  unsigned area_declared() const { return area_size_; }
  // Library handles for GetModuleHandleA.
  void add_library(const std::string &name, void *handle);
  void *find_library(const std::string &name) const;

  // Callers.
  // A caller logs on to a free channel: the records and areas are cleared
  // and filled from the account; the caller is with the host (MOD_NONE).
  void logon(int chan, const Account &acc);
  // The caller has gone: the module's hang-up routine runs (if the caller
  // was inside one), then the channel is free.
  void hangup(int chan);
  // The caller enters a module: sub-state 0, area cleared, and the input
  // routine called with a line holding the choice character.
  void enter(int chan, int modnum, char choice);
  // The module's input routine is called with the given line as typed.
  void input_line(int chan, std::string_view line);
  // A character typed by the caller: to the interceptor or the line editor.
  void typed(int chan, int c);
  // The channel's output has emptied: interceptor -1, then status 5.
  void drained(int chan);
  // The same, for a transport that knows how far it got: the bytes up to
  // mark (from Channel::take_unsent) have left the machine.
  void drained(int chan, uint64_t mark);
  // A key the interceptor took left nothing to send: the interceptor gets
  // the drain call (-1) that an emptying of its output would have brought,
  // when it asked for drain calls.  No status 5 is reported.  A host whose
  // modules' threads may send meanwhile uses key_drained_if_idle.
  void key_drained(int chan);
  // The same, once the channel's output is found empty; returns whether
  // it was (when not, nothing is called: that output brings its own drain
  // call).  The look and the call are one step for the modules' own
  // threads: every module's lock (CreateLock) is held around both, taken
  // under the entry lock in the order the locks were made, so output a
  // module's thread sends comes before the look or after the call.
  bool key_drained_if_idle(int chan);
  // Queues text the host writes to the caller of its own accord (its
  // warnings and notices) and counts it for btuown, as one step for the
  // modules' own threads: every module's lock is held around it, taken in
  // the order the locks were made, so a module's thread that has looked
  // at the count never has this text land between that look and the
  // output it sends on the strength of it.  Any thread that holds no
  // module lock, or holds them as the host's calls into modules do.
  void send_own(int chan, std::string_view text);
  // Delivers injected statuses that are due, oldest first; returns how many.
  int deliver_due();
  // The same, looking at the given channels only (a host that knows which
  // channels had statuses injected or output drained); the hang-ups the
  // host asked for are carried out as well.
  int deliver_due(const std::vector<int> &chans);
  // A status held for undrained output is due anyway once it has waited
  // this long; zero (the default) holds it until the drain.
  void set_status_hold(std::chrono::milliseconds hold) { status_hold_ = hold; }
  // Hang-ups the host decided on itself (status 7); handled by
  // deliver_due().  Any thread: the list of them has a mutex of its own.
  bool hangups_waiting() const { return hangups_any_; }
  void request_hangup(int chan);
  // Called when a caller leaves a module (the input routine returned 0).
  std::function<void(int chan)> on_leave;
  // Called at the end of hangup(), once the channel is free (whoever asked
  // for the hang-up), so that a transport can close the caller's line.
  std::function<void(int chan)> on_hangup;

  // A new lock for a module (CreateLock): recursive, kept for the life of
  // the process, and taken by key_drained_if_idle.  Any thread.
  std::recursive_mutex *make_module_lock();

  // Real-time kicks.
  void add_kick(int seconds, void (*rou)(void));
  int run_kicks(bool all);             // due ones (or all); returns how many ran
  size_t kicks_waiting() const { return kicks_.size(); }

  // Makes chan the current channel for a call into a module.
  void make_current(int chan);

  // The channel's record flags as they stand, for a write to the channel
  // (Channel::send) by a thread that holds the entry lock, under which
  // alone they change; nothing for any other thread.
  std::optional<uint32_t> flags_for_write(int chan);

  // The entry lock (see Threads above); recursive, so that a routine
  // that holds it may call another that takes it.
  EntryMutex &entry_mutex() { return entry_mu_; }

 private:
  HostSystem() = default;
  void call_status(int chan, int code);
  void call_input(int chan);
  void report_drain(int chan);
  int deliver_from(const std::vector<int> &chans);

  int nterms_ = 0;
  int outbsz_ = 4096;
  unsigned area_max_ = 8192;
  unsigned area_size_ = 0;
  std::vector<std::unique_ptr<Channel>> channels_;
  usrchn *records_ = nullptr;          // nterms_ records, never freed
  usracc *accrecs_ = nullptr;          // nterms_ records, never freed
  unsigned char *areas_ = nullptr;     // nterms_ areas, never freed
  std::vector<Account> accounts_;
  std::vector<modrec *> modules_;
  std::vector<std::pair<std::string, void *>> libraries_;
  struct Kick {
    std::time_t due;
    void (*rou)(void);
  };
  std::vector<Kick> kicks_;
  std::mutex hangups_mu_;                 // taken last and alone
  std::vector<int> pending_hangups_;      // guarded by hangups_mu_
  std::atomic<bool> hangups_any_{false};  // pending_hangups_ is not empty (set under hangups_mu_)
  std::mutex module_locks_mu_;            // taken last and alone
  // The modules' locks, in the order made; guarded by module_locks_mu_,
  // never removed (a module keeps its lock for good).
  std::vector<std::unique_ptr<std::recursive_mutex>> module_locks_;
  std::chrono::milliseconds status_hold_{0};
  std::atomic<uint64_t> inject_seq_{0};
  EntryMutex entry_mu_;

 public:
  // The next number in the order of injected statuses (any thread).
  uint64_t next_seq() { return ++inject_seq_; }
};

// Holds the host's entry lock for a scope: around every call into
// HostSystem, every module routine and every touch of the channel records
// from a host with several threads.
class HostLock {
 public:
  HostLock() : lock_(HostSystem::get().entry_mutex()) {}
  HostLock(const HostLock &) = delete;
  HostLock &operator=(const HostLock &) = delete;

 private:
  std::lock_guard<EntryMutex> lock_;
};

// Thread handling of the operating-system services: in a test host the
// threads a module makes are held back until released.
void hold_threads(bool held);
int threads_held();
void release_threads();

}  // namespace pilo

#endif  // PILO_PLATFORM_HOST_HOSTSYS_H
