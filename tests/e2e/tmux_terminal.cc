// tmux_terminal.cc -- a command in a tmux window, typed at and read back.
#include "tests/e2e/tmux_terminal.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace pilo::e2e {

namespace fs = std::filesystem;

// Wraps the word in single quotes, where sh expands nothing. A quote within it closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'; an empty word becomes ''
// and still counts as an argument.
std::string shell_quoted(const std::string &word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

TmuxTerminal::TmuxTerminal(const fs::path &folder, const std::vector<std::string> &command,
                           int cols, int rows)
    : socket_(folder / "tmux.sock"), screen_(std::make_unique<test::Screen>(rows, cols,
                                                                          test::ScreenBytes::kUtf8)) {
  // The pane stays when the command ends; nothing of the user's tmux setup.
  const fs::path conf = folder / "tmux.conf";
  // The unnamed stream closes at the end of this statement, so the settings are on disk before
  // tmux reads them.
  std::ofstream(conf) << "set -g remain-on-exit on\nset -g status off\n";
  std::string line;
  for (const std::string &w : command) line += (line.empty() ? "" : " ") + shell_quoted(w);
  // The words are quoted twice: above for the shell in the pane, and in tmux() for the shell of
  // popen. exec puts the command in that shell's place, so the pane dies with the command itself.
  tmux({"-f", conf.string(), "new-session", "-d", "-x", std::to_string(cols), "-y",
        std::to_string(rows), "LANG=C.UTF-8 exec " + line, ";",
        // The window keeps the size given to it, with no client attached.
        "set", "-g", "window-size", "manual"});
}

TmuxTerminal::~TmuxTerminal() { tmux({"kill-server"}); }

// Returns what tmux prints; its error text and exit status are dropped, so a failed call mostly
// shows as an empty string.
std::string TmuxTerminal::tmux(const std::vector<std::string> &args) {
  std::string cmd = "LANG=C.UTF-8 tmux -u -S " + shell_quoted(socket_.string());
  for (const std::string &a : args) cmd += " " + shell_quoted(a);
  cmd += " 2>/dev/null";
  std::string out;
  if (FILE *p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void TmuxTerminal::type(std::string_view keys) {
  std::string run;
  auto flush = [&] {
    // -l sends the text literally, so a typed "Enter" is five letters and not the key; -- lets it
    // begin with a dash.
    if (!run.empty()) tmux({"send-keys", "-l", "--", run});
    run.clear();
  };
  for (char c : keys) {
    if (c == '\r') {
      flush();
      press("Enter");
    } else if (c != '\n') {
      run += c;
    }
  }
  flush();
}

void TmuxTerminal::press(const std::string &key) { tmux({"send-keys", key}); }

void TmuxTerminal::resize(int cols, int rows) {
  tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

// Builds a new Screen each time, so a reference taken from screen() earlier dangles afterwards.
void TmuxTerminal::refresh() {
  std::istringstream size(tmux({"display-message", "-p", "#{pane_width} #{pane_height} #{cursor_x} #{cursor_y}"}));
  int cols = 80, rows = 24, cx = 0, cy = 0;
  size >> cols >> rows >> cx >> cy;
  if (cols <= 0 || rows <= 0) return;
  auto fresh = std::make_unique<test::Screen>(rows, cols, test::ScreenBytes::kUtf8);
  std::istringstream pane(tmux({"capture-pane", "-p", "-e"}));
  std::string line;
  int row = 1;
  while (row <= rows && std::getline(pane, line)) {
    // Each row is placed by its own cursor move, and the reset keeps its colours out of the next.
    fresh->feed("\x1b[" + std::to_string(row) + ";1H" + line + "\x1b[0m");
    ++row;
  }
  // tmux counts the cursor from 0, the escape sequence from 1: x 0, y 4 gives ESC[5;1H.
  fresh->feed("\x1b[" + std::to_string(cy + 1) + ";" + std::to_string(cx + 1) + "H");
  screen_ = std::move(fresh);
}

bool TmuxTerminal::wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    refresh();
    // Tested before the deadline, so even a zero timeout gets one look.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TmuxTerminal::exited() { return tmux({"display-message", "-p", "#{pane_dead}"}) == "1\n"; }

bool TmuxTerminal::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Picks up the command's last output, which remain-on-exit keeps in the pane.
  refresh();
  return true;
}

}  // namespace pilo::e2e
