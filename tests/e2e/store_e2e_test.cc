// The shared store's parts against a real PostgreSQL server (pg_server.h):
// the accounts as every host sees them, a data file's record held against
// other hosts, who is on which host, failed logins counted together, and
// a store that stops and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/store/pg_accounts.h"
#include "platform/store/pg_connection.h"
#include "platform/store/pg_data_file.h"
#include "platform/store/pg_failures.h"
#include "platform/store/pg_recordings.h"
#include "platform/store/pg_schema.h"
#include "platform/store/presence.h"
#include "platform/testhost/pg_server.h"

namespace pilo::e2e {
namespace {

using test::PgServer;

using namespace std::chrono_literals;
using store::PgConnection;

// Runs the store classes against one live server, with two connections in one process standing for
// two hosts. The server lives as long as the suite, while SetUp gives each test a database of its
// own, a first connection db1_ and the laid-out tables, so rows left by one test can't reach the
// next. The tests about several hosts change something through an object on db1_ and look for it
// through a second object on a connection from connect(). Where a state has to be faked or checked
// underneath the classes, psql goes to the tables directly.
class StoreE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pg_ = new PgServer(); }
  static void TearDownTestSuite() {
    delete pg_;
    pg_ = nullptr;
  }

  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so a machine without a usable
    // server reports skips with the reason, not failures.
    if (!pg_->available()) GTEST_SKIP() << pg_->why();
    // The counter is static and goes up before use, so the databases are t1, t2 and so on, with no
    // name used twice in one run.
    db_ = "t" + std::to_string(++made_);
    ASSERT_TRUE(pg_->createdb(db_));
    db1_ = connect();
    ASSERT_TRUE(db1_);
    std::string why;
    ASSERT_TRUE(store::lay_out_store(*db1_, &why)) << why;
  }

  // Opens one more connection to this test's database, as another host would. It uses EXPECT
  // because gtest's ASSERT macros can't be used in a function that returns a value; on failure the
  // test is marked failed and the null pointer is still returned.
  std::shared_ptr<PgConnection> connect() {
    std::string why;
    std::shared_ptr<PgConnection> c = PgConnection::open(pg_->url(db_), &why);
    EXPECT_TRUE(c) << why;
    return c;
  }

  // Waits (at most 10 s) for cond.
  static bool soon(const std::function<bool()> &cond) {
    // The steady clock keeps the limit right even if the system's time is set meanwhile. The
    // condition is tried before the limit is looked at, so one that already holds returns without
    // a sleep.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static PgServer *pg_;
  static int made_;
  std::string db_;
  std::shared_ptr<PgConnection> db1_;
};

PgServer *StoreE2E::pg_ = nullptr;
int StoreE2E::made_ = 0;

TEST_F(StoreE2E, AnAccountMadeThroughOneConnectionIsEveryHostsCaseBlind) {
  store::PgAccounts one(db1_), other(connect());
  accounts::StoredAccount a;
  a.userid = "Alice Smith";
  a.pwhash = "$argon2id$v=19$m=19456,t=2,p=1$x$y";
  a.keys = {"A", "B"};
  a.master = true;
  ASSERT_TRUE(one.add(a).ok());
  // The second object has its own connection, so kExists has to come from what the database holds.
  EXPECT_EQ(other.add(a).code, accounts::StoreResult::Code::kExists);
  std::optional<accounts::StoredAccount> got = other.find("alice SMITH");
  ASSERT_TRUE(got);
  // The lookup ignores case, but the user-id comes back in the spelling it was added with.
  EXPECT_EQ(got->userid, "Alice Smith");
  EXPECT_EQ(got->pwhash, a.pwhash);
  EXPECT_EQ(got->keys, a.keys);
  EXPECT_TRUE(got->master);
  EXPECT_EQ(other.count_masters(), 1);
  ASSERT_TRUE(other.set_terminal("ALICE smith", "charset=cp437;music=auto;keys=auto", "cp437").ok());
  EXPECT_EQ(one.find("alice smith")->term, "charset=cp437;music=auto;keys=auto");
  accounts::PublicKey k{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIB", "me@here"};
  ASSERT_TRUE(one.add_public_key("alice smith", k).ok());
  EXPECT_EQ(other.add_public_key("Alice Smith", k).code, accounts::StoreResult::Code::kExists);
  ASSERT_EQ(other.public_keys("ALICE SMITH").size(), 1u);
  // The two logons carry the times 100 and 200. The query below asks with 150, which lies between
  // them, so exactly one may come back.
  ASSERT_TRUE(one.note_logons({{"10.1.2.3", "Alice Smith", 100}, {"10.1.2.4", "alice smith", 200}},
                              16, 1000)
                  .ok());
  EXPECT_EQ(other.known_logons(150).size(), 1u);
  ASSERT_TRUE(other.remove("alice smith").ok());
  EXPECT_FALSE(one.find("Alice Smith"));
  EXPECT_TRUE(one.public_keys("Alice Smith").empty()) << "the keys go with the account";
  EXPECT_EQ(one.remove("alice smith").code, accounts::StoreResult::Code::kNotFound);
}

TEST_F(StoreE2E, AHeldRecordMakesTheOtherHostWaitAndSeeTheWrite) {
  std::string why;
  auto a = store::PgDataFile::open(db1_, "TRENKO.DAT", 8, &why);
  auto b_db = connect();
  auto b = store::PgDataFile::open(b_db, "TRENKO.DAT", 8, &why);
  ASSERT_TRUE(a && b) << why;
  EXPECT_FALSE(store::PgDataFile::open(connect(), "TRENKO.DAT", 9, &why)) << "another length";
  // The key is the text "key" with its closing zero in bytes 0 to 3. Byte 4 is the value the test
  // follows: 1 when inserted, 2 after a's update, 3 after b's.
  char rec[8] = {'k', 'e', 'y', 0, 1, 0, 0, 0};
  ASSERT_EQ(a->insert(rec), DataStatus::kDone);
  char got[8] = {};
  ASSERT_EQ(a->find("key", got, true), DataStatus::kDone);  // held
  // The other host asks for it held too, and waits.
  char seen[8] = {};
  // The call blocks until a lets the record go, so it needs a thread of its own; on the main
  // thread the update that frees it would never be reached.
  std::thread other([&] { EXPECT_EQ(b->find("key", seen, true), DataStatus::kDone); });
  std::string waiting;
  // An ungranted lock in pg_locks shows that b really is waiting. Without this step the update
  // could run before b asks, and the test would pass with no wait at all. Only the start of the
  // output is compared, since a line end may follow the count.
  EXPECT_TRUE(soon([&] {
    return pg_->psql(db_, "SELECT count(*) FROM pg_locks WHERE NOT granted", &waiting) &&
           waiting.rfind("1", 0) == 0;
  })) << waiting;
  rec[4] = 2;
  ASSERT_EQ(a->update(rec), DataStatus::kDone);  // written and let go
  // The join comes before seen is read, because the other thread writes that buffer.
  other.join();
  EXPECT_EQ(seen[4], 2) << "the waiting host reads what the first wrote";
  rec[4] = 3;
  // The thread's find left the record held by b, so b may update it now. That update lets go in
  // turn, which is why a's next held find gets through.
  ASSERT_EQ(b->update(rec), DataStatus::kDone);
  ASSERT_EQ(a->find("key", got, true), DataStatus::kDone);
  EXPECT_EQ(got[4], 3);
  // Gives up the hold from the find above without writing anything.
  a->let_go();
  EXPECT_EQ(b->insert(rec), DataStatus::kDuplicate);
}

TEST_F(StoreE2E, AUserIdIsOnOneHostAndADeadHostsCallersAreFree) {
  store::Presence one(db1_, "one", "127.0.0.1:1"), two(connect(), "two", "127.0.0.1:2");
  std::string why;
  store::Presence::Hooks nobody;
  ASSERT_TRUE(one.start(nobody, &why)) << why;
  ASSERT_TRUE(two.start(nobody, &why)) << why;
  using Claim = store::Presence::Claim;
  EXPECT_EQ(one.claim("Joe"), Claim::kClaimed);
  EXPECT_EQ(two.claim("JOE"), Claim::kElsewhere);
  EXPECT_EQ(one.claim("joe"), Claim::kClaimed) << "its own host claims it again";
  // Host one stops beating (as a host killed would): past the dead time
  // its callers are free.
  ASSERT_TRUE(pg_->psql(db_, "UPDATE hosts SET beat = now() - interval '1 minute' WHERE id = 'one'"));
  // With its beat set a minute back, host one counts as dead and Joe passes to host two. The next
  // claim shows the move is complete: host one is now the one refused.
  EXPECT_EQ(two.claim("joe"), Claim::kClaimed);
  EXPECT_EQ(one.claim("Joe"), Claim::kElsewhere);
  two.stop();
  EXPECT_EQ(one.claim("joe"), Claim::kClaimed) << "a host that stops takes its callers' rows along";
}

TEST_F(StoreE2E, FailedLoginsOfEveryHostCountTogether) {
  store::PgFailures one(db1_, std::chrono::hours(1)), two(connect(), std::chrono::hours(1));
  for (int i = 0; i < 3; ++i) one.note("10.0.0.1", "joe");
  for (int i = 0; i < 2; ++i) two.note("10.0.0.1", "ann");
  int a = 0, u = 0;
  ASSERT_TRUE(two.count("10.0.0.1", "joe", std::chrono::minutes(15), &a, &u));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(u, 3);
  one.forget("joe");
  ASSERT_TRUE(one.count("10.0.0.1", "joe", std::chrono::minutes(15), &a, &u));
  EXPECT_EQ(u, 0);
  EXPECT_EQ(a, 5) << "a good login ends the user-id's count, not the address's";
}

TEST_F(StoreE2E, EachHostsRecordingsAreListedForTheOthersAndPutInStepAsAWhole) {
  // Builds a row whose head holds a line break, quotes and a backslash, so the comparison of heads
  // further down also proves that such text comes through the database unchanged.
  auto row = [](const std::string &id, const std::string &userid, int64_t end, int32_t score) {
    store::RecordingRow r;
    r.id = id;
    r.userid = userid;
    r.end_us = end;
    r.score = score;
    r.head = "the header of " + id + "\n\"quoted\" \\ ";
    return r;
  };
  std::vector<store::RecordingRow> index = {row("g1", "Ann", 1, 0)};
  // The callback reads index by reference, so assigning to index later changes what this object is
  // given when it asks for the whole list.
  store::PgRecordings one(db1_, "one", [&] { return index; });
  // Another host's look, a page a moment later (no answer kept from before).
  const auto look = [&](const std::vector<std::string> &users, bool scored) {
    return store::PgRecordings(connect(), "two", {}).of_players(users, scored);
  };
  // Host one's file g1 in a row an earlier id of it left: taken over at
  // the start; g0, removed by the retention meanwhile, goes.
  ASSERT_TRUE(pg_->psql(db_, "INSERT INTO recordings VALUES ('g1', 'gone', 'x', 1, 0, 'h'), "
                             "('g0', 'gone', 'x', 0, 0, 'h')"));
  ASSERT_TRUE(pg_->psql(db_, "INSERT INTO hosts (id, web) VALUES ('one', '127.0.0.1:9')"));
  one.removed({"g0"});
  one.flush();
  std::string left;
  ASSERT_TRUE(pg_->psql(db_, "SELECT string_agg(id || ' ' || host, ',') FROM recordings", &left));
  // Cuts the output at its line end; if there is none, the whole text is compared.
  EXPECT_EQ(left.substr(0, left.find_first_of("\r\n")), "g1 one");
  std::vector<store::RecordingRow> got = look({"ANN"}, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].host, "one");
  EXPECT_EQ(got[0].web, "127.0.0.1:9");
  EXPECT_EQ(got[0].head, index[0].head);
  // Then what changes, at each flush, in order.
  one.added(row("g2", "ann", 2, 500));
  // g3 is added and removed within one flush. Applied in order this leaves no row; the other way
  // round g3 would stay.
  one.added(row("g3", "bob", 3, 0));
  one.removed({"g3"});
  one.flush();
  got = look({"ann", "bob"}, false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "g2") << "the newest first";
  // With scored set, g1 with its score of 0 drops out and g2 with 500 stays.
  got = look({"ann"}, true);
  ASSERT_EQ(got.size(), 1u) << "only the games that entered the table";
  EXPECT_EQ(got[0].id, "g2");
  EXPECT_FALSE(store::PgRecordings(db1_, "one", {}).find("g2")) << "a host's own are not far";
  std::optional<store::RecordingRow> far = store::PgRecordings(connect(), "two", {}).find("g2");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->host, "one");
  // A player with more games than an answer gives: the newest.
  ASSERT_TRUE(pg_->psql(db_, "INSERT INTO recordings SELECT 'm' || i, 'three', '6d', i, 0, 'h' "
                             "FROM generate_series(1, " +
                                 std::to_string(store::PgRecordings::kMostRows + 1) + ") i"));
  got = look({"M"}, false);
  // One row more than the limit was inserted, with end times counting up from 1. So m1, the
  // oldest, is the one left out, and the first answer has the highest number.
  ASSERT_EQ(got.size(), static_cast<size_t>(store::PgRecordings::kMostRows));
  EXPECT_EQ(got[0].id, "m" + std::to_string(store::PgRecordings::kMostRows + 1));
  // Past the queue's bound the changes give way to the index as a whole.
  index = {row("g9", "cy", 9, 0)};
  // The loop runs up to and including kMaxQueued, which makes one change more than the bound.
  for (size_t i = 0; i <= store::PgRecordings::kMaxQueued; ++i)
    one.added(row("q" + std::to_string(i), "cy", 10, 0));
  one.flush();
  std::string rows;
  ASSERT_TRUE(pg_->psql(db_, "SELECT string_agg(id, ',') FROM recordings WHERE host = 'one'", &rows));
  // Neither the queued q rows nor the earlier g1 and g2 remain, since the index now names g9
  // alone. The m rows belong to host three and are kept out by the WHERE.
  EXPECT_EQ(rows.substr(0, rows.find_first_of("\r\n")), "g9");
}

// Last: it stops and starts the suite's server.
TEST_F(StoreE2E, ZAStoreThatStopsFailsCallsAtOnceAndIsReconnected) {
  store::PgAccounts accounts(db1_);
  ASSERT_TRUE(pg_->stop());
  // The clock starts after stop() has returned, so the server's own shutdown time doesn't count.
  const auto before = std::chrono::steady_clock::now();
  accounts::StoreResult res;
  // find() returns nothing both for an unknown account and for a store that can't be asked; only
  // the code in res tells them apart.
  EXPECT_FALSE(accounts.find("anyone", &res));
  EXPECT_EQ(res.code, accounts::StoreResult::Code::kFailed);
  EXPECT_FALSE(accounts.find("anyone", &res));
  EXPECT_EQ(res.code, accounts::StoreResult::Code::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "no call waits for the store";
  ASSERT_TRUE(pg_->start());
  // The test opens no new connection: the same db1_ has to come up again by itself.
  EXPECT_TRUE(soon([&] { return db1_->up(); }));
  accounts.find("anyone", &res);
  // kNotFound, where kFailed stood before, shows that the question reached the database again.
  EXPECT_EQ(res.code, accounts::StoreResult::Code::kNotFound);
}

}  // namespace
}  // namespace pilo::e2e
