// testhost.h -- a deterministic host for tests.
//
// TestHost runs modules inside the platform's own host code with in-memory
// channels instead of sockets.  A test makes accounts, connects callers to
// channels, lets them enter a module, types lines and keys, says when a
// channel's output has drained, delivers injected statuses, runs the
// real-time kicks and reads back what each caller was sent, as bytes and as
// the screen libvterm paints from them.
//
// Nothing runs by itself: there is no event loop and no clock that moves
// unless the test moves it.  A module's own thread (CreateThread) is held
// back -- recorded but not started -- so the test runs timer passes by hand;
// release_threads() starts held threads for real, for tests of concurrency.
//
// Only one TestHost may exist at a time (the host interface is a set of C
// globals).  Its constructor makes a fresh temporary data folder and makes
// it the working directory; the destructor goes back and removes it.
#ifndef PILO_PLATFORM_TESTHOST_TESTHOST_H
#define PILO_PLATFORM_TESTHOST_TESTHOST_H

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/hostif.h"
#include "platform/testhost/screen.h"

namespace pilo::test {

// Seconds since the epoch of a date and time of day, for the host's clock
// (the test host reads its clock as UTC).
std::time_t utc(int year, int month, int day, int hour, int minute, int second);

struct TestHostOptions {
  int channels = 4;          // nterms
  int outbsz = 4096;         // nominal output buffer size of every channel
  int rows = 24, cols = 80;  // size of every caller's screen
  // Start of the host's clock: 2026-03-15 14:05:08 UTC.
  std::time_t clock = 1773583508;
};

struct AccountSpec {
  std::string userid;              // at most 29 characters
  std::vector<std::string> keys;   // access keys the caller holds
  bool master = false;             // the master flag: every key granted
  bool color = true;               // the caller wants colour (account byte 208 bit 0)
  uint8_t xltmod = XLT_TERM;       // the caller's own output translation (byte 210)
};

struct AuditEntry {
  std::string title;   // title line as given to shocst
  std::string detail;  // detail line as given to shocst
};

class TestHost {
 public:
  explicit TestHost(TestHostOptions opts = {});
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  // The data folder (the working directory while the host exists).
  const std::filesystem::path &folder() const;
  // Writes a file into the data folder (relative path, '/' separates folders).
  void write_file(const std::string &relpath, std::string_view contents);
  std::string read_file(const std::string &relpath) const;

  // Loads a module: libname is what GetModuleHandleA will find it under
  // ("TRENKO.DLL"); init is its _init__ routine, called at once.  Returns
  // the number of the module it registered (0 if it registered none).
  int load(void (*init)(void), const std::string &libname);
  // Calls every module's shutdown routine (slot 9), in load order.
  void shutdown();

  // Accounts and callers.
  void add_account(const AccountSpec &spec);
  // A caller logs on to a channel with an existing account.
  void connect(int chan, const std::string &userid);
  // The caller picks module modnum with the character choice: the host
  // puts them in sub-state 0 and calls the module's input routine with a
  // line holding that character.
  void enter(int chan, int modnum, char choice = '1');
  // The host asks the module to show its prompt again (flag bit CHF_PROMPT,
  // with CHF_BREAK when brk) and calls the input routine with an empty line.
  void reprompt(int chan, bool brk = false);
  // The host asks the module to let the caller go (CHF_LEAVE) and calls
  // the input routine with an empty line.
  void ask_leave(int chan);
  // The caller's line drops: the module's hang-up routine runs, then the
  // channel is free.
  void hangup(int chan);
  // Is the caller still inside a module?  0 when with the host.
  int module_of(int chan) const;

  // Input.  Each character goes to the key interceptor when one is
  // installed (a nonzero result passes it on), else to the line editor:
  // echo, backspace, and a carriage return ends the line and hands it to
  // the input routine of the module the caller is in.
  void type(int chan, std::string_view keys);
  void line(int chan, std::string_view text) { type(chan, std::string(text) + "\r"); }

  // Output.  drain() says the channel's output has left: the interceptor
  // (when installed with btuche 1) is called with -1, then status 5 goes
  // to the status routine (while btuoes is on).
  void drain(int chan);
  // Delivers the injected statuses that are due, once each, in the order
  // they were injected; a status injected while its channel still had
  // output queued waits until that output has drained.  Statuses injected
  // during delivery wait for the next call.  Returns how many were delivered.
  int deliver();
  // deliver() and drain every channel with queued output, again and again,
  // until nothing more happens or max_rounds is reached.  Returns the rounds.
  int settle(int max_rounds = 10000);
  // Bytes queued on the channel and not yet drained.
  int pending(int chan) const;
  // Statuses waiting to be delivered, on all channels.
  int injected() const;

  // The host sends text to the caller of its own accord, as the real
  // host's warnings and notices are sent: btuown counts it.
  void say(int chan, std::string_view text);
  // Every byte sent to the channel since the last call.
  std::string take_output(int chan);
  // The caller's screen, painted with every byte sent so far -- as the
  // real host sends them: outside full-screen play a lone CR is a new line.
  Screen &screen(int chan);

  // Time and real-time kicks.
  void advance(int seconds);   // moves the clock on and runs the kicks due
  void kick();                 // runs every kick asked for, due or not
  int kicks_waiting() const;
  void set_clock(std::time_t t);

  // Threads a module made with CreateThread.
  int threads_held() const;
  void release_threads();

  // The operator console.
  const std::vector<AuditEntry> &audits() const;
  void clear_audits();
  // The message of the first fatal stop (catastro), if there was one.
  std::optional<std::string> fatal() const;

  // Records, for assertions.
  usrchn *chan(int chan) const;
  usracc *account(int chan) const;
  void *area(int chan) const;   // the channel's per-channel area

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pilo::test

#endif  // PILO_PLATFORM_TESTHOST_TESTHOST_H
