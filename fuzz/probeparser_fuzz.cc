// The probe's answer parser under any bytes, cut anywhere: it never keeps
// more than came or more than its bounds, hands back every byte that is no
// answer (up to kMaxTyped), and the same bytes in one piece or in two give
// the same answers.  Typed bytes taken after each piece may add up to more
// than kMaxTyped, since each take starts the bound again; their first
// kMaxTyped bytes are what the whole gave.
//
// Then the decision: the answers, with what telnet would have reported
// besides -- the words of the typed bytes as terminal types, and the last
// cursor report as the window size when the cut is odd -- always give a
// sane size, CTerm's identification always CP437 with CTerm's music, and
// a sane window size is always taken.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/term/probe.h"
#include "platform/term/probeparser.h"

namespace {

// Terminal types telnet asks for at most (TelnetCodec::kMaxTtypes), and the
// longest it keeps.
constexpr size_t kTypes = 8;
constexpr size_t kTypeLength = 40;

// The words of text, as telnet would give them: printable ASCII, split at
// everything else.
std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c > 0x20 && c < 0x7F) {
      if (out.back().size() < kTypeLength) out.back().push_back(c);
    } else if (!out.back().empty()) {
      if (out.size() == kTypes) break;
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using pilo::term::ProbeParser;
  std::string_view in(reinterpret_cast<const char *>(data), size);
  size_t cut = size ? data[0] % (size + 1) : 0;
  ProbeParser whole, parts;
  whole.feed(in);
  whole.finish();
  parts.feed(in.substr(0, cut));
  std::string typed = parts.take_typed();
  parts.feed(in.substr(cut));
  parts.finish();
  typed += parts.take_typed();
  if (whole.take_typed() != typed.substr(0, ProbeParser::kMaxTyped)) std::abort();
  if (typed.size() > size) std::abort();
  if (whole.cursor_reports().size() > ProbeParser::kMaxAnswers ||
      whole.attributes().size() > ProbeParser::kMaxAnswers)
    std::abort();
  if (whole.cursor_reports() != parts.cursor_reports()) std::abort();
  if (whole.attributes() != parts.attributes()) std::abort();
  for (const auto &r : whole.cursor_reports())
    if (r.row < 0 || r.col < 0 || r.row > ProbeParser::kMaxNumber ||
        r.col > ProbeParser::kMaxNumber)
      std::abort();
  // The decision.
  namespace term = pilo::term;
  term::ProbeAnswers a;
  a.identification = whole.attributes();
  term::assign_cursor_reports(whole.cursor_reports(), cut % 2 == 0, a);
  a.ttypes = words(typed);
  if (cut % 2 == 1 && !whole.cursor_reports().empty())
    a.naws = term::WindowSize{whole.cursor_reports().back().col, whole.cursor_reports().back().row};
  term::ProbeResult r = term::decide(a);
  if (r.why.empty() || !term::size_is_sane(r.settings.cols, r.settings.rows)) std::abort();
  bool cterm = false;
  for (const term::DeviceAttributes &da : a.identification) cterm = cterm || term::is_cterm(da);
  if (cterm != r.cterm) std::abort();
  if (cterm &&
      (r.settings.charset != term::Charset::kCp437 || r.settings.music != term::Music::kCTerm))
    std::abort();
  if (a.naws && term::size_is_sane(a.naws->cols, a.naws->rows) &&
      (r.settings.cols != a.naws->cols || r.settings.rows != a.naws->rows))
    std::abort();
  return 0;
}
