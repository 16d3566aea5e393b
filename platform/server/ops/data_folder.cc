// data_folder.cc -- making, locking, keeping private and filling the data
// folder.
#include "platform/server/ops/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace pilo::server {
namespace {

constexpr mode_t kPrivateUmask = 077;  // no permission for group or others
constexpr mode_t kOpenBits = 077;      // the permission bits of group and others
constexpr mode_t kFolderMode = 0700;   // the data folder
constexpr mode_t kFileMode = 0600;     // a private file in it
constexpr mode_t kReadBits = 044;      // group's and others' read bits
constexpr mode_t kWriteBits = 022;     // group's and others' write bits

const std::string_view kPrivateFiles[] = {
    "pilohost.db",          // the accounts, with their password hashes
    "pilohost.db-journal",  // SQLite's rollback journal of them
    "AUDIT.LOG",            // the console audit
    "AUDIT.LOG.1",          // ... set aside at its limit
    "PILO.LOG",             // the game's log
    "PILO.LOG.1",           // ... set aside at its limit
    "ssh_host_ed25519_key",  // the SSH host key (ssh_server.h)
};

// A mode's permission bits as an operator writes them: "0644".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What group and others may do, in words: "readable", "readable and
// writable", "writable", or "open" when they may only search or execute.
std::string how_open(mode_t mode) {
  bool r = (mode & kReadBits) != 0;
  bool w = (mode & kWriteBits) != 0;
  return r && w ? "readable and writable" : r ? "readable" : w ? "writable" : "open";
}

// Sets the mode of the open file or folder fd, shown as shown, to want
// when group or others have any permission on it.  Returns the note of
// what was done or why it could not be, or "" when it was private already.
std::string tighten_fd(int fd, const struct stat &st, mode_t want, const fs::path &shown) {
  if ((st.st_mode & kOpenBits) == 0) return "";
  std::string was = how_open(st.st_mode) + " by others (" + octal(st.st_mode) + ")";
  if (::fchmod(fd, want) != 0)
    return shown.string() + " is " + was + " and cannot be made " + octal(want) + ": " +
           std::strerror(errno);
  return shown.string() + " was " + was + ": now " + octal(want);
}

}  // namespace

void DataFolder::keep_private() { ::umask(kPrivateUmask); }

std::span<const std::string_view> DataFolder::private_files() { return kPrivateFiles; }

std::vector<std::string> DataFolder::tighten(const fs::path &dir,
                                             std::span<const std::string_view> files) {
  std::vector<std::string> notes;
  // "var/" would have lstat follow a link named var.
  fs::path folder = !dir.has_filename() && dir.has_relative_path() ? dir.parent_path() : dir;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return notes;  // no folder: nothing is open
  bool link = S_ISLNK(st.st_mode);
  // A link named as the folder is followed to find the files in it, but
  // the folder it names keeps its mode.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
  if (dfd < 0) {
    notes.push_back(dir.string() + ": cannot look at the modes of its files: " +
                    std::strerror(errno));
    return notes;
  }
  if (::fstat(dfd, &st) == 0) {
    if (!link) {
      if (std::string n = tighten_fd(dfd, st, kFolderMode, dir); !n.empty()) notes.push_back(n);
    } else if ((st.st_mode & kOpenBits) != 0) {
      notes.push_back(dir.string() + " is a symbolic link: the folder it names stays " +
                      how_open(st.st_mode) + " by others (" + octal(st.st_mode) + ")");
    }
  }
  for (std::string_view name : files) {
    std::string file(name);
    fs::path shown = dir / file;
    if (::fstatat(dfd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & kOpenBits) == 0)
      continue;
    // Opened without following a link, and checked to be the file looked
    // at: a link put there meanwhile is not changed either.
    int fd = ::openat(dfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      notes.push_back(shown.string() + " is " + how_open(st.st_mode) + " by others (" +
                      octal(st.st_mode) + ") and cannot be opened to change that: " +
                      std::strerror(errno));
      continue;
    }
    struct stat fst{};
    if (::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode) && fst.st_dev == st.st_dev &&
        fst.st_ino == st.st_ino) {
      if (std::string n = tighten_fd(fd, fst, kFileMode, shown); !n.empty()) notes.push_back(n);
    }
    ::close(fd);
  }
  ::close(dfd);
  return notes;
}

std::unique_ptr<DataFolder> DataFolder::prepare(const fs::path &dir, std::string *error,
                                                std::FILE *console) {
  keep_private();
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
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    *error = abs.string() + ": cannot write in the data folder: " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = abs.string() + ": another pilohost is serving this data folder";
    return nullptr;
  }
  for (const std::string &note : tighten(abs, private_files()))
    std::fprintf(console, "pilohost: %s\n", note.c_str());
  std::fflush(console);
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
