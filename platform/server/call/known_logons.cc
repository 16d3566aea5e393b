// known_logons.cc -- where accounts logged on from, in memory.
#include "platform/server/call/known_logons.h"

#include <algorithm>
#include <cctype>

namespace pilo::server {

std::string KnownLogons::pair_key(const std::string &address, const std::string &userid) {
  std::string k = address;
  k += '\n';
  for (char c : userid) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

void KnownLogons::put(const std::string &key, std::time_t when) {
  auto it = pairs_.find(key);
  if (it != pairs_.end()) {
    // The later time wins, so a row or note that arrives out of order cannot move a pair back.
    it->second = std::max(it->second, when);
    return;
  }
  // Only a new pair at the bound pays for this scan of the whole map.
  if (pairs_.size() >= kMost) {
    auto oldest = std::min_element(pairs_.begin(), pairs_.end(),
                                   [](const auto &a, const auto &b) { return a.second < b.second; });
    pairs_.erase(oldest);
  }
  pairs_.emplace(key, when);
}

void KnownLogons::load(const std::vector<accounts::KnownLogon> &rows) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const accounts::KnownLogon &r : rows) {
    // Stopping here keeps the earlier rows, which are the more recent ones; going on would make
    // put() evict an entry for each new pair.
    if (pairs_.size() >= kMost) break;
    put(pair_key(r.address, r.userid), static_cast<std::time_t>(r.last));
  }
}

void KnownLogons::note(const std::string &address, const std::string &userid, std::time_t when) {
  std::lock_guard<std::mutex> lock(mu_);
  put(pair_key(address, userid), when);
  // The database takes them in batches; a flood of logons between two
  // batches keeps only the newest kMost.
  if (pending_.size() >= kMost) pending_.erase(pending_.begin());
  pending_.push_back({address, userid, static_cast<int64_t>(when)});
}

bool KnownLogons::knows(const std::string &address, const std::string &userid,
                        std::time_t now) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pairs_.find(pair_key(address, userid));
  // The bound is exclusive: with known_for_ at 3600 and a last logon at 1000, the pair is known at
  // 4599 and unknown at 4600.
  return it != pairs_.end() && now - it->second < known_for_.count();
}

std::vector<accounts::KnownLogon> KnownLogons::take_pending() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<accounts::KnownLogon> out;
  // Swapping under the lock hands each queued logon out once; pairs_ keeps its entries.
  out.swap(pending_);
  return out;
}

size_t KnownLogons::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pairs_.size();
}

}  // namespace pilo::server
