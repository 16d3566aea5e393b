// tmux_terminal.h -- a real terminal for the end-to-end tests: a command
// (the real ssh client) run in a tmux window of its own.
//
// Each TmuxTerminal runs a private tmux server (its socket in the test's
// folder, no user configuration) with one window of the size asked for,
// whose pane stays when the command ends, so that its last words can be
// read.  Keys are typed into the pane as a caller types them; the screen
// is what tmux shows in the pane, read back with capture-pane and painted
// on a UTF-8 Screen, which wait_for() refreshes while it waits.
#ifndef PILO_TESTS_E2E_TMUX_TERMINAL_H
#define PILO_TESTS_E2E_TMUX_TERMINAL_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testhost/screen.h"
#include "tests/e2e/caller.h"

namespace pilo::e2e {

// A word quoted for sh.
std::string shell_quoted(const std::string &word);

class TmuxTerminal : public Caller {
 public:
  // Runs command (words, quoted for the shell here) in a window of cols x
  // rows, with the environment's TERM and a UTF-8 locale.
  TmuxTerminal(const std::filesystem::path &folder, const std::vector<std::string> &command,
               int cols = 80, int rows = 24);
  ~TmuxTerminal() override;
  TmuxTerminal(const TmuxTerminal &) = delete;
  TmuxTerminal &operator=(const TmuxTerminal &) = delete;

  // Types the keys as they are (a CR as the Enter key).
  void type(std::string_view keys) override;
  // Presses a key by its tmux name: "Left", "Up", "Enter", "C-c", ...
  void press(const std::string &key);
  // Gives the window a new size, as a caller dragging its corner does.
  void resize(int cols, int rows);
  bool wait_for(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  test::Screen &screen() override { return *screen_; }
  // Has the command ended?
  bool exited();
  // Waits for the command to end.
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string tmux(const std::vector<std::string> &args);
  void refresh();

  std::filesystem::path socket_;
  std::unique_ptr<test::Screen> screen_;
};

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_TMUX_TERMINAL_H
