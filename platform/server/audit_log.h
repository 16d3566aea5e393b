// audit_log.h -- the operator's console: audit entries with a time stamp,
// printed on standard output and appended to the audit log in the data
// folder (AUDIT.LOG).
//
// Threads: any (a module may write an entry from its own thread); entries
// never interleave.
#ifndef PILO_PLATFORM_SERVER_AUDIT_LOG_H
#define PILO_PLATFORM_SERVER_AUDIT_LOG_H

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace pilo::server {

class AuditLog {
 public:
  AuditLog() = default;
  ~AuditLog();
  AuditLog(const AuditLog &) = delete;
  AuditLog &operator=(const AuditLog &) = delete;

  // Opens (or makes) the log for appending; false with *error on failure.
  bool open(const std::filesystem::path &file, std::string *error);

  // One entry: "YYYY-MM-DD HH:MM:SS  TITLE  detail", flushed at once.
  void write(const std::string &title, const std::string &detail);

 private:
  std::mutex mu_;
  std::FILE *file_ = nullptr;  // guarded by mu_
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_AUDIT_LOG_H
