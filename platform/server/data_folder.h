// data_folder.h -- the folder the host runs in.
//
// Every file a module names by a relative path is found in the data
// folder: the host makes it its working directory.  On first start it is
// made, and each module's files (the module folder's files/, sub-folders
// included) are copied in wherever they are missing; files already there
// are never overwritten, so what the operator or a module changed stays.
// One host at a time serves a data folder: it holds a lock on
// pilohost.lock for as long as it runs.
#ifndef PILO_PLATFORM_SERVER_DATA_FOLDER_H
#define PILO_PLATFORM_SERVER_DATA_FOLDER_H

#include <filesystem>
#include <memory>
#include <string>

namespace pilo::server {

class DataFolder {
 public:
  // Makes the folder when missing, checks that it can be written, and
  // takes its lock.  nullptr with *error when any of that fails.
  static std::unique_ptr<DataFolder> prepare(const std::filesystem::path &dir,
                                             std::string *error);
  ~DataFolder();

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
