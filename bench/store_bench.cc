// store_bench.cc -- how many logins and score entries a second the shared
// store takes, with the store on this machine.
//
//   store_bench [--hosts N] [--seconds S] [--accounts A] [--store URL]
//
// It starts a private PostgreSQL server (platform/testhost/pg_server.h)
// unless --store names one, lays the store out and makes A accounts.
// Then each of N threads plays a host with connections of its own, as
// each pilohost has: first, for S seconds, logins -- the store's part of
// one (the account read, the user-id claimed for this host, and released
// when the call ends; the password check is the host's, not the
// store's); then, for S seconds, score entries -- the game's table read
// and held against every other host, and written back, as a game over
// does.  Reported: each kind a second, in all and per host.  The entries
// of every host wait on one another (the table's lock), so they show how
// far one table goes; the logins do not.
//
// Exits 0 after a run, 1 on a usage error or a store that cannot be set
// up, 77 when no PostgreSQL server can be started (a smoke run is a test).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/pg_accounts.h"
#include "platform/store/pg_connection.h"
#include "platform/store/pg_data_file.h"
#include "platform/store/pg_schema.h"
#include "platform/store/presence.h"
#include "platform/testhost/pg_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using pilo::store::PgConnection;

constexpr unsigned kRecLen = 504;          // the game's table record
constexpr const char *kTable = "BENCH.DAT";

struct Options {
  int hosts = 4;
  double seconds = 5;
  int accounts = 1000;
  std::string store;
};

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    if (a == "--hosts") o->hosts = std::atoi(v);
    else if (a == "--seconds") o->seconds = std::atof(v);
    else if (a == "--accounts") o->accounts = std::atoi(v);
    else if (a == "--store") o->store = v;
    else return false;
  }
  return o->hosts >= 1 && o->hosts <= 64 && o->seconds > 0 && o->accounts >= 1;
}

std::shared_ptr<PgConnection> connect(const std::string &url) {
  std::string why;
  std::shared_ptr<PgConnection> db = PgConnection::open(url, &why);
  if (!db) std::fprintf(stderr, "store_bench: %s\n", why.c_str());
  return db;
}

// Runs body(host, &count) on every host's thread until the time is up;
// the counts, host by host.
template <class Body>
std::vector<long> run_hosts(const Options &o, Body body) {
  std::vector<long> counts(static_cast<size_t>(o.hosts), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int h = 0; h < o.hosts; ++h)
    threads.emplace_back([&, h] { body(h, stop, &counts[static_cast<size_t>(h)]); });
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto &t : threads) t.join();
  return counts;
}

void report(const char *what, const std::vector<long> &counts, double seconds) {
  long all = 0;
  for (long n : counts) all += n;
  std::printf("%s: %.0f a second over %zu hosts (%.0f per host)\n", what, all / seconds, counts.size(),
              all / seconds / static_cast<double>(counts.size()));
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: store_bench [--hosts N] [--seconds S] [--accounts A] [--store URL]\n");
    return 1;
  }
  std::unique_ptr<pilo::test::PgServer> pg;
  if (o.store.empty()) {
    pg = std::make_unique<pilo::test::PgServer>();
    if (!pg->available()) {
      std::fprintf(stderr, "store_bench: no store: %s\n", pg->why().c_str());
      return 77;
    }
    o.store = pg->url();
  }
  auto db = connect(o.store);
  std::string why;
  if (!db || !pilo::store::lay_out_store(*db, &why)) {
    std::fprintf(stderr, "store_bench: the store cannot be laid out: %s\n", why.c_str());
    return 1;
  }
  {
    pilo::store::PgAccounts accounts(db);
    for (int i = 0; i < o.accounts; ++i) {
      pilo::accounts::StoredAccount a;
      a.userid = "sb" + std::to_string(i);
      a.pwhash = "$argon2id$v=19$m=8192,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA";
      (void)accounts.add(a);  // a store of an earlier run has them already
    }
  }
  std::printf("store: %s; %d hosts, %d accounts, %.1f s a kind\n", pg ? "a private PostgreSQL server" : "--store",
              o.hosts, o.accounts, o.seconds);

  // Logins: every host its own connections and its own presence.
  const auto logins = run_hosts(o, [&](int h, std::atomic<bool> &stop, long *count) {
    auto own = connect(o.store), beats = connect(o.store);
    if (!own || !beats) return;
    pilo::store::PgAccounts accounts(own);
    pilo::store::Presence presence(beats, "bench" + std::to_string(h), "");
    std::string error;
    if (!presence.start({[] { return std::vector<pilo::store::OnlineCaller>{}; },
                         [](const std::string &) { return false; }, [] {}},
                        &error)) {
      std::fprintf(stderr, "store_bench: host %d: %s\n", h, error.c_str());
      return;
    }
    for (long i = h; !stop; i += o.hosts) {
      const std::string user = "sb" + std::to_string(i % o.accounts);
      if (!accounts.find(user)) continue;
      if (presence.claim(user) != pilo::store::Presence::Claim::kClaimed) continue;
      presence.release(user);
      ++*count;
    }
    presence.stop();
  });
  report("logins (account read, user-id claimed and released)", logins, o.seconds);

  // Score entries: the one table, held and written by every host in turn.
  const auto entries = run_hosts(o, [&](int h, std::atomic<bool> &stop, long *count) {
    auto own = connect(o.store);
    if (!own) return;
    std::string error;
    auto file = pilo::store::PgDataFile::open(own, kTable, kRecLen, &error);
    if (!file) {
      std::fprintf(stderr, "store_bench: host %d: %s\n", h, error.c_str());
      return;
    }
    char rec[kRecLen] = "key";
    if (file->find("key", rec, false) != pilo::DataStatus::kDone) (void)file->insert(rec);
    while (!stop) {
      if (file->find("key", rec, true) != pilo::DataStatus::kDone) {
        file->let_go();
        continue;
      }
      std::memcpy(rec + 4, count, sizeof *count);  // a new score in the table
      if (file->update(rec) == pilo::DataStatus::kDone) ++*count;
    }
  });
  report("score entries (the table read, held and written)", entries, o.seconds);
  return 0;
}
