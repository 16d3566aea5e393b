// audit_log.h -- the operator's console: audit entries with a time stamp,
// printed on the console and appended to the audit log in the data folder
// (AUDIT.LOG).
//
// The file is bounded like the game's PILO.LOG: an entry that would take
// it past its limit first sets it aside as AUDIT.LOG.1 (replacing an older
// one), and the entry starts a new file.  Each entry is appended with one
// write(2) on an O_APPEND descriptor; a write the kernel takes only part
// of is finished, or the file is cut back to where it was, so the file
// never holds half an entry.  A write that fails is said on the error
// console once, when the failures begin, and once more when the file is
// written again; in between the entries still reach the console, and the
// file gets a line saying how many it is missing.
//
// Threads: any (a module may write an entry from its own thread); entries
// never interleave.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_AUDIT_LOG_H
#define PILO_PLATFORM_SERVER_AUDIT_LOG_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace pilo::server {

// The longest entry, its line end included; a longer one is cut to this
// and ends in "...".
inline constexpr std::size_t kAuditEntryMax = 4096;

// A field a caller chose (a user-id, a terminal name), made safe for an
// entry: the text in double quotes, with '"' and '\' escaped by a
// backslash and every byte outside printable ASCII written as \xNN (two
// upper-case hex digits).  Whatever the caller typed, the field ends at
// the first unescaped '"', so it cannot pass for another field.
std::string audit_field(std::string_view text);

class AuditLog {
 public:
  // Entries are printed on console; problems with the file on errors.
  // Both must outlive the log.
  explicit AuditLog(std::FILE *console = stdout, std::FILE *errors = stderr)
      : console_(console), errors_(errors) {}
  ~AuditLog();
  AuditLog(const AuditLog &) = delete;
  AuditLog &operator=(const AuditLog &) = delete;

  // Opens (or makes, mode 0600) the log for appending; it is set aside
  // whenever an entry would take it past limit_bytes.  False with *error
  // when the file cannot be opened at all; a file that opens but cannot
  // be written (a full disk) is no error here: write() reports it.
  bool open(const std::filesystem::path &file, std::uintmax_t limit_bytes, std::string *error);

  // One entry: "YYYY-MM-DD HH:MM:SS  TITLE  detail", control characters
  // shown as '.', on the console at once and then in the file.
  void write(const std::string &title, const std::string &detail);

 private:
  int append(std::string_view bytes);
  int reopen();
  int set_aside();

  std::mutex mu_;
  std::FILE *console_;
  std::FILE *errors_;
  std::filesystem::path path_;   // guarded by mu_
  std::uintmax_t limit_ = 0;     // guarded by mu_
  int fd_ = -1;                  // guarded by mu_; -1 until (re)opened
  bool failing_ = false;         // guarded by mu_; entries are not reaching the file
  std::uint64_t missing_ = 0;    // guarded by mu_; entries lost since failing_ was set
  int missing_errno_ = 0;        // guarded by mu_; the error that began the failures
  bool aside_failing_ = false;   // guarded by mu_; the file could not be set aside
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_AUDIT_LOG_H
