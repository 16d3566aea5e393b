// fmt_test.cc -- the text pool, the small buffers, the prompt helpers and
// the fatal stop.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/testhost/testhost.h"
#include "module/support/pilsup.h"

namespace pilo::test {
namespace {

// The pool as a freshly loaded module has it: not yet obtained.
void fresh_pool() {
  txtpool = nullptr;
  txtcur = nullptr;
  txttot = 0;
}

TEST(TextPool, FirstCallObtainsThePool) {
  TestHost host;
  fresh_pool();
  char *t = pilfmt("%s-%d", "TRENKO", 7);
  ASSERT_NE(txtpool, nullptr);
  EXPECT_EQ(t, txtpool);
  EXPECT_STREQ(t, "TRENKO-7");
  EXPECT_EQ(txttot, 9);
  EXPECT_EQ(txtcur, txtpool + 9);
}

TEST(TextPool, TextsRotateThroughThePool) {
  TestHost host;
  fresh_pool();
  const std::string x99(99, 'x');
  // Twenty texts of 99 characters at 0, 100, ..., 1900; the 21st at 2000
  // brings the total to 2100 and wraps; the 22nd is at 0 again.
  for (int k = 0; k < 21; ++k) {
    char *t = pilfmt("%s", x99.c_str());
    EXPECT_EQ(t - txtpool, 100 * k) << "text " << k;
  }
  EXPECT_EQ(txttot, 0);
  char *first = txtpool;
  EXPECT_EQ(pilfmt("%s", "over"), first);
  EXPECT_STREQ(first, "over");

  // A text that brings the total to exactly 2048 does not wrap.
  fresh_pool();
  pilfmt("%s", std::string(2047, 'y').c_str());
  EXPECT_EQ(txttot, 2048);
  EXPECT_EQ(pilfmt("next") - txtpool, 2048);
  EXPECT_EQ(txttot, 0) << "and the text after it wraps";

  // An empty result takes one byte.
  fresh_pool();
  pilfmt("%s", "");
  EXPECT_EQ(txttot, 1);
  EXPECT_EQ(pilfmt("a") - txtpool, 1);
}

// Mended: a text longer than the room left in the pool is cut there
// instead of being written past the pool's end.
TEST(TextPool, OverlongTextIsCutAtThePoolsEnd) {
  TestHost host;
  fresh_pool();
  pilfmt("%s", std::string(2000, 'a').c_str());  // next text at 2001
  char *t = pilfmt("%s", std::string(5000, 'b').c_str());
  EXPECT_EQ(t - txtpool, 2001);
  EXPECT_EQ(std::strlen(t), static_cast<size_t>(TXTSIZ - 2001 - 1));
  EXPECT_EQ(txtcur, txtpool) << "it wrapped";
}

TEST(SmallBuffers, HandedOutInRotation) {
  smlidx = 0;  // as loaded
  const int want[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
  for (int k : want) EXPECT_EQ(pilbuf(), smlbuf[k]);
}

void prf_through(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  pilprf(fmt, ap);
  va_end(ap);
}

TEST(PromptHelpers, AppendAtThePromptPointer) {
  TestHost host;
  clrprf();
  prf("Level ");
  prf_through("%d of %s", 3, "9");
  prf_through("%c", '!');
  EXPECT_STREQ(prfbuf, "Level 3 of 9!");
  EXPECT_EQ(prfptr, prfbuf + std::strlen("Level 3 of 9!"));
}

TEST(PromptHelpers, NeverPastThePromptBuffer) {
  TestHost host;
  clrprf();
  std::string fill(static_cast<size_t>(prfsiz) - 5, 'p');
  prf_through("%s", fill.c_str());
  prf_through("%s", "0123456789");
  EXPECT_EQ(prfptr, prfbuf + prfsiz - 1) << "cut, the last byte kept for the terminator";
  EXPECT_EQ(prfbuf[prfsiz - 1], '\0');
  EXPECT_EQ(std::string(prfbuf + prfsiz - 5, 4), "0123");
  prf_through("%s", "more");  // no room at all: nothing written
  EXPECT_EQ(prfptr, prfbuf + prfsiz - 1);
  clrprf();
}

struct modrec fake_module = {};
void fake_init(void) {
  std::strcpy(fake_module.descrp, "Pilo");
  pilmno = register_module(&fake_module);
}

TEST(FatalStop, NamesTheModule) {
  TestHost host;
  ASSERT_GT(host.load(fake_init, "TRENKO.DLL"), 0);
  prf("left over");
  pilcat("Sub-state Error");
  ASSERT_TRUE(host.fatal().has_value());
  EXPECT_EQ(*host.fatal(), "Pilo: Sub-state Error");
}

TEST(FatalStop, FormatsItsArguments) {
  TestHost host;
  host.load(fake_init, "TRENKO.DLL");
  pilcat("code %d in %s", 42, "pilrti");
  ASSERT_TRUE(host.fatal().has_value());
  EXPECT_EQ(*host.fatal(), "Pilo: code 42 in pilrti");
}

}  // namespace
}  // namespace pilo::test
