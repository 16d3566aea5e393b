// Carriage returns as a caller's terminal gets them outside full-screen
// play: a lone CR is a new line, CR LF stays one line end, whatever the
// split of the writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chan/lineends.h"

namespace {

TEST(LineEnds, ALoneCarriageReturnBecomesANewLine) {
  struct Case {
    std::vector<std::string> writes;
    std::string sent;
  };
  const Case cases[] = {
      {{"one\rtwo\r"}, "one\r\ntwo\r\n"},
      {{"one\r\ntwo\r\n"}, "one\r\ntwo\r\n"},
      {{"one\r", "\ntwo"}, "one\r\ntwo"},         // CR LF split between writes
      {{"\r\r\n\n"}, "\r\n\r\n\n"},                // an LF alone stays as it is
      {{"\x1b[2J\x1b[H", "menu"}, "\x1b[2J\x1b[Hmenu"},
  };
  for (const Case &c : cases) {
    pilo::LineEnds le;
    std::string out;
    for (const std::string &w : c.writes) le.expand(w, out);
    EXPECT_EQ(out, c.sent);
  }
}

}  // namespace
