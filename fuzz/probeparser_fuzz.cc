// The probe's answer parser under any bytes, cut anywhere: it never keeps
// more than came, hands back every byte that is no answer, and the same
// bytes in one piece or in two give the same answers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_seeds.h"
#include "platform/term/probe.h"
#include "platform/term/probeparser.h"

PILO_FUZZ_SEEDS("\x1b[1;1R\x1b[24;80R", "\x1b[=67;84;101;114;109;1;316c\x1b[1;4R",
                "ab\x1b[?1;2c\x1b[D\x1b[5~q", "\x1b[99999999;0R\x1b[;R\x1b[R",
                "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17c\x1b[\x01R")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  size_t cut = size ? data[0] % (size + 1) : 0;
  pilo::term::ProbeParser whole, parts;
  whole.feed(in);
  whole.finish();
  parts.feed(in.substr(0, cut));
  std::string typed = parts.take_typed();
  parts.feed(in.substr(cut));
  parts.finish();
  typed += parts.take_typed();
  if (whole.take_typed() != typed) std::abort();
  if (typed.size() > size) std::abort();
  if (whole.cursor_reports() != parts.cursor_reports()) std::abort();
  if (whole.attributes() != parts.attributes()) std::abort();
  for (const auto &r : whole.cursor_reports())
    if (r.row < 0 || r.col < 0 || r.row > pilo::term::ProbeParser::kMaxNumber ||
        r.col > pilo::term::ProbeParser::kMaxNumber)
      std::abort();
  // Whatever arrived, a decision comes out.
  pilo::term::ProbeAnswers a;
  a.identification = whole.attributes();
  pilo::term::assign_cursor_reports(whole.cursor_reports(), cut % 2 == 0, a);
  pilo::term::ProbeResult r = pilo::term::decide(a);
  if (r.why.empty() || !pilo::term::size_is_sane(r.settings.cols, r.settings.rows)) std::abort();
  return 0;
}
