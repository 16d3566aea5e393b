// data_folder.cc -- making, locking and filling the data folder.
#include "platform/server/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace pilo::server {

// Turns a path into an absolute, locked folder and fills it with files. Preparation hands the lock
// file's open descriptor to the new object, and the destructor closes it, which ends the lock.
// Installing then copies a tree into that folder, leaving what exists alone.
std::unique_ptr<DataFolder> DataFolder::prepare(const fs::path &dir, std::string *error) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec).lexically_normal();
  if (ec) {
    *error = dir.string() + ": " + ec.message();
    return nullptr;
  }
  if (fs::exists(abs, ec) && !fs::is_directory(abs, ec)) {
    *error = abs.string() + ": not a folder";
    return nullptr;
  }
  fs::create_directories(abs, ec);
  if (ec) {
    *error = abs.string() + ": cannot make the data folder: " + ec.message();
    return nullptr;
  }
  fs::path lock = abs / "pilohost.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = abs.string() + ": cannot write in the data folder: " + std::strerror(errno);
    return nullptr;
  }
  // The lock belongs to the open descriptor, not to the file's existence, so a pilohost.lock left
  // by an earlier run blocks nobody. LOCK_NB makes a held lock fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = abs.string() + ": another pilohost is serving this data folder";
    return nullptr;
  }
  return std::unique_ptr<DataFolder>(new DataFolder(abs, fd));
}

DataFolder::~DataFolder() { ::close(lock_fd_); }

bool DataFolder::install_missing(const fs::path &from, std::string *error) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return true;  // a module without files
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::path rel = fs::relative(it->path(), from, ec);
    if (ec) break;
    fs::path to = path_ / rel;
    if (it->is_directory(ec)) {
      // The iterator visits a folder before its contents, so for a/b.txt the folder a is made here
      // before b.txt is copied.
      fs::create_directories(to, ec);
    } else if (!fs::exists(to, ec)) {
      fs::copy_file(it->path(), to, fs::copy_options::skip_existing, ec);
    }
    if (ec) {
      *error = to.string() + ": cannot install " + it->path().string() + ": " + ec.message();
      return false;
    }
  }
  if (ec) {
    *error = from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace pilo::server
