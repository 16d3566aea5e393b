// transport.h -- one caller's way in, whatever carries the bytes.
//
// A Transport carries the bytes between a caller and the host: the
// caller's own bytes in (its protocol taken out, every line end one CR),
// the host's bytes out, and the word that everything sent has left the
// machine, by which the host paces its output to the caller's line.  It
// also tells what the way in knows of the caller's terminal without
// asking the terminal: its window size and the names it gives itself.
// The call on top (platform/server/session.h) is the same for every way
// in.
//
// A transport never calls its handler from inside one of the handler's
// own calls into it; every report comes on the event loop its connection
// belongs to.
//
// Threads: the thread of that event loop only.  Held by shared_ptr.
#ifndef PILO_PLATFORM_NET_TRANSPORT_H
#define PILO_PLATFORM_NET_TRANSPORT_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::net {

// A terminal the way in knows without asking it (the web page's own).
struct KnownTerminal {
  bool utf8 = true;          // takes UTF-8 (else CP437 bytes)
  bool cterm_music = false;  // plays tunes in CTerm's form (ESC [ | ... 14)

  bool operator==(const KnownTerminal &) const = default;
};

// What the way in has learnt of the caller's terminal.
struct TerminalReport {
  int cols = 0, rows = 0;          // the window size; 0 while not told
  std::vector<std::string> types;  // the terminal's names, in the order given
  int speed = 0;                   // the line speed the way in told, bits per second; 0 = none
  bool settled = false;            // nothing more will come without a change of window
  // Set from the start when the way in knows the terminal: the call asks
  // the terminal nothing and runs with these.
  std::optional<KnownTerminal> known;

  bool operator==(const TerminalReport &) const = default;
};

// What a transport tells the call on top of it.
class TransportHandler {
 public:
  virtual ~TransportHandler() = default;
  // Bytes the caller sent (possibly none, when a read brought only the
  // transport's own traffic).
  virtual void on_read(std::string_view bytes) = 0;
  // What terminal() reports has changed.
  virtual void on_terminal_report() = 0;
  // Every byte given to send() so far has left the machine.
  virtual void on_flushed() = 0;
  // The client broke its protocol (why says how); nothing it sends is
  // taken any more, and the transport closes: on_closed follows.
  virtual void on_broken(const std::string &why) = 0;
  // Closed (the caller went, an error, or close()); nothing follows.
  virtual void on_closed(const std::string &why) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Starts the way in: its opening, then reading.  The handler must
  // outlive the transport or expire (weak).
  virtual void start(std::weak_ptr<TransportHandler> handler) = 0;

  // Queues the host's bytes for the caller; nothing once closed.
  virtual void send(std::string_view bytes) = 0;
  // Something sent has not been reported by on_flushed yet, so a report
  // will follow (while the transport stays open).
  virtual bool flush_due() const = 0;

  // Closes once everything sent has left the machine.
  virtual void close_after_flush() = 0;
  // Closes at once; what was not sent is dropped.
  virtual void close(const std::string &why) = 0;

  virtual const TerminalReport &terminal() const = 0;
  // "address:port" of the caller, and the address alone.
  virtual const std::string &peer() const = 0;
  virtual const std::string &address() const = 0;
  // The descriptor of the caller's socket, for a last word written
  // straight to it when the host must stop at once; -1 when closed, and
  // always -1 for a way in whose protocol takes no raw bytes.
  virtual int native_handle() = 0;
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_TRANSPORT_H
