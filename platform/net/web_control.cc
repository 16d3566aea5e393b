// web_control.cc -- the page's window-size messages.
#include "platform/net/web_control.h"

namespace pilo::net {
namespace {

// Parses a window size from two forms of text, a small JSON-like object and a URL query, into
// columns and rows. Both parsers share read_number() and start each field at -1, meaning not yet
// given, so 0 is accepted as a value. The message parser takes exactly the two members, in either
// order, while the query parser skips names it does not know.
constexpr size_t kMaxDigits = 4;  // 9999 columns at most: no overflow

// Reads 1 to kMaxDigits decimal digits at text[*at]; moves *at past them.
bool read_number(std::string_view text, size_t *at, int *out) {
  size_t i = *at;
  int n = 0;
  // Goes one digit past the limit so that a longer number is refused, not cut: "12345" stops at
  // five digits and fails.
  while (i < text.size() && i - *at < kMaxDigits + 1 && text[i] >= '0' && text[i] <= '9')
    n = n * 10 + (text[i++] - '0');
  if (i == *at || i - *at > kMaxDigits) return false;
  *at = i;
  *out = n;
  return true;
}

void skip_blanks(std::string_view text, size_t *at) {
  while (*at < text.size() &&
         (text[*at] == ' ' || text[*at] == '\t' || text[*at] == '\r' || text[*at] == '\n'))
    ++*at;
}

bool expect(std::string_view text, size_t *at, std::string_view word) {
  skip_blanks(text, at);
  if (text.substr(*at, word.size()) != word) return false;
  *at += word.size();
  return true;
}

}  // namespace

std::optional<WindowSize> parse_window_message(std::string_view text) {
  if (text.size() > kMaxControlMessage) return std::nullopt;
  size_t at = 0;
  if (!expect(text, &at, "{")) return std::nullopt;
  int cols = -1, rows = -1;
  for (int member = 0; member < 2; ++member) {
    if (member == 1 && !expect(text, &at, ",")) return std::nullopt;
    int *field = nullptr;
    if (expect(text, &at, "\"cols\""))
      field = &cols;
    else if (expect(text, &at, "\"rows\""))
      field = &rows;
    // A field already at 0 or more is a repeat; refusing it in both rounds means both fields are
    // set at the end.
    if (field == nullptr || *field >= 0 || !expect(text, &at, ":")) return std::nullopt;
    skip_blanks(text, &at);
    if (!read_number(text, &at, field)) return std::nullopt;
  }
  if (!expect(text, &at, "}")) return std::nullopt;
  skip_blanks(text, &at);
  if (at != text.size()) return std::nullopt;
  return WindowSize{cols, rows};
}

std::optional<WindowSize> parse_window_query(std::string_view query) {
  int cols = -1, rows = -1;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    int *field = nullptr;
    if (pair.substr(0, 5) == "cols=") field = &cols;
    if (pair.substr(0, 5) == "rows=") field = &rows;
    if (field == nullptr) continue;
    size_t at = 5;
    int n = 0;
    // The digits must fill the rest of the pair, so "cols=80x" fails. A repeated name overwrites:
    // the last one counts.
    if (!read_number(pair, &at, &n) || at != pair.size()) return std::nullopt;
    *field = n;
  }
  if (cols < 0 || rows < 0) return std::nullopt;
  return WindowSize{cols, rows};
}

}  // namespace pilo::net
