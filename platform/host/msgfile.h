// msgfile.h -- message files: a module's numbered texts and options.
//
// A message file (NAME.MCV) is UTF-8 text that an operator edits by hand.
// It holds numbered messages (prompts, menus, error texts: printf formats
// the module fills in) and numbered options (configuration values).  The
// full description for operators is docs/message-files.md; in short:
//
//   # A comment line (outside a message body).  Blank lines are ignored.
//   OPTION 4 PLAYKEY =
//   OPTION 5 CHARGE = 0
//   MESSAGE 10 MENU
//   Your choice (I, P, S, X)? P
//   END
//
// - OPTION <number> [<NAME>] = <value>: the value is the rest of the line,
//   leading and trailing blanks trimmed; it may be empty.
// - MESSAGE <number> [<NAME>] starts a body: every following line up to a
//   line that is exactly END.  Body lines are joined with CR LF; the last
//   one gets no line end (a prompt can end in its default letter).  An
//   empty line before END ends the message with a line end.  A backslash
//   at the very end of a body line joins it to the next with no line end.
// - Escapes in bodies and option values: \e (ESC), \r, \n, \t, \\ and
//   \xHH (any byte).  Printf conversions (%d, %s, %%) are kept as written.
// - Every non-ASCII character is stored as its CP437 byte; a character
//   CP437 has no form for is an error.
// - Numbers are 0..9999; each may be used once among the messages and once
//   among the options.
// - The NAME is for the reader only; the module asks by number.
//
// Errors read "FILE:LINE: reason", FILE as it was given to the loader.
//
// The C calls of module/host/hostif.h (opnmsg, setmbk, numopt, ...) are built on
// this class; they run on the host's thread only.
#ifndef PILO_PLATFORM_HOST_MSGFILE_H
#define PILO_PLATFORM_HOST_MSGFILE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pilo {

// One option of a message file.
struct MessageOption {
  std::string text;  // the value, escapes and CP437 applied
  int line = 0;      // line of the OPTION directive, for error texts
};

struct MessageFileResult;

class MessageFile {
 public:
  // Parses the text of a message file; filename is used in error texts
  // and kept as filename().  Never throws on bad input.
  static MessageFileResult parse(std::string_view text, const std::string &filename);
  // Reads and parses the file at path ("PATH: cannot open: <reason>" when
  // it cannot be read).
  static MessageFileResult load(const std::string &path);

  // The text of message n, or nullptr when the file has none.  The
  // pointer lives as long as this MessageFile.  A \x00 in the file stays
  // in the text, so C callers see the text up to it.
  const std::string *message(int n) const;
  // Option n, or nullptr when the file has none; lives as long as this.
  const MessageOption *option(int n) const;
  const std::string &filename() const { return filename_; }

 private:
  explicit MessageFile(std::string filename) : filename_(std::move(filename)) {}

  std::string filename_;
  std::map<int, std::string> messages_;
  std::map<int, MessageOption> options_;

  friend class MessageFileParser;
};

// The outcome of parsing or loading: the file, or why there is none.
struct MessageFileResult {
  std::optional<MessageFile> file;  // set on success
  std::string error;                // "FILE:LINE: reason" when file is empty
  bool ok() const { return file.has_value(); }
};

// One character decoded from UTF-8.
struct Utf8Char {
  uint32_t cp;      // the code point
  std::size_t len;  // bytes it took, 1..4
};

// Decodes the UTF-8 character at the start of text (which must not be
// empty).  Returns nothing for an invalid sequence: a stray continuation
// byte, a cut sequence, an overlong form, a surrogate or a code point
// beyond U+10FFFF.
std::optional<Utf8Char> decode_utf8(std::string_view text);

}  // namespace pilo

#endif  // PILO_PLATFORM_HOST_MSGFILE_H
