// hostsys.cc -- channels, accounts, modules, per-channel areas, kicks, and
// the host-server calls of module/host/hostif.h that work on them.
#include "platform/host/hostsys.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/host/cmdline.h"
#include "platform/host/core.h"

// ---------------------------------------------------------------------------
// The host's variables, as modules see them.

int usrnum = -1;
int nterms = 0;
struct usrchn *usrptr = nullptr;
struct usracc *usaptr = nullptr;
struct modrec **module = nullptr;
int nmods = 0;
int status = 0;
int eurmsk = 0xFF;
int outbsz = 4096;
void *vdaptr = nullptr;

namespace pilo {
namespace {

// The record in module[0]: the host itself, where callers are between
// modules.
modrec host_record = [] {
  // Value-initialised, so all but the description is zero and its routine pointers are null.
  modrec m{};
  std::snprintf(m.descrp, sizeof m.descrp, "%s", "Pilo host");
  return m;
}();

// Memory handed out by alcmem: kept here so that it stays reachable (and
// valid) for the life of the process, whatever the module does with it.
std::mutex alc_mu;
std::vector<void *> &alc_blocks() {
  static auto *blocks = new std::vector<void *>;  // never destroyed: stays reachable
  return *blocks;
}

// Writes a channel-record field that a module's timer thread reads without
// the host's involvement (modnum, substt).
void store(int32_t &field, int32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }

// Returns p itself, so an allocation can be wrapped in the call. No code removes an entry: the
// list grows until the process ends.
void *keep(void *p) {
  std::lock_guard<std::mutex> lock(alc_mu);
  alc_blocks().push_back(p);
  return p;
}

}  // namespace

HostSystem &HostSystem::get() {
  static HostSystem host;
  return host;
}

// Destroys the old Channel objects, so a pointer got from channel() earlier is dead afterwards,
// unlike one to a record or an area. The on_leave and on_hangup callbacks, the modules' locks and
// the status sequence carry over unchanged.
void HostSystem::reset(int n, int obsz, unsigned amax) {
  nterms_ = n;
  outbsz_ = obsz;
  area_max_ = amax;
  area_size_ = 0;
  channels_.clear();
  for (int i = 0; i < n; ++i) channels_.push_back(std::make_unique<Channel>());
  // Records and areas are never freed: a module may keep pointers to them.
  records_ = static_cast<usrchn *>(keep(std::calloc(n ? n : 1, sizeof(usrchn))));
  accrecs_ = static_cast<usracc *>(keep(std::calloc(n ? n : 1, sizeof(usracc))));
  // One zeroed block holds the areas of all channels, amax bytes apart. With n at 0 one element is
  // still asked for, so the pointer does not hang on what calloc does with a zero size.
  areas_ = static_cast<unsigned char *>(keep(std::calloc(n ? n : 1, amax)));
  accounts_.assign(n, Account{});
  for (int i = 0; i < n; ++i) {
    records_[i].chnum = i;
    records_[i].inmax = 127;
    records_[i].cols = 80;
    records_[i].rows = 24;
  }
  // Slot 0 is taken by the host before a module can register, which is why add_module hands out
  // numbers from 1.
  modules_.assign(1, &host_record);
  ::module = modules_.data();
  ::nmods = 1;
  libraries_.clear();
  kicks_.clear();
  {
    std::lock_guard<std::mutex> lock(hangups_mu_);
    pending_hangups_.clear();
    hangups_any_ = false;
  }
  status_hold_ = std::chrono::milliseconds(0);
  ::nterms = n;
  ::outbsz = obsz;
  ::usrnum = -1;
  ::usrptr = nullptr;
  ::usaptr = nullptr;
  ::vdaptr = nullptr;
  ::status = 0;
  ::eurmsk = 0xFF;
}

Channel *HostSystem::channel(int chan) { return valid(chan) ? channels_[chan].get() : nullptr; }
usrchn *HostSystem::record(int chan) { return valid(chan) ? &records_[chan] : nullptr; }
usracc *HostSystem::account_record(int chan) { return valid(chan) ? &accrecs_[chan] : nullptr; }
Account *HostSystem::account(int chan) { return valid(chan) ? &accounts_[chan] : nullptr; }
// The stride is the maximum, not the declared size, so a later dclvda moves nothing: with 8192
// bytes a channel, channel 3 starts at byte 24576. The cast makes the product a size_t, so that
// many channels cannot wrap it at 32 bits.
void *HostSystem::area(int chan) {
  return valid(chan) ? areas_ + static_cast<size_t>(chan) * area_max_ : nullptr;
}

// Stores the pointer, not a copy, so the record must outlive its registration. The push may move
// the vector's array, so the global module pointer has to be set again here or it would point at
// freed memory.
int HostSystem::add_module(modrec *mod) {
  modules_.push_back(mod);
  ::module = modules_.data();
  ::nmods = static_cast<int>(modules_.size());
  return ::nmods - 1;
}

// Number 0 is refused along with those out of range: the host's own record has no routines to
// call, so the callers of this method treat it as no module.
modrec *HostSystem::module_record(int modnum) {
  if (modnum <= 0 || modnum >= static_cast<int>(modules_.size())) return nullptr;
  return modules_[modnum];
}

// All modules share one area per channel, so the largest request wins: 300 and then 200 leaves
// 300.
void HostSystem::declare_area(unsigned size) {
  if (size > area_max_) {
    fatal("a module declared a per-channel area of " + std::to_string(size) +
          " bytes; the host allows at most " + std::to_string(area_max_));
    return;
  }
  area_size_ = std::max(area_size_, size);
}

void HostSystem::add_library(const std::string &name, void *handle) {
  libraries_.emplace_back(name, handle);
}

// Compares case-blind and returns the first match, so of two libraries added under one name the
// earlier is found.
void *HostSystem::find_library(const std::string &name) const {
  for (const auto &[n, h] : libraries_)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return h;
  return nullptr;
}

// An out-of-range channel still lands in usrnum, but the three pointers then become null.
void HostSystem::make_current(int chan) {
  ::usrnum = chan;
  ::usrptr = record(chan);
  ::usaptr = account_record(chan);
  ::vdaptr = area(chan);
}

// The lock test counts the calling thread's own holds, so a host that never takes the entry lock
// gets nothing here too, even with a single thread.
std::optional<uint32_t> HostSystem::flags_for_write(int chan) {
  if (!valid(chan) || !EntryMutex::held_here()) return std::nullopt;
  return records_[chan].flags;
}

// Expects a channel without a caller: no module's hang-up routine runs here, so a caller still on
// the line must go through hangup() first.
void HostSystem::logon(int chan, const Account &acc) {
  if (!valid(chan)) return;
  channels_[chan]->reset();
  std::memset(area(chan), 0, area_max_);
  usrchn &u = records_[chan];
  // Field by field: a module's timer thread may be reading modnum and
  // substt of any channel meanwhile.
  u.logons += 1;
  u.bps = 0;
  u.chgrat = 0;
  std::memset(u.rsvd, 0, sizeof u.rsvd);
  store(u.substt, 0);
  store(u.modnum, MOD_NONE);
  // Assigns the whole word, so flags left by the previous caller go with it.
  u.flags = CHF_ONLINE | (acc.master ? CHF_MASTER : 0u);
  u.inmax = 127;
  u.cols = 80;
  u.rows = 24;
  u.tmlogon = static_cast<uint32_t>(clock_seconds());
  usracc &a = accrecs_[chan];
  a = usracc{};
  std::snprintf(a.userid, sizeof a.userid, "%s", acc.userid.c_str());
  // The colour choice is stored twice: ansflg keeps the caller's preference, ansi is the working
  // value that stansi later sets back from it. The translation mode is paired the same way, for
  // rstrxf.
  a.ansflg = acc.color ? ACC_COLOR : 0;
  a.xltmod = acc.xltmod;
  u.ansi = acc.color ? 1 : 0;
  u.xltmod = acc.xltmod;
  channels_[chan]->set_translation(acc.xltmod);
  accounts_[chan] = acc;
}

// A channel that is not online is left alone, so a second hang-up of the same call runs no routine
// twice. The modules are called before anything is cleared, because they need modnum, the area and
// the account to tell whether the caller was theirs.
void HostSystem::hangup(int chan) {
  if (!valid(chan) || !(records_[chan].flags & CHF_ONLINE)) return;
  // Every module hears of it; each looks whether the caller was its own.
  for (size_t m = 1; m < modules_.size(); ++m) {
    if (modules_[m]->hangup == nullptr) continue;
    // Set again for each module, as the routine before may have changed the current channel.
    make_current(chan);
    modules_[m]->hangup();
  }
  channels_[chan]->reset();
  channels_[chan]->set_translation(XLT_TERM);
  records_[chan].flags = 0;
  store(records_[chan].modnum, MOD_NONE);
  store(records_[chan].substt, 0);
  accounts_[chan] = Account{};
  {
    std::lock_guard<std::mutex> lock(hangups_mu_);
    // Drops a request still waiting for this channel, which would otherwise hang up the next
    // caller to get it. The flag is worked out afresh because other channels may still be waiting.
    std::erase(pending_hangups_, chan);
    hangups_any_ = !pending_hangups_.empty();
  }
  if (on_hangup) on_hangup(chan);
}

// The choice takes the same path as a typed line: choice 'T' reaches the module as the line "T".
// An unknown module number returns before the area or the record is touched.
void HostSystem::enter(int chan, int modnum, char choice) {
  modrec *mod = module_record(modnum);
  if (!valid(chan) || mod == nullptr) return;
  std::memset(area(chan), 0, area_max_);
  store(records_[chan].substt, 0);
  store(records_[chan].modnum, modnum);
  char line[2] = {choice, 0};
  set_input_line(line);
  call_input(chan);
}

// A line typed while the caller is in no module is dropped.
void HostSystem::input_line(int chan, std::string_view text) {
  if (!valid(chan) || module_record(records_[chan].modnum) == nullptr) return;
  set_input_line(text);
  call_input(chan);
}

void HostSystem::call_input(int chan) {
  modrec *mod = module_record(records_[chan].modnum);
  if (mod == nullptr || mod->input == nullptr) return;
  make_current(chan);
  int stay = mod->input();
  // Zero means the caller leaves the module. The flags are read again after the call: if the
  // channel is no longer online by then, there is nobody to hand back to the host and on_leave is
  // not called.
  if (stay == 0 && valid(chan) && (records_[chan].flags & CHF_ONLINE)) {
    usrchn &u = records_[chan];
    u.flags &= ~(CHF_LEAVE | CHF_PROMPT | CHF_BREAK);
    store(u.substt, 0);
    store(u.modnum, MOD_NONE);
    if (on_leave) on_leave(chan);
  }
}

void HostSystem::typed(int chan, int c) {
  Channel *ch = channel(chan);
  if (ch == nullptr) return;
  if (ch->interceptor != nullptr) {
    make_current(chan);
    // Zero means the interceptor has used up the character; with another result the line editor
    // handles c as it was typed.
    if (ch->interceptor(chan, c) == 0) return;
  }
  // The line editor.
  if (c == '\r') {
    ch->send_own("\r\n", flags_for_write(chan));
    std::string line;
    // Emptied before the module runs, so the next line starts clean whatever the input routine
    // does, and the text lives in a local that a reset of the channel cannot take away.
    line.swap(ch->line);
    input_line(chan, line);
  } else if (c == '\b' || c == 0x7F) {
    if (!ch->line.empty()) {
      ch->line.pop_back();
      // Moves back, overwrites the character with a blank and moves back again, since a backspace
      // alone erases nothing on a terminal.
      ch->send_own("\b \b", flags_for_write(chan));
    }
  } else if (c >= 0x20 && c <= 0xFF && c != 0x7F) {
    // At the limit a character is neither stored nor echoed, so the screen keeps matching the
    // line: with inmax 10 the eleventh key has no visible effect.
    if (static_cast<int>(ch->line.size()) < ch->inmax) {
      ch->line.push_back(static_cast<char>(c));
      ch->send_own(std::string_view(&ch->line.back(), 1), flags_for_write(chan));
    }
  }
  // Other control characters (line feeds among them) are not part of a line.
}

void HostSystem::drained(int chan) {
  Channel *ch = channel(chan);
  if (ch == nullptr) return;
  ch->drained();
  report_drain(chan);
}

void HostSystem::drained(int chan, uint64_t mark) {
  Channel *ch = channel(chan);
  if (ch == nullptr) return;
  ch->drained(mark);
  report_drain(chan);
}

void HostSystem::key_drained(int chan) {
  Channel *ch = channel(chan);
  if (ch == nullptr || ch->interceptor == nullptr || !ch->drain_calls) return;
  make_current(chan);
  ch->interceptor(chan, -1);
}

bool HostSystem::key_drained_if_idle(int chan) {
  Channel *ch = channel(chan);
  if (ch == nullptr) return false;
  // The pointers are copied and module_locks_mu_ is let go before a module's lock is taken. Held
  // on, it could deadlock with a thread that owns a module's lock and is making another. The
  // copies stay good because locks are not removed.
  std::vector<std::recursive_mutex *> locks;
  {
    std::lock_guard<std::mutex> lock(module_locks_mu_);
    for (const auto &l : module_locks_) locks.push_back(l.get());
  }
  for (std::recursive_mutex *l : locks) l->lock();
  const bool idle = ch->outstanding() == 0;
  // Runs with the modules' locks held by this thread; they are recursive, so an interceptor can
  // take its own again.
  if (idle) key_drained(chan);
  for (auto l = locks.rbegin(); l != locks.rend(); ++l) (*l)->unlock();
  return idle;
}

// Takes the modules' locks by the same copy-then-lock steps as key_drained_if_idle, and in the
// same order, so the two cannot block each other.
void HostSystem::send_own(int chan, std::string_view text) {
  Channel *ch = channel(chan);
  if (ch == nullptr) return;
  std::vector<std::recursive_mutex *> locks;
  {
    std::lock_guard<std::mutex> lock(module_locks_mu_);
    for (const auto &l : module_locks_) locks.push_back(l.get());
  }
  for (std::recursive_mutex *l : locks) l->lock();
  ch->send_own(text, flags_for_write(chan));
  for (auto l = locks.rbegin(); l != locks.rend(); ++l) (*l)->unlock();
}

// Both callers have checked the channel, so ch is not tested here. empty_reports is read after the
// interceptor returns, so a change made in that call already counts.
void HostSystem::report_drain(int chan) {
  Channel *ch = channel(chan);
  if (ch->interceptor != nullptr && ch->drain_calls) {
    make_current(chan);
    ch->interceptor(chan, -1);
  }
  if (ch->empty_reports) call_status(chan, STS_EMPTY);
}

// A status for a channel that has gone offline is dropped, which can happen when an earlier status
// of the same batch ended the call. Without a module, or without a status routine in it, dfsthn
// handles the code.
void HostSystem::call_status(int chan, int code) {
  if (!valid(chan) || !(records_[chan].flags & CHF_ONLINE)) return;
  modrec *mod = module_record(records_[chan].modnum);
  make_current(chan);
  ::status = code;
  if (mod != nullptr && mod->sttrou != nullptr)
    mod->sttrou();
  else
    dfsthn();
}

int HostSystem::deliver_due() {
  std::vector<int> all(static_cast<size_t>(nterms_));
  for (int c = 0; c < nterms_; ++c) all[c] = c;
  return deliver_from(all);
}

int HostSystem::deliver_due(const std::vector<int> &chans) { return deliver_from(chans); }

// Collects the due statuses of the given channels first and only then makes calls, so a status
// injected by one of those calls waits for the next delivery.
int HostSystem::deliver_from(const std::vector<int> &chans) {
  std::vector<std::pair<uint64_t, std::pair<int, int>>> due;
  auto now = std::chrono::steady_clock::now();
  for (int c : chans) {
    if (!valid(c)) continue;
    std::vector<InjectedStatus> ready = status_hold_.count() > 0
                                            ? channels_[c]->take_due(now, status_hold_)
                                            : channels_[c]->take_due();
    for (const InjectedStatus &s : ready) due.push_back({s.seq, {c, s.status}});
  }
  // Sorts by sequence number across channels: number 7 on channel 2 goes out before number 9 on
  // channel 0, whatever the order of chans.
  std::sort(due.begin(), due.end());
  for (const auto &[seq, cs] : due) call_status(cs.first, cs.second);
  std::vector<int> hang;
  {
    std::lock_guard<std::mutex> lock(hangups_mu_);
    // Done after the statuses, so a hang-up that dfsthn asks for in this batch is carried out in
    // the same call. The list is swapped out because hangup() locks hangups_mu_ itself and would
    // deadlock if it were still held.
    hang.swap(pending_hangups_);
    hangups_any_ = false;
  }
  for (int c : hang) hangup(c);
  return static_cast<int>(due.size() + hang.size());
}

void HostSystem::add_kick(int seconds, void (*rou)(void)) {
  kicks_.push_back(Kick{clock_seconds() + seconds, rou});
}

// A kick is due from its second on: added at 100 with 5 seconds, it runs once the clock reads 105.
// Due kicks run in the order they were added, not by due time.
int HostSystem::run_kicks(bool all) {
  std::time_t t = clock_seconds();
  std::vector<Kick> run;
  auto it = std::stable_partition(kicks_.begin(), kicks_.end(),
                                  [&](const Kick &k) { return !(all || k.due <= t); });
  // Taken out of kicks_ before any routine runs, since a routine may call rtkick and grow the
  // vector. A kick added that way waits for the next run, even with 0 seconds.
  run.assign(it, kicks_.end());
  kicks_.erase(it, kicks_.end());
  for (const Kick &k : run) {
    ::usrnum = -1;
    k.rou();
  }
  return static_cast<int>(run.size());
}

// A channel asked for twice is listed once, so deliver_from counts it once.
void HostSystem::request_hangup(int chan) {
  if (!valid(chan)) return;
  std::lock_guard<std::mutex> lock(hangups_mu_);
  if (std::find(pending_hangups_.begin(), pending_hangups_.end(), chan) == pending_hangups_.end())
    pending_hangups_.push_back(chan);
  hangups_any_ = true;
}

std::recursive_mutex *HostSystem::make_module_lock() {
  std::lock_guard<std::mutex> lock(module_locks_mu_);
  // Each mutex is allocated on its own, so the pointer given to a module survives growth of the
  // vector.
  module_locks_.push_back(std::make_unique<std::recursive_mutex>());
  return module_locks_.back().get();
}

}  // namespace pilo

using pilo::HostSystem;

// ---------------------------------------------------------------------------
// Host-server calls.

struct usrchn *usroff(int chan) { return HostSystem::get().record(chan); }

// A null record yields 0, which no registered module can have.
int register_module(struct modrec *mod) {
  if (mod == nullptr) return 0;
  return HostSystem::get().add_module(mod);
}

void dclvda(unsigned size) { HostSystem::get().declare_area(size); }

void *vdaoff(int chan) { return HostSystem::get().area(chan); }

void rtkick(int seconds, void (*rou)(void)) {
  if (rou != nullptr) HostSystem::get().add_kick(seconds, rou);
}

void *alcmem(size_t size) {
  // Zero bytes become one, so that a null result can only mean failure. The block comes zeroed.
  void *p = std::calloc(1, size ? size : 1);
  if (p == nullptr) {
    pilo::fatal("out of memory: " + std::to_string(size) + " bytes asked for");
    return nullptr;
  }
  return pilo::keep(p);
}

void shocst(const char *title, const char *detail) {
  pilo::audit(title ? title : "", detail ? detail : "");
}

void catastro(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // A message longer than 1023 characters is cut to fit.
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  pilo::fatal(buf);
}

// The order of the tests matters: with no current channel, as in a kick where usrnum is -1, the
// answer is 0 before the key name is looked at.
int haskey(const char *keyname) {
  HostSystem &h = HostSystem::get();
  usrchn *u = h.record(usrnum);
  pilo::Account *acc = h.account(usrnum);
  if (u == nullptr || acc == nullptr) return 0;
  if (keyname == nullptr || keyname[0] == '\0') return 1;  // no key needed
  if (u->flags & CHF_MASTER) return 1;
  for (const std::string &k : acc->keys)
    if (strcasecmp(k.c_str(), keyname) == 0) return 1;
  return 0;
}

void dfsthn(void) {
  HostSystem &h = HostSystem::get();
  switch (status) {
    case STS_BREAK:  // the caller broke off: what is still queued is dropped
      if (pilo::Channel *ch = h.channel(usrnum)) ch->discard();
      break;
    case STS_CARRIER:  // the line dropped: hang the channel up after this call
      // Only asked for, not done here: hangup() would call the modules' hang-up routines from
      // inside a status call.
      h.request_hangup(usrnum);
      break;
    default:  // output drained, a module's own status: nothing more to do
      break;
  }
}

void stansi(void) {
  HostSystem &h = HostSystem::get();
  usrchn *u = h.record(usrnum);
  usracc *a = h.account_record(usrnum);
  if (u != nullptr && a != nullptr) u->ansi = (a->ansflg & ACC_COLOR) ? 1 : 0;
}

void rstrxf(void) {
  HostSystem &h = HostSystem::get();
  usrchn *u = h.record(usrnum);
  usracc *a = h.account_record(usrnum);
  if (u == nullptr || a == nullptr) return;
  u->xltmod = a->xltmod;
  // The channel needs no null test, because the record lookup above passed the same range check.
  h.channel(usrnum)->set_translation(a->xltmod);
}
