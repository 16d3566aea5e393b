// caller.h -- what the end-to-end tests do with a caller, whatever way in
// it uses (telnet_client.h, web_client.h): type, wait for the screen, and
// read it.  Nothing runs by itself: wait_for() reads from the host until a
// condition on the screen holds or a time limit passes.
#ifndef PILO_TESTS_E2E_CALLER_H
#define PILO_TESTS_E2E_CALLER_H

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/testhost/screen.h"

namespace pilo::e2e {

class Caller {
 public:
  virtual ~Caller() = default;

  // Sends the caller's keys.
  virtual void type(std::string_view keys) = 0;
  // Reads for up to timeout, until cond() holds; true if it did.
  virtual bool wait_for(const std::function<bool()> &cond,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  virtual test::Screen &screen() = 0;
  // Waits (up to timeout) until the host has read every byte typed so far
  // and done with them what it does at once -- a key in a game, a line at
  // a prompt -- and until whatever it sent meanwhile has been painted: the
  // answer the way in gives to a question asked after them (telnet's
  // timing mark, a WebSocket ping) has come, twice over, so the second
  // question was read after those bytes had been dealt with.  False when
  // the way in has no such question (the default) or no answer came.
  virtual bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Sends a line ended as the client's Enter key sends it.
  void line(std::string_view text, std::string_view end = "\r\n");
  // Waits until the screen's cursor line ends with the prompt.
  bool wait_prompt(std::string_view prompt,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the screen contains the text.
  bool wait_text(std::string_view utf8, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the host's terminal prompt after login ("Terminal: ... -
  // Enter to go on, T to change") and goes on with Enter (ended by end).
  bool pass_terminal_prompt(std::string_view end = "\r\n");
};

// Paints a terminal's bytes on screen in pieces that end at each question
// a terminal answers (ESC [ 6 n, ESC [ c, ESC [ 0 c), calling answer with
// it there, so it is answered from the screen as it stands when it comes.
// query holds an escape sequence cut between calls.
void paint_answering(test::Screen &screen, std::string &query, std::string_view bytes,
                     const std::function<void(const std::string &question)> &answer);

}  // namespace pilo::e2e

#endif  // PILO_TESTS_E2E_CALLER_H
