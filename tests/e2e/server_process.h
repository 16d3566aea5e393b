// server_process.h -- the real pilohost binary, started for one test.
//
// ServerProcess runs "pilohost serve" on a free loopback port (--port 0;
// the port is read from the host's "serving on" line) in a data folder of
// the test's, with standard output and error kept in a log file beside it.
// The host writes them into a pipe, and a thread of the test process
// copies what arrives into the log file: the host's console is kept even
// while the host itself cannot write to any file (a file-size limit, a
// full disk).  The destructor kills a host that is still running.
#ifndef PILO_TESTS_E2E_SERVER_PROCESS_H
#define PILO_TESTS_E2E_SERVER_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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
  // Starts pilohost serve --data data --port 0 with the extra arguments,
  // a short pause after a wrong password (--login-delay-ms 200), and
  // without the web page (--http-port 0) or SSH (--ssh-port 0), unless
  // they name their own --login-delay-ms, --http-port or --ssh-port.
  // started() says whether it is serving.
  ServerProcess(const std::filesystem::path &data, std::vector<std::string> extra);
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // The web page's port, from its "web page on" line; 0 without one.
  int web_port() const { return web_port_; }
  // The RLogin listener's port, from its "rlogin on" line; 0 without one.
  int rlogin_port() const { return rlogin_port_; }
  // SSH's port and its host key's fingerprint, from its "ssh on" line;
  // 0 and "" without one.
  int ssh_port() const { return ssh_port_; }
  const std::string &host_key() const { return host_key_; }
  // The host's process id, or -1 once it has exited (or never started).
  pid_t pid() const { return pid_; }

  // Sends a signal and waits (up to 10 s) for the exit; the exit code, or
  // 128 + signal when it was killed, or nothing when it did not exit.
  std::optional<int> stop(int sig);
  // Waits (up to timeout) for the host to exit by itself.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the host printed so far; once the host has exited (stop,
  // wait_exit), everything it printed.
  std::string log() const;

 private:
  void copy_output();  // the copying thread: the pipe into the log file
  void end_output();   // after the host's exit: the rest copied, the thread joined

  pid_t pid_ = -1;
  int port_ = 0;
  int web_port_ = 0;
  int rlogin_port_ = 0;
  int ssh_port_ = 0;
  std::string host_key_;
  std::filesystem::path log_;
  int pipe_ = -1;                   // read end of the host's standard output and error
  int out_ = -1;                    // the log file, written by the copying thread
  std::atomic<bool> ended_{false};  // the host has exited: copy what is left, then stop
  std::thread copier_;              // runs copy_output while the host may print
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
