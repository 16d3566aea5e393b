// msgfile.cc -- the message-file parser and the host's message and option
// calls (opnmsg, setmbk, clsmsg, getMsgBlk, numopt, stgopt, hasmkey).
#include "platform/host/msgfile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "module/host/hostif.h"
#include "platform/host/core.h"
#include "platform/host/cp437.h"

namespace pilo {

// The text must not be empty, since its first byte is read at once. The lead byte gives the length
// and the top bits, and each further byte adds six: C3 A9 starts with 3, and 3 * 64 + 0x29 makes
// U+00E9.
std::optional<Utf8Char> decode_utf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t len;
  uint32_t cp;
  uint32_t min;
  if (lead < 0x80) return Utf8Char{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; the check at the end uses it to
    // refuse longer spellings.
    len = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte or 0xF8..0xFF
  }
  // Tested before the loop, which would otherwise read past the end of a sequence cut short.
  if (text.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  // Refuses overlong forms, values past the Unicode range and surrogate halves. C0 80 decodes to
  // 0, which is below 0x80, so it fails here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, len};
}

namespace {

// Appears in the error text alone; the limit itself is the four-digit test in number_and_name, so
// the two must change together.
constexpr int kMaxNumber = 9999;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view of the same bytes, good as long as the text it came from.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word of s (s is trimmed first).
std::string_view take_word(std::string_view &s) {
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && !is_blank(s[end])) ++end;
  std::string_view word = s.substr(0, end);
  // The rest is left trimmed, so a caller can test it with empty() to learn whether more words
  // follow: "12 NAME " gives "12" and leaves "NAME".
  s = trim(s.substr(end));
  return word;
}

// Compares plain ASCII ranges, so the locale has no say in what counts as a letter.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Walks the text line by line and fills a MessageFile, stopping at the
// first error.
class MessageFileParser {
 public:
  // Keeps a view of the text, not a copy, so the text must stay alive until run() returns.
  MessageFileParser(std::string_view text, const std::string &filename)
      : text_(text), file_(filename) {}

  MessageFileResult run() {
    std::string_view line;
    while (next_line(line)) {
      std::string_view t = trim(line);
      // Holds between directives only. Lines of a message body are read by message_directive, so a
      // blank line or one starting with # is text there.
      if (t.empty() || t.front() == '#') continue;
      // The partly filled file is dropped on an error; the caller gets either a whole file or a
      // reason.
      if (!directive(t)) return MessageFileResult{std::nullopt, std::move(error_)};
    }
    return MessageFileResult{std::move(file_), {}};
  }

 private:
  // Takes the next line without its line end; false at the end of the text.
  bool next_line(std::string_view &line) {
    if (pos_ >= text_.size()) return false;
    std::size_t nl = text_.find('\n', pos_);
    // A last line without a newline still counts. pos_ then ends one past the text, which the test
    // at the top takes as the end; a final newline adds no empty line.
    if (nl == std::string_view::npos) nl = text_.size();
    line = text_.substr(pos_, nl - pos_);
    // Removes one carriage return, so files with CR LF line ends read the same as those with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl + 1;
    ++line_no_;
    return true;
  }

  // Records an error at a line; always returns false.
  bool fail(int line, const std::string &reason) {
    error_ = file_.filename_ + ":" + std::to_string(line) + ": " + reason;
    return false;
  }

  bool directive(std::string_view t) {
    std::string_view rest = t;
    std::string_view word = take_word(rest);
    if (word == "OPTION") return option_directive(rest);
    if (word == "MESSAGE") return message_directive(rest);
    // Reached only outside a message, since message_directive consumes the END that closes its
    // body.
    if (word == "END") return fail(line_no_, "END without MESSAGE");
    return fail(line_no_, "unknown directive '" + std::string(word) + "'");
  }

  // Reads "<number> [<NAME>]" of a directive of the given kind.
  bool number_and_name(std::string_view head, const char *kind, int &n) {
    // head is a copy of the view, so taking words from it leaves the caller's text as it was.
    std::string_view num = take_word(head);
    if (num.empty()) return fail(line_no_, std::string("missing ") + kind + " number");
    // Four digits at most also means that the conversion below cannot fail or overflow, so its
    // result is not checked. Leading zeros are fine: "0012" is 12.
    const bool digits = num.size() <= 4 && num.find_first_not_of("0123456789") == num.npos;
    if (!digits) {
      return fail(line_no_, std::string("bad ") + kind + " number '" + std::string(num) +
                                "' (want 0.." + std::to_string(kMaxNumber) + ")");
    }
    std::from_chars(num.data(), num.data() + num.size(), n);
    std::string_view name = take_word(head);
    // The name is checked for form but not stored; options and messages are found by number.
    if (!name.empty() && !is_name(name))
      return fail(line_no_, "bad name '" + std::string(name) + "' (letters, digits, _)");
    if (!head.empty())
      return fail(line_no_, "unexpected text '" + std::string(head) + "' after the name");
    return true;
  }

  bool option_directive(std::string_view rest) {
    // The first '=' splits the line, so later ones belong to the value: "5 X=a=b" sets option 5 to
    // "a=b".
    const std::size_t eq = rest.find('=');
    if (eq == rest.npos) return fail(line_no_, "missing '=' in OPTION");
    int n = 0;
    if (!number_and_name(rest.substr(0, eq), "option", n)) return false;
    // Options and messages are checked for duplicates separately, so option 5 and message 5 can
    // stand side by side.
    if (auto it = file_.options_.find(n); it != file_.options_.end()) {
      return fail(line_no_, "duplicate option number " + std::to_string(n) +
                                " (first at line " + std::to_string(it->second.line) + ")");
    }
    MessageOption opt{{}, line_no_};
    // Trimming comes before the escapes are applied, so a value that must begin or end with a
    // blank can write it as \x20. Passing nullptr makes a trailing backslash an error, as an
    // option has one line.
    if (!decode(trim(rest.substr(eq + 1)), opt.text, nullptr)) return false;
    file_.options_.emplace(n, std::move(opt));
    return true;
  }

  bool message_directive(std::string_view rest) {
    int n = 0;
    if (!number_and_name(rest, "message", n)) return false;
    if (auto it = message_lines_.find(n); it != message_lines_.end()) {
      return fail(line_no_, "duplicate message number " + std::to_string(n) +
                                " (first at line " + std::to_string(it->second) + ")");
    }
    const int start = line_no_;
    // Entered at the start, while the text goes into the file only at END; this map also supplies
    // the first line number for the duplicate error.
    message_lines_.emplace(n, start);
    std::string body;
    bool line_end_due = false;
    std::string_view line;
    while (next_line(line)) {
      // Compared untrimmed, so an indented END is ordinary text. A body line that must read END
      // can be written \x45ND.
      if (line == "END") {
        file_.messages_.emplace(n, std::move(body));
        return true;
      }
      if (line_end_due) body += "\r\n";
      bool joined = false;
      if (!decode(line, body, &joined)) return false;
      line_end_due = !joined;
    }
    // Reports the line of the MESSAGE, as the end of the file would not show which one was left
    // open.
    return fail(start, "MESSAGE " + std::to_string(n) + " is not closed by END");
  }

  // Appends raw (one line of the file) to out with escapes applied and
  // UTF-8 turned into CP437.  A backslash at the very end of the line sets
  // *joined (a body line joined to the next); where joining has no meaning
  // (joined is nullptr) it is an error.
  bool decode(std::string_view raw, std::string &out, bool *joined) {
    if (joined) *joined = false;
    std::size_t i = 0;
    while (i < raw.size()) {
      const char c = raw[i];
      if (c == '\\') {
        if (i + 1 == raw.size()) {
          if (!joined) return fail(line_no_, "unfinished escape at the end of the line");
          *joined = true;
          return true;
        }
        const char e = raw[i + 1];
        i += 2;
        switch (e) {
          case 'e': out.push_back('\x1B'); break;
          case 'r': out.push_back('\r'); break;
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case '\\': out.push_back('\\'); break;
          case 'x': {
            // i already stands past the x. A missing digit counts as -1, so nothing is read past
            // the line. Exactly two digits are taken: \x1B gives 1 * 16 + 11 = 27, and \x414 gives
            // "A4".
            const int hi = i < raw.size() ? hex_digit(raw[i]) : -1;
            const int lo = i + 1 < raw.size() ? hex_digit(raw[i + 1]) : -1;
            if (hi < 0 || lo < 0) return fail(line_no_, "bad \\x escape (want two hex digits)");
            // The byte goes in as it is, with no UTF-8 conversion, so \x names a CP437 code
            // directly.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
          }
          default:
            return fail(line_no_, std::string("unknown escape '\\") + e + "'");
        }
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
        ++i;
        continue;
      }
      const auto ch = decode_utf8(raw.substr(i));
      if (!ch) return fail(line_no_, "invalid UTF-8");
      // Input and output advance by different amounts: é is two bytes of UTF-8 and becomes the
      // single byte 0x82.
      const int b = cp437_from_unicode(ch->cp);
      if (b < 0) {
        char hex[16];
        // Pads to at least four hex digits, so the euro sign is reported as U+20AC.
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(ch->cp));
        return fail(line_no_, std::string("character ") + hex + " has no CP437 form");
      }
      out.push_back(static_cast<char>(b));
      i += ch->len;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_no_ = 0;
  MessageFile file_;
  std::map<int, int> message_lines_;  // message number -> line of its MESSAGE
  std::string error_;
};

MessageFileResult MessageFile::parse(std::string_view text, const std::string &filename) {
  return MessageFileParser(text, filename).run();
}

MessageFileResult MessageFile::load(const std::string &path) {
  std::error_code ec;
  // Asked first because some systems open a directory for reading without complaint and fail only
  // later. An error from this test is ignored; the open below then reports the trouble.
  if (std::filesystem::is_directory(path, ec))
    return MessageFileResult{std::nullopt, path + ": cannot open: " + std::strerror(EISDIR)};
  // Binary mode leaves the line ends as they are; next_line deals with them.
  std::ifstream in(path, std::ios::binary);
  if (!in) return MessageFileResult{std::nullopt, path + ": cannot open: " + std::strerror(errno)};
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read error counts. An empty file copies nothing, which marks the output stream as
  // failed, but it still parses as a file without messages.
  if (in.bad()) return MessageFileResult{std::nullopt, path + ": cannot read: " + std::strerror(errno)};
  return parse(text.str(), path);
}

// The pointer leads into this object and ends with it; nullptr means there is no such message, as
// opposed to an empty one.
const std::string *MessageFile::message(int n) const {
  auto it = messages_.find(n);
  return it == messages_.end() ? nullptr : &it->second;
}

const MessageOption *MessageFile::option(int n) const {
  auto it = options_.find(n);
  return it == options_.end() ? nullptr : &it->second;
}

}  // namespace pilo

// ------------------------------------------------------------------
// The C calls.  A MSGFILE is a MessageFile on the heap; one of them may be
// current (setmbk), and every message and option call reads that one.
// ------------------------------------------------------------------

struct msgfile {
  pilo::MessageFile file;
};

namespace {

// One pointer for the whole process, not one per caller, so code that reads messages depends on
// the last setmbk, whoever made it.
MSGFILE *g_current = nullptr;  // written by setmbk and clsmsg

// The current file's option n, or nullptr.
const pilo::MessageOption *current_option(int n) {
  return g_current ? g_current->file.option(n) : nullptr;
}

// Reads a whole option text as a decimal number with an optional sign.
std::optional<long> parse_long(const std::string &text) {
  const char *first = text.data();
  const char *last = first + text.size();
  // from_chars takes a minus sign but no plus, so the plus is skipped by hand; without the second
  // test "+-5" would pass as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  long v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  // The whole text has to be the number: "12a" stops early, an empty text has no digits, and a
  // value too big for long sets ec.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return v;
}

}  // namespace

extern "C" {

// Loads the file but does not make it current; setmbk does that. The caller owns the result until
// clsmsg.
MSGFILE *opnmsg(const char *name) {
  if (!name) {
    pilo::fatal("opnmsg: no file name");
    return nullptr;
  }
  try {
    auto result = pilo::MessageFile::load(name);
    if (!result.ok()) {
      pilo::fatal(result.error);
      return nullptr;
    }
    return new msgfile{std::move(*result.file)};
  } catch (const std::bad_alloc &) {
    pilo::fatal(std::string(name) + ": out of memory");
    return nullptr;
  }
}

// Takes no ownership. With nullptr no file is current: getMsgBlk then returns empty text and
// numopt reports a fatal error.
void setmbk(MSGFILE *mf) { g_current = mf; }

void clsmsg(MSGFILE *mf) {
  if (!mf) return;
  // Keeps g_current from pointing at the deleted file. Text got from getMsgBlk lies inside the
  // file and ends here as well.
  if (g_current == mf) g_current = nullptr;
  delete mf;
}

// Returns an empty string for an unknown number, not nullptr, so the result can be printed
// untested.
const char *getMsgBlk(int msgno) {
  if (!g_current) return "";
  const std::string *text = g_current->file.message(msgno);
  return text ? text->c_str() : "";
}

long numopt(int optno, long lo, long hi) {
  if (!g_current) {
    pilo::fatal("numopt: no message file is current (option " + std::to_string(optno) + ")");
    return lo;
  }
  const std::string &fn = g_current->file.filename();
  const pilo::MessageOption *opt = current_option(optno);
  if (!opt) {
    pilo::fatal(fn + ": option " + std::to_string(optno) + " is missing");
    return lo;
  }
  const auto v = parse_long(opt->text);
  // Both bounds are allowed values: with 1 to 10, "10" is taken and "11" is fatal. Should fatal
  // return, lo stands in as a value within the range.
  if (!v || *v < lo || *v > hi) {
    pilo::fatal(fn + ":" + std::to_string(opt->line) + ": option " + std::to_string(optno) +
                " is '" + opt->text + "', not a number in " + std::to_string(lo) + ".." +
                std::to_string(hi));
    return lo;
  }
  return *v;
}

// Makes a fresh copy on each call, which stays valid after clsmsg and may be written to. alcmem
// keeps it until the process ends, so repeated calls add up. A missing option gives empty text
// without an error, unlike numopt.
char *stgopt(int optno) {
  const pilo::MessageOption *opt = current_option(optno);
  const char *text = opt ? opt->text.c_str() : "";
  // Counts up to the first zero byte, so an option text holding \x00 is copied only as far as
  // that.
  const std::size_t len = std::strlen(text);
  char *copy = static_cast<char *>(alcmem(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

// The option's text is the key name, and haskey tests it for the current caller, so the answer
// depends on both the current message file and usrnum.
int hasmkey(int optno) {
  const pilo::MessageOption *opt = current_option(optno);
  return haskey(opt ? opt->text.c_str() : "");
}

}  // extern "C"
