// password_hash_test.cc -- the host's argon2id strings are libsodium's:
// each checks the other's, other costs still check and want a rehash,
// malformed strings never match, and threads hash at once.
#include "platform/accounts/password_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

namespace pilo::accounts {
namespace {

std::string sodium_hash(const std::string &pw, unsigned long long passes, size_t memory) {
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str_alg(out, pw.data(), pw.size(), passes, memory,
                                  crypto_pwhash_ALG_ARGON2ID13),
            0);
  return out;
}

TEST(PasswordHash, OurStringsAndLibsodiumsCheckEachOther) {
  const std::string ours = *hash_password("correct horse");
  EXPECT_EQ(ours.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << ours;
  EXPECT_EQ(crypto_pwhash_str_verify(ours.c_str(), "correct horse", 13), 0);
  EXPECT_NE(crypto_pwhash_str_verify(ours.c_str(), "correct horsf", 13), 0);
  EXPECT_FALSE(needs_rehash(ours));

  const std::string theirs = sodium_hash("correct horse", kHashPasses, kHashMemory);
  EXPECT_TRUE(check_password(theirs, "correct horse"));
  EXPECT_FALSE(check_password(theirs, "correct horse "));
  EXPECT_TRUE(check_password(ours, "correct horse"));
  EXPECT_FALSE(check_password(ours, ""));
  EXPECT_NE(*hash_password("correct horse"), ours);  // a salt of its own
}

TEST(PasswordHash, AnotherCostStillChecksAndWantsARehash) {
  const std::string other = sodium_hash("old one", 3, size_t{8} << 20);
  EXPECT_TRUE(check_password(other, "old one"));
  EXPECT_FALSE(check_password(other, "old two"));
  EXPECT_TRUE(needs_rehash(other));
}

TEST(PasswordHash, MalformedStringsNeverMatch) {
  const std::string good = *hash_password("pw-123456");
  const size_t tag = good.rfind('$');
  const std::string cases[] = {
      "",
      "$argon2id$v=19$m=19456,t=2,p=1$",
      good.substr(0, tag),                          // no tag
      good.substr(0, tag + 1),                      // an empty tag
      good.substr(0, tag + 1) + "!!!!" + good.substr(tag + 5),  // not base64
      good.substr(0, good.size() - 4),              // a tag cut short
      good + "AAAA",                                // a tag too long
      good + std::string(200, 'A'),                 // past any string's length
      "$argon2id$v=19$m=19456,t=2,p=1$$" + good.substr(tag + 1),  // no salt
  };
  for (const std::string &c : cases) EXPECT_FALSE(check_password(c, "pw-123456")) << c;
  EXPECT_TRUE(check_password(good, "pw-123456"));
}

TEST(PasswordHash, ThreadsHashAndCheckAtOnceEachInItsOwnMemory) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &ok] {
      const std::string pw = "password-" + std::to_string(t);
      for (int i = 0; i < 2; ++i) {
        const std::string h = *hash_password(pw);
        ok[t] += check_password(h, pw) && !check_password(h, pw + "x");
      }
      release_hash_memory();
      ok[t] += check_password(*hash_password(pw), pw);  // memory taken anew
    });
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 3));
}

}  // namespace
}  // namespace pilo::accounts
