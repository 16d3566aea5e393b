// audit_log.cc -- console audit entries, on screen and in AUDIT.LOG: the
// checked appends, setting the full file aside, and quoting callers' fields.
#include "platform/server/ops/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace pilo::server {
namespace {

constexpr std::string_view kCutMark = "...";  // ends an entry cut to kAuditEntryMax

// Control characters would upset the operator's terminal: shown as '.'.
std::string printable(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return out;
}

std::string stamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  return stamp;
}

// "1 entry", "2 entries".
std::string entries(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

}  // namespace

std::string audit_field(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

AuditLog::~AuditLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool AuditLog::open(const std::filesystem::path &file, std::uintmax_t limit_bytes,
                    std::string *error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  path_ = file;
  limit_ = limit_bytes;
  failing_ = aside_failing_ = false;
  missing_ = 0;
  if (int err = reopen(); err != 0) {
    *error = file.string() + ": cannot open: " + std::strerror(err);
    return false;
  }
  return true;
}

void AuditLog::write(const std::string &title, const std::string &detail) {
  std::string stamp = stamp_now();
  std::string line = stamp + "  " + printable(title) + "  " + printable(detail);
  if (line.size() + 1 > kAuditEntryMax) {
    line.resize(kAuditEntryMax - 1 - kCutMark.size());
    line += kCutMark;
  }
  line += '\n';

  std::lock_guard<std::mutex> lock(mu_);
  std::fputs(line.c_str(), console_);
  std::fflush(console_);
  if (path_.empty()) return;  // not opened: the console only

  // After a failure the file is told, in the same write as the entry,
  // how many entries it is missing.
  std::string bytes;
  if (failing_)
    bytes = stamp + "  AUDIT LOG  " + entries(missing_) + " missing here: " +
            std::strerror(missing_errno_) + "\n";
  bytes += line;
  int err = append(bytes);
  if (err == 0 && failing_) {
    std::fprintf(errors_, "pilohost: %s: the audit log is written again (%s lost)\n",
                 path_.c_str(), entries(missing_).c_str());
    std::fflush(errors_);
    failing_ = false;
    missing_ = 0;
  } else if (err != 0) {
    // The next entry opens the file afresh: the operator may have put a
    // working one in its place.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!failing_) {
      std::fprintf(errors_,
                   "pilohost: %s: cannot write the audit log: %s; entries go to the console "
                   "only until it can be written again\n",
                   path_.c_str(), std::strerror(err));
      std::fflush(errors_);
      failing_ = true;
      missing_errno_ = err;
    }
    ++missing_;
  }
}

// Appends bytes at the end of the file, setting a full file aside first.
// Returns 0 when every byte is written; else the errno of the failure,
// with the file cut back to its size before, so no partial line stays.
// Requires mu_.
int AuditLog::append(std::string_view bytes) {
  if (fd_ < 0)
    if (int err = reopen(); err != 0) return err;
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return errno;
  bool regular = S_ISREG(st.st_mode);
  if (regular && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) + bytes.size() > limit_) {
    if (int err = set_aside(); err != 0) return err;
    if (::fstat(fd_, &st) != 0) return errno;
    regular = S_ISREG(st.st_mode);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : EIO;
    if (done > 0 && regular) {
      int cut = ::ftruncate(fd_, st.st_size);  // should it fail too, nothing more can be done
      (void)cut;
    }
    return err;
  }
  return 0;
}

// Opens the file at path_ for appending, making it when missing; 0, or
// the errno of the failure with fd_ -1.  Never blocking: a pipe put there
// with nobody reading it fails rather than stopping the host.  Requires mu_.
int AuditLog::reopen() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  return fd_ < 0 ? errno : 0;
}

// Renames the full file to its ".1" name, replacing an older one, and
// opens a new one; 0, or the errno of the new file's open.  When the
// rename fails, the entries go on into the full file and that is said
// once, until a rename works again.  Requires mu_.
int AuditLog::set_aside() {
  std::filesystem::path old = path_;
  old += ".1";
  if (::rename(path_.c_str(), old.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    if (!aside_failing_) {
      std::fprintf(errors_,
                   "pilohost: %s: cannot set the audit log aside as %s: %s; it grows past "
                   "its limit\n",
                   path_.c_str(), old.c_str(), std::strerror(err));
      std::fflush(errors_);
      aside_failing_ = true;
    }
    return 0;
  }
  aside_failing_ = false;
  ::close(fd_);
  return reopen();
}

}  // namespace pilo::server
