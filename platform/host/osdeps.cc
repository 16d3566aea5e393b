// osdeps.cc -- the operating-system services a module uses for its own
// thread, on POSIX threads.
//
// A test host holds threads back: CreateThread then records the thread and
// starts it only when release_threads() is called, so that tests run a
// module's timer passes by hand.  Waiting for a held thread that never ran
// returns at once, and the thread never starts afterwards.
//
// A module's thread starts with SIGINT and SIGTERM blocked, as every
// thread of the host runs: the host's main loop takes them.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"

namespace {

// Error codes GetLastError reports.
constexpr uint32_t kErrNoModule = 126;     // no library of that name is loaded
constexpr uint32_t kErrNoThread = 8;       // the thread could not be made
constexpr uint32_t kErrBadHandle = 6;      // not a thread of ours

thread_local uint32_t last_error = 0;

struct ThreadRec {
  THREADPROC proc = nullptr;
  void *param = nullptr;
  uint32_t id = 0;
  std::thread thread;  // joinable once started
  bool started = false;
  bool waited = false;
};

std::mutex thr_mu;
bool held = false;
uint32_t next_id = 1000;
std::vector<std::unique_ptr<ThreadRec>> &threads() {
  static std::vector<std::unique_ptr<ThreadRec>> t;
  return t;
}

// SIGINT and SIGTERM blocked in this thread for the scope, and its mask
// as before after it.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &before_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked &) = delete;
  StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;

 private:
  sigset_t before_;
};

// Starts the module's thread with SIGINT and SIGTERM blocked, whatever
// the mask of the thread that starts it (a new thread inherits its
// maker's): the host takes them on its main loop only (a signalfd), so no
// thread of the process may take them.
void start(ThreadRec *t) {
  StopSignalsBlocked blocked;
  t->started = true;
  t->thread = std::thread([t] { t->proc(t->param); });
}

}  // namespace

namespace pilo {

void hold_threads(bool h) {
  std::lock_guard<std::mutex> lock(thr_mu);
  held = h;
}

int threads_held() {
  std::lock_guard<std::mutex> lock(thr_mu);
  int n = 0;
  for (auto &t : threads())
    if (!t->started && !t->waited) ++n;
  return n;
}

void release_threads() {
  std::lock_guard<std::mutex> lock(thr_mu);
  for (auto &t : threads())
    if (!t->started && !t->waited) start(t.get());
}

}  // namespace pilo

HMODULE GetModuleHandleA(const char *libname) {
  void *h = libname ? pilo::HostSystem::get().find_library(libname) : nullptr;
  if (h == nullptr) last_error = kErrNoModule;
  return h;
}

HANDLE CreateThread(void * /*security*/, size_t /*stacksize*/, THREADPROC proc, void *param,
                    uint32_t /*flags*/, uint32_t *threadid) {
  if (proc == nullptr) {
    last_error = kErrNoThread;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(thr_mu);
  auto rec = std::make_unique<ThreadRec>();
  rec->proc = proc;
  rec->param = param;
  rec->id = next_id++;
  if (!held) {
    try {
      start(rec.get());
    } catch (const std::system_error &) {
      last_error = kErrNoThread;
      return nullptr;
    }
  }
  if (threadid != nullptr) *threadid = rec->id;
  ThreadRec *raw = rec.get();
  threads().push_back(std::move(rec));
  return raw;
}

uint32_t GetLastError(void) { return last_error; }

uint32_t SleepEx(uint32_t ms, int /*alertable*/) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

uint32_t WaitForThread(HANDLE thread) {
  ThreadRec *t = nullptr;
  {
    std::lock_guard<std::mutex> lock(thr_mu);
    for (auto &r : threads())
      if (r.get() == thread) t = r.get();
    if (t == nullptr) {
      last_error = kErrBadHandle;
      return 1;
    }
    t->waited = true;  // a held thread that never ran will never start now
  }
  if (t->started && t->thread.joinable()) t->thread.join();
  return 0;
}

HANDLE CreateLock(void) {
  // Locks live as long as the process: a module keeps its lock in a
  // module-wide variable and never gives it back.  The host keeps them,
  // so that it can hold a module's lock around a step the module's
  // thread must not come between (HostSystem::key_drained_if_idle).
  try {
    return pilo::HostSystem::get().make_module_lock();
  } catch (const std::exception &) {
    return nullptr;
  }
}

void TakeLock(HANDLE lock) {
  if (lock != nullptr) static_cast<std::recursive_mutex *>(lock)->lock();
}

void ReleaseLock(HANDLE lock) {
  if (lock != nullptr) static_cast<std::recursive_mutex *>(lock)->unlock();
}
