// key_test.cc -- access-key expressions, asked for callers with and
// without the key and the master flag.
#include <gtest/gtest.h>

#include "tests/host/host_fixture.h"

namespace pilo::test {
namespace {

class KeyTest : public HostTest {
 protected:
  // Makes the caller on chan the current one, as the host does.
  void as(int chan, const char *userid) {
    host.connect(chan, userid);
    usrnum = chan;
    usrptr = host.chan(chan);
    usaptr = host.account(chan);
  }
};

TEST_F(KeyTest, ExpressionsTestTheKeyTheMasterFlagAndTheirNegation) {
  host.add_account({.userid = "BOTH", .keys = {"HSADMIN"}, .master = true});
  struct Case {
    const char *userid, *expr;
    int want;
  } cases[] = {
      {kKeyed, "HSADMIN", 1},   {kKeyed, "*HSADMIN", 1},  {kKeyed, "!HSADMIN", 0},
      {kKeyed, "!*HSADMIN", 0}, {kKeyed, "*!HSADMIN", 0}, {kPlayer, "HSADMIN", 0},
      {kPlayer, "!HSADMIN", 1}, {kPlayer, "*HSADMIN", 0}, {kPlayer, "!*HSADMIN", 1},
      // the master flag grants every key, but not "in the caller's own right"
      {kSysop, "HSADMIN", 1},   {kSysop, "*HSADMIN", 0},  {kSysop, "!*HSADMIN", 1},
      {kSysop, "*!HSADMIN", 1}, {kSysop, "!HSADMIN", 0},
      {"BOTH", "*HSADMIN", 1},  {"BOTH", "!*HSADMIN", 0},
      // "!!k" is a negated test of the key "!k"; "**k" asks about "*k"
      {kPlayer, "!!HSADMIN", 1}, {kKeyed, "!!HSADMIN", 1}, {kKeyed, "**HSADMIN", 0},
      // the empty key is granted to every caller; "*" alone asks about it too
      {kPlayer, "", 1},         {kPlayer, "*", 1},        {kPlayer, "!", 0},
  };
  for (const Case &c : cases) {
    as(0, c.userid);
    const uint32_t flags = usrptr->flags;
    EXPECT_EQ(pilkey(c.expr), c.want) << c.userid << " " << c.expr;
    EXPECT_EQ(usrptr->flags, flags) << c.userid << " " << c.expr << ": the flag word is kept";
  }
}

TEST_F(KeyTest, TheMasterFlagIsClearedOnlyForTheQuestion) {
  as(0, kSysop);
  usrptr->flags |= CHF_INGAME;
  EXPECT_EQ(pilhkm("HSADMIN"), 0);
  EXPECT_EQ(usrptr->flags & (CHF_MASTER | CHF_INGAME), CHF_MASTER | CHF_INGAME);
  as(1, kPlayer);
  EXPECT_EQ(pilhkm("HSADMIN"), 0);
  EXPECT_FALSE(usrptr->flags & CHF_MASTER) << "a flag that was clear stays clear";
}

}  // namespace
}  // namespace pilo::test
