// testhost.cc -- the deterministic test host.
#include "platform/testhost/testhost.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/chan/lineends.h"
#include "platform/host/core.h"
#include "platform/host/hostsys.h"

namespace pilo::test {

namespace fs = std::filesystem;

// timegm() reads the fields as UTC whatever the machine's time zone. For 2026-03-15 14:05:08 the
// year field is 126 and the month field 2, giving 1773583508.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

struct TestHost::Impl {
  TestHostOptions opts;
  fs::path folder;
  fs::path oldcwd;
  // Atomic, so the clock hook can read it on one thread while the test moves it on another.
  std::atomic<std::time_t> clock{0};
  std::map<std::string, Account> accounts;
  std::vector<AuditEntry> audits;
  std::optional<std::string> fatal;
  int libraries = 0;

  // What each caller was sent, fed from the channels' queues.
  std::mutex mu;
  std::vector<std::string> captured;             // guarded by mu
  std::vector<std::unique_ptr<Screen>> screens;  // guarded by mu
  std::vector<LineEnds> lineends;                // guarded by mu: as the real host sends CRs

  // Moves every byte the channels queued into the captures and screens.
  void pull() {
    // The mutex is not recursive, so a method that needs mu itself must call pull() before locking
    // it.
    std::lock_guard<std::mutex> lock(mu);
    HostSystem &h = HostSystem::get();
    for (int c = 0; c < h.channels(); ++c) {
      std::string bytes = h.channel(c)->take_unsent();
      if (bytes.empty()) continue;
      captured[c] += bytes;
      // The capture keeps the raw bytes; only the screen gets expanded line ends. The mode is read
      // now, not when the bytes were queued, so output has to be pulled before a later step
      // changes the mode.
      if (h.record(c)->xltmod == XLT_SCREEN) {
        screens[c]->feed(bytes);
      } else {
        std::string shown;
        lineends[c].expand(bytes, shown);
        screens[c]->feed(shown);
      }
    }
  }
};

TestHost::TestHost(TestHostOptions opts) : impl_(std::make_unique<Impl>()) {
  Impl &m = *impl_;
  m.opts = opts;
  m.clock = opts.clock;
  char tmpl[] = "/tmp/pilo-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot make a temporary data folder");
  m.folder = tmpl;
  m.oldcwd = fs::current_path();
  // Relative paths opened from here on land in the temporary folder, which is why the old
  // directory is saved first.
  fs::current_path(m.folder);

  HostHooks hooks;
  hooks.fatal = [this](const std::string &msg) {
    // Later messages are dropped, so fatal() reports the stop that came first.
    if (!impl_->fatal) impl_->fatal = msg;
  };
  hooks.audit = [this](const std::string &title, const std::string &detail) {
    impl_->audits.push_back(AuditEntry{title, detail});
  };
  hooks.clock = [this] { return impl_->clock.load(); };
  hooks.utc_clock = true;
  install_hooks(std::move(hooks));

  HostSystem::get().reset(opts.channels, opts.outbsz);
  HostSystem::get().on_leave = nullptr;
  hold_threads(true);
  clrprf();
  // pull() indexes these three vectors by channel number, so each needs one entry for every
  // channel given to reset().
  for (int c = 0; c < opts.channels; ++c) {
    m.captured.emplace_back();
    m.screens.push_back(std::make_unique<Screen>(opts.rows, opts.cols));
    m.lineends.emplace_back();
  }
}

// The working directory is restored before its folder is removed, and the error codes keep a
// failure from throwing out of the destructor. The hooks capture this, so they must be replaced
// before the object is gone.
TestHost::~TestHost() {
  std::error_code ec;
  fs::current_path(impl_->oldcwd, ec);
  fs::remove_all(impl_->folder, ec);
  install_hooks(HostHooks{});
  hold_threads(false);
}

const fs::path &TestHost::folder() const { return impl_->folder; }

void TestHost::write_file(const std::string &relpath, std::string_view contents) {
  fs::path p = impl_->folder / relpath;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string TestHost::read_file(const std::string &relpath) const {
  std::ifstream in(impl_->folder / relpath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int TestHost::load(void (*init)(void), const std::string &libname) {
  HostSystem &h = HostSystem::get();
  // Any distinct non-null value serves as the library's handle.
  void *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(0x10000 * ++impl_->libraries));
  // The first library gets handle 0x10000, the second 0x20000. It is registered before init()
  // runs, so that init() can already look it up by name.
  h.add_library(libname, handle);
  int before = nmods;
  usrnum = -1;
  init();
  impl_->pull();
  // If nmods goes from 1 to 2, the new module is number 1. When init() registers several, the last
  // one's number is returned.
  return nmods > before ? nmods - 1 : 0;
}

void TestHost::shutdown() {
  // Slot 0 is skipped: module numbers start at 1, and load() uses 0 for "none".
  for (int m = 1; m < nmods; ++m) {
    if (module[m]->finrou == nullptr) continue;
    usrnum = -1;
    module[m]->finrou();
  }
  impl_->pull();
}

void TestHost::add_account(const AccountSpec &spec) {
  Account a;
  a.userid = spec.userid;
  a.keys = spec.keys;
  a.master = spec.master;
  a.color = spec.color;
  a.xltmod = spec.xltmod;
  // Adding the same userid again replaces the earlier account.
  impl_->accounts[spec.userid] = a;
}

void TestHost::connect(int chan, const std::string &userid) {
  auto it = impl_->accounts.find(userid);
  if (it == impl_->accounts.end()) throw std::invalid_argument("no account " + userid);
  HostSystem::get().logon(chan, it->second);
}

void TestHost::enter(int chan, int modnum, char choice) {
  HostSystem::get().enter(chan, modnum, choice);
  impl_->pull();
}

// The flags are set only around the one call to input_line(); left on, they would make the
// caller's next real line look like another prompt request. A channel without a record is left
// alone.
void TestHost::reprompt(int chan, bool brk) {
  usrchn *u = HostSystem::get().record(chan);
  if (u == nullptr) return;
  u->flags |= CHF_PROMPT | (brk ? CHF_BREAK : 0u);
  HostSystem::get().input_line(chan, "");
  u->flags &= ~(CHF_PROMPT | CHF_BREAK);
  impl_->pull();
}

void TestHost::ask_leave(int chan) {
  usrchn *u = HostSystem::get().record(chan);
  if (u == nullptr) return;
  u->flags |= CHF_LEAVE;
  HostSystem::get().input_line(chan, "");
  u->flags &= ~CHF_LEAVE;
  impl_->pull();
}

void TestHost::hangup(int chan) {
  HostSystem::get().hangup(chan);
  impl_->pull();
}

int TestHost::module_of(int chan) const {
  usrchn *u = HostSystem::get().record(chan);
  return u ? u->modnum : MOD_NONE;
}

// Pulling after each key paints its output under the translation mode in force at that moment,
// even when a later key in the same string changes the mode.
void TestHost::type(int chan, std::string_view keys) {
  for (unsigned char c : keys) {
    HostSystem::get().typed(chan, c);
    impl_->pull();
  }
}

// The first pull collects what was already queued, the second what the drain handlers send in
// reply.
void TestHost::drain(int chan) {
  impl_->pull();
  HostSystem::get().drained(chan);
  impl_->pull();
}

int TestHost::deliver() {
  impl_->pull();
  int n = HostSystem::get().deliver_due();
  impl_->pull();
  return n;
}

// Only rounds in which something happened are counted, so a quiet host gives 0. If queued output
// drains and that injects one status which prints nothing, round 1 drains, round 2 delivers, the
// third pass finds nothing and the result is 2. A result equal to max_rounds means the limit ended
// the loop.
int TestHost::settle(int max_rounds) {
  HostSystem &h = HostSystem::get();
  int rounds = 0;
  while (rounds < max_rounds) {
    bool acted = deliver() > 0;
    for (int c = 0; c < h.channels(); ++c) {
      // Bytes already pulled into the captures still count as outstanding until drain() reports
      // them gone.
      if (h.channel(c)->outstanding() > 0) {
        drain(c);
        acted = true;
      }
    }
    if (!acted) break;
    ++rounds;
  }
  return rounds;
}

int TestHost::pending(int chan) const {
  Channel *ch = HostSystem::get().channel(chan);
  return ch ? static_cast<int>(ch->outstanding()) : 0;
}

int TestHost::injected() const {
  HostSystem &h = HostSystem::get();
  int n = 0;
  for (int c = 0; c < h.channels(); ++c) n += static_cast<int>(h.channel(c)->statuses_waiting());
  return n;
}

// This only queues the text; the next call that pulls moves it to the capture and the screen.
void TestHost::say(int chan, std::string_view text) {
  HostSystem::get().send_own(chan, text);
}

std::string TestHost::take_output(int chan) {
  impl_->pull();
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string out;
  // The swap leaves the capture empty, so the next call starts from here. The screen keeps its
  // picture.
  out.swap(impl_->captured.at(chan));
  return out;
}

Screen &TestHost::screen(int chan) {
  impl_->pull();
  std::lock_guard<std::mutex> lock(impl_->mu);
  // The reference outlives the lock, and the screen behind it changes only when a later call pulls
  // new output.
  return *impl_->screens.at(chan);
}

// The clock jumps the whole way before any kick runs, so kicks due in between see the final time,
// not their own.
void TestHost::advance(int seconds) {
  impl_->clock.fetch_add(seconds);
  HostSystem::get().run_kicks(false);
  impl_->pull();
}

// The clock stays where it is, even for kicks that are not yet due.
void TestHost::kick() {
  HostSystem::get().run_kicks(true);
  impl_->pull();
}

int TestHost::kicks_waiting() const { return static_cast<int>(HostSystem::get().kicks_waiting()); }

// Unlike advance(), this runs no kicks; those that became due wait for the next advance() or
// kick().
void TestHost::set_clock(std::time_t t) { impl_->clock = t; }

int TestHost::threads_held() const { return pilo::threads_held(); }

void TestHost::release_threads() { pilo::release_threads(); }

const std::vector<AuditEntry> &TestHost::audits() const { return impl_->audits; }

void TestHost::clear_audits() { impl_->audits.clear(); }

std::optional<std::string> TestHost::fatal() const { return impl_->fatal; }

usrchn *TestHost::chan(int c) const { return HostSystem::get().record(c); }

usracc *TestHost::account(int c) const { return HostSystem::get().account_record(c); }

void *TestHost::area(int c) const { return HostSystem::get().area(c); }

}  // namespace pilo::test
