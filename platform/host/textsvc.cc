// textsvc.cc -- texts the host makes for its modules: formatted texts
// (spr), numbers, packed dates and times, text variables (${NAME}), the
// display name from a description file, and file look-ups (fndfile).
//
// The texts are kept in rings of eight buffers, one ring per call, so a
// result stays valid until the same call has been made eight more times
// and results of different calls never disturb each other.  Host thread
// only.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "module/host/hostif.h"
#include "platform/host/core.h"
#include "platform/host/cp437.h"
#include "platform/host/msgfile.h"

namespace {

// Eight buffers of N bytes, handed out in turn.
template <std::size_t N>
class Ring {
 public:
  char *next() {
    char *b = bufs_[turn_].data();
    turn_ = (turn_ + 1) % bufs_.size();
    return b;
  }

 private:
  std::array<std::array<char, N>, 8> bufs_{};
  std::size_t turn_ = 0;
};

Ring<1024> g_spr;
Ring<24> g_l2as;
Ring<16> g_date;
Ring<16> g_time;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct TextVar {
  std::string name;          // as registered
  const char *(*rou)(void);  // gives the text to insert
};

std::vector<TextVar> &textvars() {
  static std::vector<TextVar> vars;  // written by register_textvar
  return vars;
}

const TextVar *find_textvar(std::string_view name) {
  for (const TextVar &v : textvars())
    if (same_name(v.name, name)) return &v;
  return nullptr;
}

// Expands every ${NAME} of a registered variable in text; the inserted
// texts are not looked at again.
std::string expand(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      std::size_t j = i + 2;
      while (j < text.size() && is_name_char(text[j])) ++j;
      if (j > i + 2 && j < text.size() && text[j] == '}') {
        if (const TextVar *v = find_textvar(text.substr(i + 2, j - i - 2))) {
          const char *val = v->rou();
          if (val) out += val;
          i = j + 1;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

uint16_t pack_date(const std::tm &tm) {
  const int year = std::clamp(tm.tm_year + 1900 - 1980, 0, 127);
  return static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

uint16_t pack_time(const std::tm &tm) {
  return static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// UTF-8 as CP437; characters CP437 lacks and bytes that are no UTF-8
// become '?'.
std::string to_cp437(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const auto ch = pilo::decode_utf8(s);
    const int b = ch ? pilo::cp437_from_unicode(ch->cp) : -1;
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    s.remove_prefix(ch ? ch->len : 1);
  }
  return out;
}

// The value of the "Name:" line of a description file, empty when there
// is none.
std::string description_name(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    const std::size_t colon = t.find(':');
    if (colon == t.npos) continue;
    if (same_name(trim(t.substr(0, colon)), "Name")) return to_cp437(trim(t.substr(colon + 1)));
  }
  return {};
}

}  // namespace

namespace pilo {

std::optional<std::string> text_variable(std::string_view name) {
  const TextVar *v = find_textvar(name);
  if (v == nullptr) return std::nullopt;
  const char *val = v->rou();
  return std::string(val ? val : "");
}

}  // namespace pilo

extern "C" {

char *spr(const char *fmt, ...) {
  char *b = g_spr.next();
  if (!fmt) {
    *b = '\0';
    return b;
  }
  va_list ap;
  va_start(ap, fmt);
  if (std::vsnprintf(b, 1024, fmt, ap) < 0) *b = '\0';
  va_end(ap);
  return b;
}

char *l2as(long value) {
  char *b = g_l2as.next();
  std::snprintf(b, 24, "%ld", value);
  return b;
}

char *ncdate(uint16_t date) {
  const unsigned month = (date >> 5) & 0x0Fu, day = date & 0x1Fu;
  char *b = g_date.next();
  std::snprintf(b, 16, "%02u/%02u/%04u", month ? month : 1, day ? day : 1, 1980u + (date >> 9));
  return b;
}

char *nctime(uint16_t time) {
  char *b = g_time.next();
  std::snprintf(b, 16, "%02u:%02u:%02u", time >> 11u, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return b;
}

uint16_t today(void) { return pack_date(pilo::clock_tm()); }

uint16_t now(void) { return pack_time(pilo::clock_tm()); }

void register_textvar(const char *name, const char *(*rou)(void)) {
  if (!name || !rou) return;
  try {
    for (TextVar &v : textvars()) {
      if (same_name(v.name, name)) {
        v.rou = rou;
        return;
      }
    }
    textvars().push_back(TextVar{name, rou});
  } catch (const std::bad_alloc &) {
    pilo::fatal(std::string("register_textvar: out of memory for ") + name);
  }
}

// On the prompt buffer the whole text collected so far is expanded (NUL
// bytes the module cut into it included) and prfptr moves to its new end.
void xlttxv(char *buf, int size) {
  if (!buf || size <= 0) return;
  const bool prompt = buf == prfbuf;
  if (prompt) size = std::min(size, prfsiz);
  std::size_t len = strnlen(buf, static_cast<std::size_t>(size));
  if (prompt && prfptr > buf && prfptr < buf + size)
    len = std::max(len, static_cast<std::size_t>(prfptr - buf));
  try {
    // A variable's routine may use the prompt buffer itself (clrprf, prf,
    // clrprf), so the text is taken out of buf before any routine runs.
    const std::string text(buf, len);
    const std::string out = expand(text);
    const std::size_t n = std::min(out.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
    if (prompt) prfptr = buf + n;
  } catch (const std::bad_alloc &) {
    pilo::fatal("xlttxv: out of memory");
  }
}

char *stzcpy(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return dst;
  const std::size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

const char *gmdnam(const char *mdfname) {
  static char name[256];  // the last answer
  if (!mdfname) mdfname = "";
  try {
    std::string found = description_name(mdfname);
    if (found.empty()) {
      std::string_view base = mdfname;
      if (auto slash = base.rfind('/'); slash != base.npos) base.remove_prefix(slash + 1);
      if (auto dot = base.rfind('.'); dot != base.npos && dot > 0) base = base.substr(0, dot);
      found = base;
    }
    stzcpy(name, found.c_str(), sizeof name);
  } catch (const std::bad_alloc &) {
    stzcpy(name, mdfname, sizeof name);
  }
  return name;
}

int fndfile(struct fndblk *fb, const char *path, int attr) {
  (void)attr;  // taken for the interface: files and folders are both reported
  if (!fb) return 0;
  std::memset(fb, 0, sizeof *fb);
  if (!path || !*path) return 0;

  std::string found = path;
  if (std::strpbrk(path, "*?")) {
    glob_t g{};
    const int rc = glob(path, 0, nullptr, &g);
    if (rc == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
    globfree(&g);
    if (rc != 0) return 0;
  }
  struct stat st {};
  if (stat(found.c_str(), &st) != 0) return 0;

  fb->attr = S_ISDIR(st.st_mode) ? 1u : 0u;
  fb->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  fb->date = pack_date(tm);
  fb->time = pack_time(tm);
  const std::size_t slash = found.rfind('/');
  const std::string base = slash == found.npos || slash + 1 == found.size() ? found : found.substr(slash + 1);
  stzcpy(fb->name, base.c_str(), sizeof fb->name);
  return 1;
}

}  // extern "C"
