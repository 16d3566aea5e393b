// server_process.h -- the real pilohost binary, started for one test.
//
// ServerProcess runs "pilohost serve" on a free loopback port (--port 0;
// the port is read from the host's "serving on" line) in a data folder of
// the test's, with standard output and error kept in a log file beside it.
// The destructor kills a host that is still running.
#ifndef PILO_TESTS_E2E_SERVER_PROCESS_H
#define PILO_TESTS_E2E_SERVER_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pilo::e2e {

// A temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServerProcess {
 public:
  // Starts pilohost serve --data data --port 0 --login-delay-ms 200 with
  // the extra arguments.  started() says whether it is serving.
  ServerProcess(const std::filesystem::path &data, std::vector<std::string> extra);
  ~ServerProcess();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }

  // Sends a signal and waits (up to 10 s) for the exit; the exit code, or
  // 128 + signal when it was killed, or nothing when it did not exit.
  std::optional<int> stop(int sig);
  // Waits (up to timeout) for the host to exit by itself.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the host printed so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path log_;
};

// Runs pilohost with the arguments (and text on standard input); returns
// its exit code, and its output in *out.
int run_pilohost(const std::vector<std::string> &args, const std::string &stdin_text,
                 std::string *out);

// Makes an account with "pilohost user add NAME --password-stdin".
bool add_user(const std::filesystem::path &data, const std::string &name,
              const std::string &password, const std::vector<std::string> &extra = {});

std::string read_file(const std::filesystem::path &p);

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_SERVER_PROCESS_H
