// web_control.h -- what the web page tells the host besides the keys.
//
// The page's terminal sends its window size twice over: at connect, in the
// query string of the WebSocket's address ("/ws?cols=80&rows=24"), and
// after each change of its window, as a text message {"cols":N,"rows":M}.
// Both parsers are strict and bounded: numbers of at most four digits,
// nothing else in the message.  Whether a size is one a screen can have is
// the caller's to judge (term::size_is_sane).
#ifndef PILO_PLATFORM_NET_WEB_CONTROL_H
#define PILO_PLATFORM_NET_WEB_CONTROL_H

#include <cstddef>
#include <optional>
#include <string_view>

namespace pilo::net {

struct WindowSize {
  int cols = 0, rows = 0;  // columns and rows of the page's terminal

  bool operator==(const WindowSize &) const = default;
};

// Text messages longer than this are not read at all.
inline constexpr size_t kMaxControlMessage = 256;

// The size in a text message: exactly one object with the members "cols"
// and "rows" (either order), each a number of 1 to 4 digits, blanks between
// the tokens allowed.  Nothing for anything else (other members, strings,
// signs, fractions, repeats, text after the object, a message past
// kMaxControlMessage).
std::optional<WindowSize> parse_window_message(std::string_view text);

// The size in a query string ("cols=80&rows=24", in any order, among other
// parameters): both must be there, each 1 to 4 digits.  Nothing otherwise.
std::optional<WindowSize> parse_window_query(std::string_view query);

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_WEB_CONTROL_H
