// pg_server.cc -- initdb, pg_ctl and createdb in a folder of the test's.
#include "platform/testhost/pg_server.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace pilo::test {

namespace {

// The newest of Debian's server versions installed.
std::string server_bin() {
  std::string best;
  // With an error code, a missing folder does not throw; the loop runs zero times and the empty
  // result tells the constructor that no server is installed.
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = e.path() / "bin";
    if (fs::exists(bin / "pg_ctl") && (best.empty() || e.path().string() > best)) best = bin.string();
  }
  return best;
}

}  // namespace

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, which asks the kernel for a free port, and getsockname() then reads its
  // number. The socket is closed before returning, so the port is not held; 0 comes back if a step
  // fails.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

PgServer::Folder::Folder() {
  char tmpl[] = "/tmp/pilo-pg-XXXXXX";
  if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

PgServer::Folder::~Folder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

PgServer::PgServer() {
  bin_ = server_bin();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server under /usr/lib/postgresql (apt-get install postgresql)";
    return;
  }
  if (::geteuid() == 0) {
    // PostgreSQL refuses to run as root, so the server commands run as postgres, who must own the
    // folder to write in it.
    passwd *pw = ::getpwnam("postgres");
    if (pw == nullptr) {
      why_ = "running as root and there is no user postgres to run the server as";
      return;
    }
    owner_ = "postgres";
    if (::chown(folder_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      why_ = "cannot give the test's folder to postgres";
      return;
    }
  }
  port_ = free_port();
  const std::string dir = folder_.path().string();
  // -U postgres fixes the superuser's name whatever the system user is, so createdb(), psql() and
  // url() can all use it; trust means no password is asked.
  if (!run(as_owner(bin_ + "/initdb -D " + dir + "/data -A trust -U postgres -E UTF8 > " + dir +
                    "/initdb.log 2>&1"))) {
    why_ = "initdb failed (" + dir + "/initdb.log)";
    return;
  }
  // The port was free when asked for; another program may take it before
  // the server does: then another port.
  for (int tries = 1; !start(); ++tries) {
    // That makes three starts in all: the first two failures each pick a new port, the third gives
    // up. initdb is not repeated, as the port is given only at start.
    if (tries == 3) {
      why_ = "the server did not start (" + dir + "/server.log)";
      return;
    }
    port_ = free_port();
  }
  if (!createdb("pilo")) why_ = "createdb failed";
}

PgServer::~PgServer() {
  // folder_ is destroyed after this body, so the server is told to stop before its data is
  // deleted.
  if (running_) stop();
}

std::string PgServer::as_owner(const std::string &command) const {
  if (owner_.empty()) return command;
  // The command sits in single quotes, so it must hold none itself. The inner sh does the
  // redirections, so log files are created by the owner.
  return "runuser -u " + owner_ + " -- sh -c '" + command + "'";
}

bool PgServer::run(const std::string &command, std::string *out) {
  FILE *p = ::popen(command.c_str(), "r");
  if (p == nullptr) return false;
  std::array<char, 4096> buf{};
  std::string text;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  // The output has been read to its end, even when the caller does not want it, so a full pipe
  // cannot block the command. Only a normal exit with code 0 counts as success.
  const int rc = ::pclose(p);
  if (out) *out = text;
  return rc == 0;
}

std::string PgServer::url(const std::string &db) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

bool PgServer::createdb(const std::string &db) {
  return run(bin_ + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres " + db +
             " 2>&1");
}

bool PgServer::psql(const std::string &db, const std::string &sql, std::string *out) {
  std::string quoted;
  // A quote inside the SQL becomes '\'' in the shell command: close the quoted text, add an
  // escaped quote, open it again.
  for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return run("psql -X -q -A -t -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres -d " + db +
                 " -c '" + quoted + "' 2>&1",
             out);
}

bool PgServer::start() {
  const std::string dir = folder_.path().string();
  // -w waits until the server is ready, so createdb() can connect as soon as this returns true.
  running_ = run(as_owner(bin_ + "/pg_ctl -D " + dir + "/data -l " + dir +
                          "/server.log -w -o \"-p " + std::to_string(port_) + " -k " + dir +
                          " -c listen_addresses=127.0.0.1 -c fsync=off\" start > /dev/null 2>&1"));
  return running_;
}

bool PgServer::stop() {
  const std::string dir = folder_.path().string();
  const bool ok = run(as_owner(bin_ + "/pg_ctl -D " + dir + "/data -m fast -w stop > /dev/null 2>&1"));
  if (ok) running_ = false;
  return ok;
}

}  // namespace pilo::test
