// test_support.h -- small helpers of the host's unit tests: a folder of
// the test's own, a umask for the length of a test, a console in memory.
#ifndef PILO_TESTS_SERVER_TEST_SUPPORT_H
#define PILO_TESTS_SERVER_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace pilo::test {

// A folder of the test's own, removed at the end.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "pilo-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets the process's umask for a test, and puts the old one back after:
// the code under test sets it too, and a host the test starts inherits it.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The text cut into lines, without their ends.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
  }
  return out;
}

// A console in memory, standing in for standard output or error.
class Console {
 public:
  Console() : file_(open_memstream(&buf_, &len_)) {}
  ~Console() {
    std::fclose(file_);
    std::free(buf_);
  }
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;
  std::FILE *file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }
  std::vector<std::string> lines() { return lines_of(text()); }

 private:
  char *buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE *file_;
};

}  // namespace pilo::test

#endif  // PILO_TESTS_SERVER_TEST_SUPPORT_H
