// pg_server.h -- a private PostgreSQL server, started for one test or
// benchmark.
//
// PgServer runs Debian's server binaries (/usr/lib/postgresql/N/bin) in a
// temporary folder on a free loopback port: initdb (superuser postgres,
// trust on loopback), pg_ctl start, createdb.  initdb and the server
// refuse root, so as root they run as the user postgres (runuser), in a
// folder that user owns.  When that cannot be -- no server binaries, root
// without a postgres user -- available() is false and why() says so, for
// the test's GTEST_SKIP.  stop() and start() stop and start the same
// server on the same port (a store restarting under running hosts).  The
// destructor stops it and removes the folder.
#ifndef PILO_PLATFORM_TESTHOST_PG_SERVER_H
#define PILO_PLATFORM_TESTHOST_PG_SERVER_H

#include <filesystem>
#include <string>

namespace pilo::test {

// A TCP port on 127.0.0.1 that was free when asked (0 when none was): for
// a server of the test's own that takes no port 0, which another program
// may still take first.
int free_port();

class PgServer {
 public:
  PgServer();
  ~PgServer();
  PgServer(const PgServer &) = delete;
  PgServer &operator=(const PgServer &) = delete;

  bool available() const { return running_ && why_.empty(); }
  const std::string &why() const { return why_; }
  int port() const { return port_; }
  // postgresql://postgres@127.0.0.1:PORT/DB; createdb(db) makes another.
  std::string url(const std::string &db = "pilo") const;
  bool createdb(const std::string &db);
  // Runs SQL in the database with psql; its output (unaligned, tuples
  // only) in *out.
  bool psql(const std::string &db, const std::string &sql, std::string *out = nullptr);

  bool stop();
  bool start();

 private:
  bool run(const std::string &command, std::string *out = nullptr);
  std::string as_owner(const std::string &command) const;

  struct Folder {
    Folder();
    ~Folder();
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path path_;
  } folder_;  // removed with everything in it at the end
  std::string bin_;
  std::string owner_;  // "postgres" when run as root, else ""
  int port_ = 0;
  bool running_ = false;
  std::string why_;
};

}  // namespace pilo::test

#endif  // PILO_PLATFORM_TESTHOST_PG_SERVER_H
