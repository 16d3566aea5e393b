// replay_command.cc -- pilohost replay ID (see the header).
#include "platform/server/ops/replay_command.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/host/cp437.h"
#include "platform/server/ops/raw_terminal.h"
#include "platform/server/replay/replay_formats.h"

namespace pilo::server {
namespace {

using Clock = std::chrono::steady_clock;

// Plays a recorded game on standard output at its own pace divided by the speed. run_replay checks
// its arguments, loads the recording, then for each frame calls wait_until and hands the bytes to
// write_text. The signal handler only sets g_interrupted, which wait_until looks at between short
// sleeps, so a signal and a typed key both end the replay through the same false return and the
// closing screen reset still runs.
volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

bool write_text(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    // EINTR means a signal came before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits until the time, watching the terminal for Ctrl-C or q; false when
// the sysop leaves.
bool wait_until(Clock::time_point when, bool tty) {
  for (;;) {
    if (g_interrupted) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    if (left.count() <= 0) return true;
    pollfd p{0, POLLIN, 0};
    // Sleeps at most 200 ms at a time, so a signal landing just after the flag was checked is
    // still noticed soon. Without a terminal the count is 0 and poll is a plain sleep that leaves
    // standard input unread.
    const int n = ::poll(&p, tty ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (n > 0 && (p.revents & POLLIN)) {
      char buf[64];
      const ssize_t got = ::read(0, buf, sizeof buf);
      for (ssize_t i = 0; i < got; ++i)
        if (buf[i] == '\x03' || buf[i] == 'q') return false;
    }
  }
}

}  // namespace

int run_replay(const std::string &id, const std::filesystem::path &data, double speed, bool utf8) {
  if (!replay::valid_id(id)) {
    std::fprintf(stderr, "pilohost replay: \"%s\" is no recording's id\n", id.c_str());
    return 1;
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(speed > 0 && speed <= kMaxReplaySpeed)) {
    std::fprintf(stderr, "pilohost replay: the speed is from above 0 to %g\n", kMaxReplaySpeed);
    return 1;
  }
  std::optional<replay::RecordingRead> game = replay::read_recording(data / replay::kFolder, id);
  if (!game) {
    std::fprintf(stderr, "pilohost replay: no recording %s in %s\n", id.c_str(),
                 (data / replay::kFolder).c_str());
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  RawTerminal terminal(0);
  const bool tty = terminal.tty();
  write_text(1, "\x1b[0m\x1b[H\x1b[2J");
  const std::vector<replay::Frame> frames = replay::frames_of(game->frames);
  const auto start = Clock::now();
  const int64_t first = frames.empty() ? 0 : frames.front().at_us;
  bool left = false;
  for (const replay::Frame &f : frames) {
    // Due times count from the start, not from the frame before, so small delays do not add up.
    // With the first frame at 1000000 us and speed 2, a frame at 5000000 us is due 2 seconds after
    // the start.
    const auto due = start + std::chrono::microseconds(static_cast<int64_t>(
                                 static_cast<double>(f.at_us - first) / speed));
    if (!wait_until(due, tty)) {
      left = true;
      break;
    }
    if (!write_text(1, utf8 ? cp437_to_utf8(f.data) : std::string(f.data))) break;
  }
  write_text(1, "\x1b[0m\x1b[?25h\r\n" +
                    std::string(left ? "Replay stopped." : "End of the replay.") + "\r\n");
  return 0;
}

}  // namespace pilo::server
