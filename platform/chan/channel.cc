// channel.cc -- one channel's output queue and injected statuses.
#include "platform/chan/channel.h"

namespace pilo {

void Channel::send(std::string_view bytes, std::optional<uint32_t> flags) {
  queue(bytes, false, flags);
}

void Channel::send_own(std::string_view bytes, std::optional<uint32_t> flags) {
  queue(bytes, true, flags);
}

void Channel::queue(std::string_view bytes, bool own, std::optional<uint32_t> flags) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // New flags apply from the next byte on. With "abc" waiting under 0, writing "de" under 1 adds
    // the cut {3, 1}; an empty queue needs no cut, as head_flags_ covers its first byte.
    if (flags && *flags != flags_) {
      flags_ = *flags;
      if (unsent_.empty())
        head_flags_ = flags_;
      else if (!cuts_.empty() && cuts_.back().at == unsent_.size())
        cuts_.back().flags = flags_;  // nothing was written under the flags before
      else
        cuts_.push_back(Cut{unsent_.size(), flags_});
    }
    // Worked out before the append, which ends the emptiness. Later writes wake nobody while bytes
    // wait, so a transport using take_piece() must go on until more is false.
    wake = unsent_.empty() && !bytes.empty();
    unsent_.append(bytes);
    queued_ += bytes.size();
    // The count moves with the bytes: once they are queued, every later
    // look at the count sees them.
    if (own) own_ += static_cast<uint32_t>(bytes.size());
  }
  // Called after the lock is released, so the callback may use this channel without blocking on
  // mu_.
  if (wake && notify_) notify_();
}

uint32_t Channel::own_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return own_;
}

std::string Channel::take_unsent() {
  uint64_t mark;
  return take_unsent(&mark);
}

std::string Channel::take_unsent(uint64_t *mark) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  out.swap(unsent_);
  cuts_.clear();
  head_flags_ = flags_;
  *mark = queued_;
  return out;
}

Channel::Piece Channel::take_piece() {
  std::lock_guard<std::mutex> lock(mu_);
  Piece p;
  p.flags = head_flags_;
  if (cuts_.empty()) {
    p.bytes.swap(unsent_);
  } else {
    const Cut cut = cuts_.front();
    cuts_.erase(cuts_.begin());
    p.bytes.assign(unsent_, 0, cut.at);
    unsent_.erase(0, cut.at);
    // Offsets count from the start of unsent_: once 3 bytes are gone, a cut at 8 lies at 5.
    for (Cut &c : cuts_) c.at -= cut.at;
    head_flags_ = cut.flags;
    p.more = !unsent_.empty();
  }
  // Bytes still waiting are not in the mark: 8 queued with 5 left gives 3.
  p.mark = queued_ - unsent_.size();
  return p;
}

uint64_t Channel::outstanding() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_ - drained_;
}

void Channel::drained() {
  std::lock_guard<std::mutex> lock(mu_);
  drained_ = queued_;
}

void Channel::drained(uint64_t mark) {
  std::lock_guard<std::mutex> lock(mu_);
  // A mark from before a reset or discard can say nothing new.
  if (mark > drained_ && mark <= queued_) drained_ = mark;
}

uint64_t Channel::discard() {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t n = unsent_.size();
  unsent_.clear();
  cuts_.clear();
  head_flags_ = flags_;
  // Marks of bytes already taken are now stale and ignored by drained(mark), and statuses held for
  // output become due.
  drained_ = queued_;
  return n;
}

void Channel::inject(int status, uint64_t seq) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The count is taken at this moment, so output queued later does not delay the status.
    statuses_.push_back(
        InjectedStatus{status, seq, queued_, std::chrono::steady_clock::now()});
  }
  if (notify_) notify_();
}

std::vector<InjectedStatus> Channel::take_due() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<InjectedStatus> due;
  while (!statuses_.empty() && statuses_.front().after <= drained_) {
    due.push_back(statuses_.front());
    statuses_.pop_front();
  }
  return due;
}

std::vector<InjectedStatus> Channel::take_due(std::chrono::steady_clock::time_point now,
                                              std::chrono::steady_clock::duration hold) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<InjectedStatus> due;
  // Each front status is judged by its own age. With a hold of 5 s, one injected 6 s ago goes, but
  // one behind it from 2 s ago still waits for its output.
  while (!statuses_.empty() &&
         (statuses_.front().after <= drained_ || now - statuses_.front().when >= hold)) {
    due.push_back(statuses_.front());
    statuses_.pop_front();
  }
  return due;
}

void Channel::drop_statuses() {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_.clear();
}

size_t Channel::statuses_waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_.size();
}

void Channel::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  unsent_.clear();
  cuts_.clear();
  flags_ = head_flags_ = 0;
  queued_ = drained_ = 0;
  // A status kept from before would carry a count from the old numbering and could wait for output
  // that never comes.
  statuses_.clear();
  interceptor = nullptr;
  drain_calls = false;
  empty_reports = false;
  inmax = 127;
  line.clear();
}

}  // namespace pilo
