// recording_file.cc -- a recording's header, id and frames (see the header).
#include "platform/server/replay/recording_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

namespace pilo::server::replay {
namespace {

// Turns a recording into bytes and back: a text header of fixed size, then ttyrec frames.
// encode_header() and decode_header() must agree on field names and forms, since the decoder
// refuses a header with a field missing or out of range. The id is both a header field and the
// file's name, and read_recording() accepts a file only when the two match. table_stamp() packs
// local time into the form the high-score table's dates and times are compared in.
constexpr std::string_view kMagic = "PILOREC 1\n";
constexpr std::string_view kIdLetters = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kMaxUseridBytes = 29;
constexpr int kMinSide = 1, kMaxSide = 1000;  // a screen's columns or rows

// Lowest byte first whatever the machine's own order: 1000 (0x3E8) is written as E8 03 00 00.
void put_le32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0Fu];
  }
  return out;
}

// Accepts only what hex() writes: an even count of lowercase digits. "426f62" gives "Bob";
// "426F62" is refused.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The whole text must be one number from lo to hi: "80x", " 80" and an empty text all fail. *out
// is written only on success.
template <class T>
bool number(std::string_view text, T lo, T hi, T *out) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

std::string encode_header(const RecordingInfo &i) {
  std::string h(kMagic);
  auto field = [&h](std::string_view name, const std::string &value) {
    h.append(name).append(" ").append(value).append("\n");
  };
  field("id", i.id);
  // In hex a space or line end inside a user-id cannot break the line format.
  field("userid", hex(i.userid.substr(0, kMaxUseridBytes)));
  field("cols", std::to_string(i.cols));
  field("rows", std::to_string(i.rows));
  field("start", std::to_string(i.start_us));
  field("end", std::to_string(i.end_us));
  field("start-stamp", std::to_string(i.start_stamp));
  field("end-stamp", std::to_string(i.end_stamp));
  field("score", std::to_string(i.score));
  field("score-stamp", std::to_string(i.score_stamp));
  field("versus", i.versus ? "1" : "0");
  field("hidden", i.hidden ? "1" : "0");
  // Padded with spaces up to the closing newline, so the frames start at kHeaderSize however long
  // the values are.
  h.resize(kHeaderSize - 1, ' ');
  h += '\n';
  return h;
}

std::optional<RecordingInfo> decode_header(std::string_view text) {
  if (text.size() != kHeaderSize || !text.starts_with(kMagic) || text.back() != '\n')
    return std::nullopt;
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view rest = text.substr(kMagic.size());
  // Field lines come first; a space where a name should begin is the start of the padding.
  while (!rest.empty() && rest.front() != ' ') {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    // emplace keeps the first of two fields with the same name.
    fields.emplace(std::string(line.substr(0, sp)), std::string(line.substr(sp + 1)));
  }
  auto get = [&fields](std::string_view name) -> std::string_view {
    auto it = fields.find(name);
    return it == fields.end() ? std::string_view("\x01") : std::string_view(it->second);
  };
  RecordingInfo i;
  i.id = std::string(get("id"));
  std::optional<std::string> userid = unhex(get("userid"));
  int versus = 0, hidden = 0;
  // Leaves room to add or subtract two such times without overflowing 64 bits.
  constexpr int64_t kMaxUs = int64_t{1} << 60;
  constexpr uint32_t kMaxStamp = 0xFFFFFFFFu;
  // The order matters: the start is parsed before it serves as the lower limit for the end, and ||
  // stops at the first field that fails.
  if (!valid_id(i.id) || !userid || userid->empty() || userid->size() > kMaxUseridBytes ||
      !number(get("cols"), kMinSide, kMaxSide, &i.cols) ||
      !number(get("rows"), kMinSide, kMaxSide, &i.rows) ||
      !number(get("start"), int64_t{0}, kMaxUs, &i.start_us) ||
      !number(get("end"), i.start_us, kMaxUs, &i.end_us) ||
      !number(get("start-stamp"), uint32_t{0}, kMaxStamp, &i.start_stamp) ||
      !number(get("end-stamp"), uint32_t{0}, kMaxStamp, &i.end_stamp) ||
      !number(get("score"), int32_t{0}, INT32_MAX, &i.score) ||
      !number(get("score-stamp"), uint32_t{0}, kMaxStamp, &i.score_stamp) ||
      !number(get("versus"), 0, 1, &versus) || !number(get("hidden"), 0, 1, &hidden))
    return std::nullopt;
  i.userid = std::move(*userid);
  i.versus = versus == 1;
  i.hidden = hidden == 1;
  return i;
}

bool valid_id(std::string_view text) {
  return text.size() == kIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return kIdLetters.find(c) != std::string_view::npos;
         });
}

std::string new_id() {
  // One draw of the system's randomness; 32 letters take a byte's low five
  // bits, each as likely as the next.
  static_assert(kIdLetters.size() == 32);
  unsigned char bytes[kIdLength];
  randombytes_buf(bytes, sizeof bytes);
  std::string id(kIdLength, 'a');
  // The low five bits pick the letter: byte 0xE3 gives 3, which is 'd'.
  for (size_t i = 0; i < kIdLength; ++i) id[i] = kIdLetters[bytes[i] & 31u];
  return id;
}

// A ttyrec frame is seconds, microseconds and length, then the data. A time of 1700000000250000 is
// written as 1700000000 and 250000.
void append_frame(std::string &out, int64_t at_us, std::string_view data) {
  put_le32(out, static_cast<uint32_t>(at_us / 1000000));
  put_le32(out, static_cast<uint32_t>(at_us % 1000000));
  put_le32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
}

// Date in the high half, time in the low, so later stamps compare greater, in steps of two
// seconds. 2024-03-15 13:45:30 gives year 44, date 0x586F, time 0x6DAF and the stamp 0x586F6DAF.
// Years outside 1980 to 2107 are clamped to fit seven bits.
uint32_t table_stamp(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900 - 1980, 0, 127);
  const auto date = static_cast<uint32_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  const auto time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return date << 16 | time;
}

std::optional<RecordingRead> read_recording(const std::filesystem::path &folder,
                                            std::string_view id) {
  // Checked before the path is built: an id of these letters holds no slash or dot and cannot lead
  // out of the folder.
  if (!valid_id(id)) return std::nullopt;
  const std::filesystem::path file = folder / (std::string(id) + kDoneSuffix);
  // O_NOFOLLOW makes the open fail when the name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<RecordingRead> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) >= kHeaderSize) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // A read may return less than asked, so it goes on until the size is reached; an error or
    // early end leaves got short and the file is refused.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == bytes.size()) {
      // A file renamed to another recording's id is refused here.
      if (auto info = decode_header(std::string_view(bytes).substr(0, kHeaderSize));
          info && info->id == id) {
        out.emplace();
        out->info = std::move(*info);
        // The size comes from the file itself, header included; the header has no field for it.
        out->info.size = bytes.size();
        out->frames = bytes.substr(kHeaderSize);
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace pilo::server::replay
