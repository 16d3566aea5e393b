// replay_formats.cc -- frames, asciicast v2 (see the header).
#include "platform/server/replay/replay_formats.h"

#include <cstdio>

#include "platform/server/web/web_pages.h"

namespace pilo::server::replay {
namespace {

// Starts from the highest byte, so 12 02 00 00 (hex) gives 0x212, or 530. The caller must make
// sure four bytes are there.
uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The fraction is padded to six digits: 2000005 gives "2.000005". us must not be negative, or the
// fraction would carry a sign of its own.
std::string seconds(int64_t us) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return b;
}

}  // namespace

std::vector<Frame> frames_of(std::string_view t) {
  std::vector<Frame> out;
  size_t at = 0;
  while (t.size() - at >= kFrameHeader) {
    const uint32_t len = le32(t, at + 8);
    // Subtracting what is known to be there avoids an overflowing sum. A frame cut short ends the
    // list, and the frames before it are kept.
    if (t.size() - at - kFrameHeader < len) break;
    Frame f;
    // Widened before the multiplication, which would overflow 32 bits.
    f.at_us = int64_t{le32(t, at)} * 1000000 + le32(t, at + 4);
    f.data = t.substr(at + kFrameHeader, len);
    out.push_back(f);
    at += kFrameHeader + len;
  }
  return out;
}

std::string title_of(const RecordingInfo &info) {
  std::string t = info.userid + "'s game";
  if (info.score > 0) t += ", " + std::to_string(info.score) + " points";
  return t;
}

std::string asciicast(const RecordingInfo &info, std::string_view ttyrec) {
  const std::vector<Frame> frames = frames_of(ttyrec);
  const int64_t first = frames.empty() ? info.start_us : frames.front().at_us;
  const int64_t last = frames.empty() ? first : frames.back().at_us;
  // The duration is held at zero or more, in case the clock was set back during the game.
  std::string out = "{\"version\":2,\"width\":" + std::to_string(info.cols) +
                    ",\"height\":" + std::to_string(info.rows) +
                    ",\"timestamp\":" + std::to_string(info.start_us / 1000000) +
                    ",\"duration\":" + seconds(std::max<int64_t>(0, last - first)) +
                    ",\"title\":" + json_string(title_of(info)) +
                    ",\"env\":{\"TERM\":\"xterm-256color\"}}\n";
  int64_t prev = first;
  for (const Frame &f : frames) {
    // Frames stamped 5, 3 and 6 seconds come out at 0, 0 and 1, as the clock may step back between
    // frames.
    const int64_t at = std::max(prev, f.at_us);  // never decreasing
    prev = at;
    out += "[" + seconds(at - first) + ",\"o\"," + json_string(f.data) + "]\n";
  }
  return out;
}

}  // namespace pilo::server::replay
