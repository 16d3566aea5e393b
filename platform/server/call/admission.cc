// admission.cc -- the pools of places, their displacement and deadlines.
#include "platform/server/call/admission.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/server/call/limits.h"

namespace pilo::server {

namespace {

// Places drawn at random for a victim among those of one kind before the
// next kind is looked at: most places are past their grace, and the
// draw's best is taken.
constexpr int kVictimTries = 8;

// How often each address has called lately: a count that decays by half
// every kRateHalfLife, one a call.  A crowd that calls again as fast as
// it is cut counts hundreds, a caller one or two.
constexpr std::chrono::seconds kRateHalfLife{10};
constexpr float kBusyRate = 8;          // an address this busy may lose a young place...
constexpr float kBusyFactor = 4;        // ... to a newcomer this many times quieter
constexpr size_t kMaxRates = 65536;     // addresses whose calls are counted, a pool

}  // namespace

struct Admission::Place::State {
  struct Entry {
    bool used = false;
    uint64_t generation = 0;  // changes each time the slot is given out
    Pool pool = Pool::kCalls;
    std::string key;          // the address, as the limits count it
    bool known = false;
    bool reserved = false;    // in the pool's reserve
    bool counted = true;      // counted per address
    Progress progress = Progress::kNothing;
    TimePoint since{};        // its age is counted from here
    float share = 1;          // of the pressed deadline it has: 1/2 to 1, drawn at random
    Evict evict;
    int victim_pos = -1;      // its index in its victims list; -1: in none (known)
  };
  struct PoolState {
    int general = 0;          // places in use outside the reserve
    int reserve = 0;          // reserved places in use
    std::unordered_map<std::string, int> per_address;
    std::array<std::vector<int>, kProgressLevels> victims;  // unknown places, by progress
    EventWindow pushes;       // displacements made, by address
    struct Rate {
      float calls = 0;        // decayed count
      TimePoint at{};         // when it was last brought up to date
    };
    std::unordered_map<std::string, Rate> rates;  // how often each address called lately
    uint64_t displaced = 0, deadlines = 0, refused_address = 0, refused_full = 0;
    explicit PoolState(std::chrono::seconds window) : pushes(window) {}

    // The address's decayed count of calls at now (one more if counting).
    float rate(const std::string &key, TimePoint now, bool counting) {
      auto it = rates.find(key);
      if (it == rates.end()) {
        if (!counting) return 0;
        if (rates.size() >= kMaxRates) forget_quiet(now);
        it = rates.emplace(key, Rate{0, now}).first;
      }
      Rate &r = it->second;
      const double halves = std::chrono::duration<double>(now - r.at) / kRateHalfLife;
      if (halves > 0) r.calls = static_cast<float>(r.calls * std::exp2(-halves));
      r.at = std::max(r.at, now);
      if (counting) r.calls += 1;
      return r.calls;
    }
    // Past the bound: the addresses that called least lately go.
    void forget_quiet(TimePoint now) {
      for (auto it = rates.begin(); it != rates.end();) {
        const double halves = std::chrono::duration<double>(now - it->second.at) / kRateHalfLife;
        it = it->second.calls * std::exp2(-halves) < 2 ? rates.erase(it) : std::next(it);
      }
      if (rates.size() >= kMaxRates) rates.clear();
    }
  };

  explicit State(const Limits &l, uint32_t seed)
      : limits(l),
        pools{PoolState(l.push_window), PoolState(l.push_window), PoolState(l.push_window)},
        rng(seed) {}

  Limits limits;
  mutable std::mutex mu;  // guards everything below
  std::vector<Entry> entries;
  std::vector<int> free_slots;
  std::array<PoolState, kPools> pools;
  std::mt19937 rng;
  std::unordered_map<std::string, std::time_t> known;  // address key -> last logon
  bool closed = false;  // every place taken back: no more are given

  const PoolLimits &lim(Pool p) const { return limits.pools[static_cast<size_t>(p)]; }
  PoolState &ps(Pool p) { return pools[static_cast<size_t>(p)]; }

  void list_add(int slot) {
    Entry &e = entries[slot];
    if (e.known) return;
    auto &v = ps(e.pool).victims[static_cast<size_t>(e.progress)];
    e.victim_pos = static_cast<int>(v.size());
    v.push_back(slot);
  }
  void list_remove(int slot) {
    Entry &e = entries[slot];
    if (e.victim_pos < 0) return;
    auto &v = ps(e.pool).victims[static_cast<size_t>(e.progress)];
    const int last = v.back();
    v[static_cast<size_t>(e.victim_pos)] = last;
    entries[last].victim_pos = e.victim_pos;
    v.pop_back();
    e.victim_pos = -1;
  }

  // Frees the slot and its counts; returns its evict (for a take-back).
  Evict release(int slot) {
    Entry &e = entries[slot];
    list_remove(slot);
    PoolState &p = ps(e.pool);
    (e.reserved ? p.reserve : p.general)--;
    if (e.counted) {
      auto it = p.per_address.find(e.key);
      if (it != p.per_address.end() && --it->second <= 0) p.per_address.erase(it);
    }
    Evict evict = std::move(e.evict);
    e.used = false;
    e.evict = nullptr;
    e.key.clear();
    ++e.generation;
    free_slots.push_back(slot);
    return evict;
  }

  bool known_now(const std::string &key, std::time_t now) const {
    auto it = known.find(key);
    return it != known.end() && now - it->second < limits.known_for.count();
  }

  // A place of pool that may give way to a newcomer at now, or -1.  The
  // places that have done nothing that moves a login on go first (those
  // that sent nothing before those that sent something); the others only
  // when there are none such, young or old, so that a crowd's young calls
  // never make a caller who has typed give way.  Of a few drawn at random,
  // the one past its grace whose address has called most often lately
  // (then holds the most places): a crowd's address calls again and again,
  // a caller's once.  A place in its grace gives way only to a known
  // newcomer (any_age), or when its address has called at least kBusyRate
  // and kBusyFactor times as often as the newcomer's (rate): where a crowd
  // calls again as fast as it is cut, all its places are young, and a
  // caller must still find room.
  int victim(Pool pool, TimePoint now, bool any_age, float rate) {
    PoolState &p = ps(pool);
    const auto grace = lim(pool).grace;
    bool idle_young = false;  // places that did nothing are there, all young
    for (size_t level = 0; level < p.victims.size(); ++level) {
      auto &list = p.victims[level];
      if (list.empty()) continue;
      if (level > static_cast<size_t>(Progress::kSpoke) && idle_young) return -1;
      const int tries = std::min<int>(kVictimTries, static_cast<int>(list.size()));
      int best = -1, young = -1;
      float best_score = 0, young_rate = 0;
      for (int i = 0; i < tries; ++i) {
        const int slot = list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
        const Entry &e = entries[static_cast<size_t>(slot)];
        const float r = p.rate(e.key, now, false);
        if (any_age || now - e.since >= grace) {
          auto it = e.counted ? p.per_address.find(e.key) : p.per_address.end();
          const float score = r + static_cast<float>(it == p.per_address.end() ? 1 : it->second);
          if (best < 0 || score > best_score) best = slot, best_score = score;
        } else if (young < 0 || r > young_rate) {
          young = slot, young_rate = r;
        }
      }
      if (best >= 0) return best;
      if (young >= 0 && young_rate >= kBusyRate && young_rate >= kBusyFactor * rate) return young;
      if (level <= static_cast<size_t>(Progress::kSpoke)) idle_young = true;
    }
    return -1;
  }

  bool pressed(Pool pool) const {
    const int places = lim(pool).places;
    return places > 0 && pools[static_cast<size_t>(pool)].general * 2 >= places;
  }
};

Admission::Place::~Place() {
  Evict gone;  // destroyed after the lock is let go: it may hold the holder
  std::lock_guard<std::mutex> lock(state_->mu);
  auto &e = state_->entries[slot_];
  if (e.used && e.generation == generation_) gone = state_->release(slot_);
}

void Admission::Place::progress(Progress p) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto &e = state_->entries[slot_];
  if (!e.used || e.generation != generation_ || p <= e.progress) return;
  state_->list_remove(slot_);
  e.progress = p;
  state_->list_add(slot_);
}

void Admission::Place::restart(TimePoint now) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto &e = state_->entries[slot_];
  if (!e.used || e.generation != generation_) return;
  state_->list_remove(slot_);
  e.progress = Progress::kNothing;
  e.since = now;
  state_->list_add(slot_);
}

void Admission::Place::set_evict(Evict evict) {
  Evict old;
  std::lock_guard<std::mutex> lock(state_->mu);
  auto &e = state_->entries[slot_];
  if (!e.used || e.generation != generation_) return;
  old = std::move(e.evict);
  e.evict = std::move(evict);
}

bool Admission::Place::held() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const auto &e = state_->entries[slot_];
  return e.used && e.generation == generation_;
}

Admission::Admission(Limits limits, uint32_t seed)
    : state_(std::make_shared<Place::State>(limits, seed)) {}

Admission::~Admission() = default;

std::shared_ptr<Admission::Place> Admission::admit(Pool pool, const std::string &key, bool trusted,
                                                   Evict evict, TimePoint now, Refusal *why,
                                                   bool count_address) {
  using State = Place::State;
  State &s = *state_;
  Evict displaced;  // called once the lock is let go
  std::shared_ptr<Place> place;
  *why = Refusal::kNone;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    const PoolLimits &lim = s.lim(pool);
    State::PoolState &p = s.ps(pool);
    if (s.closed) {
      *why = Refusal::kFull;
      return nullptr;
    }
    // Every call is counted, let in or not: how often an address calls is
    // what tells a crowd from a caller.
    const float rate = p.rate(key, now, true);
    if (count_address && lim.per_address > 0) {
      auto it = p.per_address.find(key);
      if (it != p.per_address.end() && it->second >= lim.per_address) {
        ++p.refused_address;
        *why = Refusal::kAddressFull;
        return nullptr;
      }
    }
    const bool known = trusted || s.known_now(key, std::time(nullptr));
    bool reserved = false;
    if (known && p.reserve < lim.reserved) {
      reserved = true;
    } else if (p.general >= lim.places) {
      // Full: somebody who has done least gives way, if this newcomer may
      // displace at all.
      const bool may_push = known || p.pushes.count(key, now) < lim.pushes;
      const int victim = may_push ? s.victim(pool, now, known, rate) : -1;
      if (victim < 0) {
        ++p.refused_full;
        *why = Refusal::kFull;
        return nullptr;
      }
      if (!known) p.pushes.note(key, now);
      ++p.displaced;
      displaced = s.release(victim);
    }
    int slot;
    if (!s.free_slots.empty()) {
      slot = s.free_slots.back();
      s.free_slots.pop_back();
    } else {
      slot = static_cast<int>(s.entries.size());
      s.entries.emplace_back();
    }
    State::Entry &e = s.entries[static_cast<size_t>(slot)];
    e.used = true;
    e.pool = pool;
    e.key = key;
    e.known = known;
    e.reserved = reserved;
    e.counted = count_address;
    e.progress = Progress::kNothing;
    e.since = now;
    // Places taken at the same moment (a crowd's first wave) do not all
    // run out at the same moment, to be taken again all at once.
    e.share = std::uniform_real_distribution<float>(0.5f, 1.0f)(s.rng);
    e.evict = std::move(evict);
    (reserved ? p.reserve : p.general)++;
    if (count_address) ++p.per_address[key];
    s.list_add(slot);
    place.reset(new Place(state_, slot, e.generation, pool, known));
  }
  if (displaced) displaced(Eviction::kDisplaced);
  return place;
}

void Admission::sweep(TimePoint now) {
  using State = Place::State;
  State &s = *state_;
  std::vector<Evict> late;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    for (int pool = 0; pool < kPools; ++pool) {
      const Pool pl = static_cast<Pool>(pool);
      const auto deadline = s.lim(pl).pressed_deadline;
      if (deadline.count() == 0 || !s.pressed(pl)) continue;
      State::PoolState &p = s.ps(pl);
      for (int level = 0; level <= static_cast<int>(Progress::kSpoke); ++level) {
        auto &list = p.victims[static_cast<size_t>(level)];
        for (size_t i = 0; i < list.size();) {
          const int slot = list[i];
          const State::Entry &e = s.entries[static_cast<size_t>(slot)];
          if (now - e.since >= std::chrono::duration_cast<std::chrono::milliseconds>(deadline * e.share)) {
            ++p.deadlines;
            late.push_back(s.release(slot));  // the list's last moved into i
          } else {
            ++i;
          }
        }
      }
    }
  }
  for (Evict &e : late)
    if (e) e(Eviction::kDeadline);
}

void Admission::evict_all() {
  using State = Place::State;
  State &s = *state_;
  std::vector<Evict> all;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.closed = true;
    for (size_t slot = 0; slot < s.entries.size(); ++slot)
      if (s.entries[slot].used) all.push_back(s.release(static_cast<int>(slot)));
  }
  for (Evict &e : all)
    if (e) e(Eviction::kShutdown);
}

void Admission::note_known(const std::string &key, std::time_t when) {
  using State = Place::State;
  State &s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.known.find(key);
  if (it != s.known.end()) {
    it->second = std::max(it->second, when);
    return;
  }
  if (s.known.size() >= kMaxKnown) {
    // The one seen longest ago makes room (rare: only past the bound).
    auto oldest = std::min_element(s.known.begin(), s.known.end(),
                                   [](const auto &a, const auto &b) { return a.second < b.second; });
    s.known.erase(oldest);
  }
  s.known.emplace(key, when);
}

bool Admission::is_known(const std::string &key, std::time_t now) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->known_now(key, now);
}

size_t Admission::known_count() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->known.size();
}

Admission::Counts Admission::counts(Pool pool) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const auto &p = state_->pools[static_cast<size_t>(pool)];
  Counts c;
  c.held = p.general + p.reserve;
  c.reserved = p.reserve;
  c.displaced = p.displaced;
  c.deadlines = p.deadlines;
  c.refused_address = p.refused_address;
  c.refused_full = p.refused_full;
  return c;
}

}  // namespace pilo::server
