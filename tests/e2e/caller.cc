// caller.cc -- the tests' ways of waiting on a caller's screen.
#include "tests/e2e/caller.h"

#include <string>

namespace pilo::e2e {

bool Caller::sync(std::chrono::milliseconds) { return false; }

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
        // Only the cells left of the cursor count, so a prompt's trailing space must have been
        // painted too.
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

void paint_answering(test::Screen &screen, std::string &query, std::string_view bytes,
                     const std::function<void(const std::string &question)> &answer) {
  // Index of the first byte not yet fed to the screen; query only recognises questions and never
  // holds bytes back from painting.
  size_t from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (query.empty()) {
      if (c == '\x1b') query.push_back(c);
      continue;
    }
    query.push_back(c);
    // A second ESC here starts a new sequence, so the question after a stray ESC is still seen.
    if (query.size() == 2 && c != '[') {
      query.clear();
      if (c == '\x1b') query.push_back(c);
      continue;
    }
    // The size test keeps '[', itself within 0x40 to 0x7E, from ending the sequence.
    if (query.size() > 2 && c >= 0x40 && c <= 0x7E) {
      if (query == "\x1b[6n" || query == "\x1b[0c" || query == "\x1b[c") {
        // For "ab", ESC [ 6 n, "cd", this feeds six bytes before answering and leaves "cd" for the
        // last feed.
        screen.feed(bytes.substr(from, i + 1 - from));
        from = i + 1;
        answer(query);
      }
      query.clear();
    } else if (query.size() > 16) {
      // Bounds query when no final byte comes.
      query.clear();
    }
  }
  screen.feed(bytes.substr(from));
}

}  // namespace pilo::e2e
