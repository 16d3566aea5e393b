// audit_log.cc -- console audit entries, on screen and in AUDIT.LOG.
#include "platform/server/audit_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace pilo::server {
namespace {

// Control characters would upset the operator's terminal: shown as '.'.
std::string printable(const std::string &s) {
  std::string out = s;
  // Line breaks become '.' too, which keeps an entry on one line. The cast matters where char is
  // signed: a UTF-8 byte such as 0xC3 would be negative there and count as a control character.
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return out;
}

}  // namespace

AuditLog::~AuditLog() {
  if (file_) std::fclose(file_);
}

bool AuditLog::open(const std::filesystem::path &file, std::string *error) {
  std::lock_guard<std::mutex> lock(mu_);
  file_ = std::fopen(file.c_str(), "a");
  if (file_ == nullptr) {
    *error = file.string() + ": cannot open: " + std::strerror(errno);
    return false;
  }
  return true;
}

void AuditLog::write(const std::string &title, const std::string &detail) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm; localtime's shared buffer could be overwritten by
  // another thread, as the lock is not yet held.
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + "  " + printable(title) + "  " + printable(detail) + "\n";
  // One lock spans both outputs, so screen and file show entries in the same order.
  std::lock_guard<std::mutex> lock(mu_);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
}

}  // namespace pilo::server
