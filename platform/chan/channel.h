// channel.h -- one channel of the channel library: output queue, drains,
// injected statuses, the key interceptor and the line being typed.
//
// Threads: send(), send_own(), take_unsent(), take_piece(), inject(), the
// counters and the translation's copy may be used from any thread (a
// module's timer thread sends and injects, and reads own_bytes(); the
// call's loop takes and reads the translation); everything
// else belongs to the thread that holds the host's entry lock
// (docs/host.md, Threads).
#ifndef PILO_PLATFORM_CHAN_CHANNEL_H
#define PILO_PLATFORM_CHAN_CHANNEL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pilo {

// A status waiting for delivery: due once the output queued before it was
// injected has drained.
struct InjectedStatus {
  int status;         // the status code
  uint64_t seq;       // order among all injections of the host
  uint64_t after;     // due once drained() has passed this many bytes
  std::chrono::steady_clock::time_point when;  // when it was injected
};

class Channel {
 public:
  using Interceptor = int (*)(int chan, int c);

  // Queues bytes for the caller.  Nothing is ever dropped or cut: bytes
  // beyond the nominal buffer size are still delivered.
  //
  // flags: the channel record's flags (usrchn.flags) as they stand at this
  // write, given by a writer that holds the entry lock, under which alone
  // they change; the bytes belong to them (take_piece).  Without them (a
  // module's own thread, the host's text from a timer) the bytes belong to
  // the flags of the last write that gave them.
  void send(std::string_view bytes, std::optional<uint32_t> flags = std::nullopt);

  // Queues bytes the host writes to the caller of its own accord (its line
  // editor's echo, its warnings and notices), as send() does, and counts
  // them in own_bytes().
  void send_own(std::string_view bytes, std::optional<uint32_t> flags = std::nullopt);

  // Bytes queued with send_own() since the channel was made (never reset,
  // wrapping at 2^32).  A module that keeps track of the caller's cursor
  // and colours compares it with the count it last saw: when it has moved,
  // the host wrote in between and the terminal's state is not known.
  uint32_t own_bytes() const;

  // The bytes queued since the last call, for the transport to write.
  std::string take_unsent();
  // The same; *mark is set to the count of bytes queued since reset up to
  // and including the ones returned, for drained(mark).
  std::string take_unsent(uint64_t *mark);

  // Bytes queued, not yet taken, that belong to one value of the record's
  // flags (see send()).
  struct Piece {
    std::string bytes;   // the oldest of them that were written under one value of the flags
    uint64_t mark = 0;   // as take_unsent's: the count of bytes queued up to these
    uint32_t flags = 0;  // the flags they were written under
    bool more = false;   // bytes written under other flags wait behind them
  };
  // Takes the oldest piece; its bytes are empty when nothing waits.  The
  // flags tell what the bytes belong to (a game, a versus room) exactly as
  // it stood when they were written, whenever they are taken.
  Piece take_piece();

  // Called (from the sending thread, with no lock held) whenever bytes
  // are queued while none were waiting for the transport, and whenever a
  // status is injected, so that a transport on an event loop can be woken.
  // Set before the channel is used from more than one thread.
  void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }

  // Bytes queued and not yet drained.
  uint64_t outstanding() const;

  // Everything queued so far has left the machine.
  void drained();
  // The bytes up to mark (a count from take_unsent) have left the machine;
  // bytes queued after them are still outstanding.
  void drained(uint64_t mark);

  // Bytes queued and not yet handed to the transport are thrown away and
  // nothing is outstanding any more.  Returns how many were thrown away.
  uint64_t discard();

  // Queues a status for later delivery (any thread).
  void inject(int status, uint64_t seq);

  // Removes and returns the statuses that are due, oldest first; a status
  // that is not due holds back every later one of this channel.
  std::vector<InjectedStatus> take_due();
  // The same, except that a status held for undrained output is due anyway
  // once it has waited hold (measured against now).
  std::vector<InjectedStatus> take_due(std::chrono::steady_clock::time_point now,
                                       std::chrono::steady_clock::duration hold);

  // Drops every waiting status (the caller has hung up).
  void drop_statuses();

  // Statuses waiting.
  size_t statuses_waiting() const;

  // Forgets everything: output, statuses, interceptor and the typed line.
  void reset();

  // The output translation in force (usrchn.xltmod, XLT_*), as the host
  // last set it (at logon and in rstrxf, the only places it changes): the
  // call's loop reads it for every output without the entry lock.
  int translation() const { return translation_.load(std::memory_order_acquire); }
  void set_translation(int mode) { translation_.store(mode, std::memory_order_release); }

  // Host-thread state.
  Interceptor interceptor = nullptr;  // btuchi
  bool drain_calls = false;           // btuche: call the interceptor with -1 at each drain
  bool empty_reports = false;         // btuoes: report status 5 at each drain
  int inmax = 127;                    // btumil: longest line accepted
  std::string line;                   // the line being typed

 private:
  void queue(std::string_view bytes, bool own, std::optional<uint32_t> flags);

  // Where the record's flags changed among the bytes waiting in unsent_.
  struct Cut {
    size_t at;       // offset in unsent_ of the first byte written under flags
    uint32_t flags;
  };

  std::function<void()> notify_;
  std::atomic<int> translation_{0};   // XLT_TERM until the host sets it
  mutable std::mutex mu_;
  std::string unsent_;                // guarded by mu_
  uint64_t queued_ = 0;               // guarded by mu_: bytes queued since reset
  uint64_t drained_ = 0;              // guarded by mu_: bytes drained since reset
  uint32_t own_ = 0;                  // guarded by mu_: bytes of send_own(), never reset
  uint32_t flags_ = 0;                // guarded by mu_: the flags of the last write
  uint32_t head_flags_ = 0;           // guarded by mu_: the flags of unsent_'s first byte
  std::vector<Cut> cuts_;             // guarded by mu_: in order of at; empty mostly
  std::deque<InjectedStatus> statuses_;  // guarded by mu_
};

}  // namespace pilo

#endif  // PILO_PLATFORM_CHAN_CHANNEL_H
