// data_folder.h -- the folder the host runs in.
//
// Every file a module names by a relative path is found in the data
// folder: the host makes it its working directory.  On first start it is
// made, and each module's files (the module folder's files/, sub-folders
// included) are copied in wherever they are missing; files already there
// are never overwritten, so what the operator or a module changed stays.
// One host at a time serves a data folder: it holds a lock on
// pilohost.lock for as long as it runs.
//
// The folder and what it holds are the operator's alone: the folder is
// 0700, and the files that hold secrets or callers' doings (the accounts,
// the logs) are 0600 whatever the umask, made so and tightened when found
// looser.  Tightening never follows a symbolic link in the folder: only
// regular files are changed, and the folder itself.
#ifndef PILO_PLATFORM_SERVER_DATA_FOLDER_H
#define PILO_PLATFORM_SERVER_DATA_FOLDER_H

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::server {

class DataFolder {
 public:
  // Keeps the host's files private (see keep_private), makes the folder
  // when missing, checks that it can be written, takes its lock and
  // tightens the folder and private_files() (a line on console for each,
  // see tighten).  nullptr with *error when any but the tightening fails.
  static std::unique_ptr<DataFolder> prepare(const std::filesystem::path &dir,
                                             std::string *error, std::FILE *console = stderr);
  ~DataFolder();

  // Sets the process's umask to 077, so that whatever it makes from now
  // on -- by the host, SQLite or a module -- has no permission bits for
  // group or others.  The umask is the whole process's: call it before
  // anything is made and before other threads start.
  static void keep_private();

  // The files in the folder that only the operator may read: the account
  // database and its journal, the audit log and the game's log, each with
  // its set-aside ".1" copy, and the SSH host key.
  static std::span<const std::string_view> private_files();

  // Tightens the folder dir to 0700 and each of the files named (relative
  // to dir) to 0600, where group or others have any permission.  A name
  // that is missing, a symbolic link or anything but a regular file is
  // left alone; so is the folder's mode when dir itself is a symbolic link
  // (then the note says so).  Returns a note for each change, e.g.
  // "var/pilohost.db was readable by others (0644): now 0600", and for each
  // file that stays open because it cannot be changed.
  static std::vector<std::string> tighten(const std::filesystem::path &dir,
                                          std::span<const std::string_view> files);

  // Copies the files under from into the folder where they are missing.
  // Returns false with *error naming the file that could not be copied.
  bool install_missing(const std::filesystem::path &from, std::string *error);

  const std::filesystem::path &path() const { return path_; }

 private:
  DataFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;  // absolute
  int lock_fd_;
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_DATA_FOLDER_H
