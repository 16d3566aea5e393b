// output_encoder_test.cc -- the channel's translation mode as the call
// applies it: look-alikes in XLT_ASCII, and in every mode for a caller
// whose own mode is XLT_ASCII (full-screen play included); CP437 as it is
// otherwise.  Controls and escapes always pass.
#include <gtest/gtest.h>

#include <string>

#include "module/host/hostif.h"
#include "platform/net/output_encoder.h"

namespace pilo::net {
namespace {

TEST(OutputEncoder, ASevenBitCallerGetsLookAlikesInEveryModeOthersGetCp437InPlay) {
  // A cell, a frame's corner and side, a box line, an escape and a lone CR.
  const std::string sent = "\x1b[2;43H\xDB\xDB\xDC\xDD\xC4\xDA\r";
  const std::string ascii = "\x1b[2;43H####-+\r";
  const struct {
    int xltmod, own;       // the channel's mode, the caller's own
    bool lookalikes;
  } cases[] = {
      {XLT_TERM, XLT_TERM, false},     {XLT_SCREEN, XLT_TERM, false},  // CP437 callers
      {XLT_ASCII, XLT_ASCII, true},    {XLT_SCREEN, XLT_ASCII, true},  // 7-bit: at the menu, in play
      {XLT_TERM, XLT_ASCII, true},     {XLT_ASCII, XLT_TERM, true},    // either asks for them
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.xltmod) + ", own " + std::to_string(c.own));
    EXPECT_EQ(lookalikes_due(c.xltmod, c.own), c.lookalikes);
    std::string out = "kept:";
    translate_output(sent, c.xltmod, c.own, out);
    EXPECT_EQ(out, "kept:" + (c.lookalikes ? ascii : sent));
  }
}

}  // namespace
}  // namespace pilo::net
