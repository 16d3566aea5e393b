// Tests of the SSH public keys an account holds: the key line's check,
// its fingerprint, and the accounts' table of keys (layout 4 and the
// bringing up to date of a database without it).
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/accounts/account_store.h"
#include "platform/accounts/public_key.h"

namespace pilo::accounts {
namespace {

// A real ed25519 key made by ssh-keygen, and the fingerprint it gives.
constexpr const char *kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIOPCU/oraxzQMbwq4uFDb2K3wmQqz2OckNtTvOJMPL+U";
constexpr const char *kFingerprint = "SHA256:mnc/f3jkuoTqwfoJ076Pwbc1yupNkgBG2itDdTXxcyo";

TEST(PublicKey, LinesAreTakenOrRefusedWithTheReason) {
  const std::string blob = kBlob;
  struct Case {
    std::string line;
    const char *why;  // "" = taken
    const char *comment;
  };
  // The taken rows differ only in spacing and comment, so all must give the same key and
  // fingerprint. The ssh-rsa row has sound base64, but the type inside the blob disagrees with the
  // word before it. The control character's literal is split in two, or the "b" would be read as
  // one more hex digit. In the last row the 12 characters before the text push the line past
  // kMaxKeyLine.
  const Case cases[] = {
      {"ssh-ed25519 " + blob + " me@home\n", "", "me@home"},
      {"ssh-ed25519  " + blob, "", ""},
      {"ssh-ed25519 " + blob + " two words ", "", "two words"},
      {"", "no key on the line", ""},
      {"ssh-dss " + blob, "is not a key type", ""},
      {"ssh-ed25519", "base64 text is broken", ""},
      {"ssh-ed25519 not*base64", "base64 text is broken", ""},
      {"ssh-rsa " + blob, "is not a ssh-rsa key", ""},
      {"ssh-ed25519 " + blob + " a\x01" "b", "control character", ""},
      {"ssh-ed25519 " + blob + " " + std::string(201, 'c'), "comment is longer", ""},
      {"ssh-ed25519 " + std::string(kMaxKeyLine, 'A'), "longer than", ""},
  };
  for (const Case &c : cases) {
    // The trace is cut to 60 characters because the last row is longer than kMaxKeyLine.
    SCOPED_TRACE(c.line.substr(0, 60));
    std::string why;
    std::optional<PublicKey> k = parse_public_key(c.line, &why);
    if (*c.why == 0) {
      ASSERT_TRUE(k) << why;
      EXPECT_EQ(k->type, "ssh-ed25519");
      EXPECT_EQ(k->base64, blob);
      EXPECT_EQ(k->comment, c.comment);
      EXPECT_EQ(fingerprint(*k), kFingerprint);
    } else {
      EXPECT_FALSE(k);
      // Only a part of the reason is looked for, so the words around it may change.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be an array of the test's own
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/pilo-keys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The stores are locals of the test's body, so they are closed before their folder is removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(KeyStore, AnAccountHoldsItsKeysUpToTheLimitAndLosesThemWithTheAccount) {
  std::string why;
  auto store = AccountStore::open(dir_ / "pilohost.db", &why);
  ASSERT_TRUE(store) << why;
  PublicKey key = *parse_public_key(std::string("ssh-ed25519 ") + kBlob + " k", &why);
  EXPECT_EQ(store->add_public_key("nobody", key).code, StoreResult::Code::kNotFound);
  StoredAccount a;
  a.userid = "Alice";
  a.pwhash = "x";
  ASSERT_TRUE(store->add(a).ok());
  ASSERT_TRUE(store->add_public_key("alice", key).ok());
  // User-ids match in any case: the account was added as "Alice" and is reached as "alice" and
  // "ALICE".
  EXPECT_EQ(store->add_public_key("ALICE", key).code, StoreResult::Code::kExists);
  // Past the limit: keys that differ only in the test's eyes are refused.
  for (size_t i = 1; i < kMaxPublicKeys; ++i) {
    PublicKey other = key;
    // Only the base64 text changes, and that is enough to make it another key. With the first key
    // already held, the loop from 1 fills the account to exactly kMaxPublicKeys.
    other.base64 = "AAAA" + std::to_string(i);  // the store keeps what it is given
    ASSERT_TRUE(store->add_public_key("alice", other).ok()) << i;
  }
  PublicKey one_more = key;
  one_more.base64 = "AAAAmore";
  EXPECT_EQ(store->add_public_key("alice", one_more).code, StoreResult::Code::kInvalid);
  EXPECT_EQ(store->public_keys("alice").size(), kMaxPublicKeys);
  // The copies all carry the comment "k", so this shows that comments are kept, not which key
  // comes first.
  EXPECT_EQ(store->public_keys("alice")[0].comment, "k");
  ASSERT_TRUE(store->remove_public_key("alice", key).ok());
  EXPECT_EQ(store->remove_public_key("alice", key).code, StoreResult::Code::kNotFound);
  ASSERT_TRUE(store->remove("alice").ok());
  ASSERT_TRUE(store->add(a).ok());
  EXPECT_TRUE(store->public_keys("alice").empty());  // an account made anew holds none
}

TEST_F(KeyStore, ADatabaseOfTheLayoutBeforeKeysIsBroughtUpToDate) {
  std::string why;
  {
    // The inner block closes this store before the test changes the file through SQLite itself.
    auto store = AccountStore::open(dir_ / "pilohost.db", &why);
    ASSERT_TRUE(store) << why;
    StoredAccount a;
    a.userid = "bob";
    a.pwhash = "x";
    ASSERT_TRUE(store->add(a).ok());
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "pilohost.db").c_str(), &db), SQLITE_OK);
  // The table goes and the version number goes back together, so the file looks like one of layout
  // 3 when the store opens it next.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE public_keys; PRAGMA user_version=3", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = AccountStore::open(dir_ / "pilohost.db", &why);
  ASSERT_TRUE(store) << why;
  EXPECT_TRUE(store->find("bob"));
  EXPECT_TRUE(store->public_keys("bob").empty());
  PublicKey key = *parse_public_key(std::string("ssh-ed25519 ") + kBlob, &why);
  // An empty list alone would not show that the table is there again; storing a key does.
  EXPECT_TRUE(store->add_public_key("bob", key).ok());
}

}  // namespace
}  // namespace pilo::accounts
