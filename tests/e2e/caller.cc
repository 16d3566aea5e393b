// caller.cc -- the tests' ways of waiting on a caller's screen.
#include "tests/e2e/caller.h"

#include <string>

namespace pilo::e2e {

void Caller::line(std::string_view text, std::string_view end) {
  type(std::string(text) + std::string(end));
}

bool Caller::wait_text(std::string_view utf8, std::chrono::milliseconds timeout) {
  return wait_for([&] { return screen().contains(utf8); }, timeout);
}

bool Caller::wait_prompt(std::string_view prompt, std::chrono::milliseconds timeout) {
  return wait_for(
      [&] {
        auto [row, col] = screen().cursor();
        std::string text = screen().text(row, 1, col - 1);
        return text.size() >= prompt.size() &&
               text.compare(text.size() - prompt.size(), prompt.size(), prompt) == 0;
      },
      timeout);
}

bool Caller::pass_terminal_prompt(std::string_view end) {
  if (!wait_text("Enter to go on, T to change")) return false;
  line("", end);
  return true;
}

}  // namespace pilo::e2e
