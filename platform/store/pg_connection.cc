// pg_connection.cc -- libpq behind a mutex, reconnected by a thread.
#include "platform/store/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>

namespace pilo::store {

namespace {

// Runs statements over one libpq connection and copies each answer into a PgResult, so no libpq
// object reaches the callers. mu_ guards conn_, which is null while the link is down, and txn_mu_
// is taken before mu_ wherever both are needed. When a call or the idle check finds the link lost,
// broken() drops it and wakes keep_up(), which connects again and raises link_. open() makes the
// first connection before it starts that thread.
constexpr const char *kDown = "the store is unreachable";

// Session settings of every connection: no statement runs, and no
// transaction stays open idle, for long; a dead link is noticed within
// seconds.
const char *const kKeywords[] = {"dbname",        "connect_timeout",     "keepalives",
                                 "keepalives_idle", "keepalives_interval", "keepalives_count",
                                 "tcp_user_timeout", "options",            "application_name",
                                 nullptr};

// text() returns a reference, so its empty answer needs an object that outlives the call.
const std::string kEmpty;

}  // namespace

PgResult PgResult::failed(std::string why, std::string state) {
  PgResult r;
  r.ok_ = false;
  r.error_ = std::move(why);
  r.state_ = std::move(state);
  return r;
}

// NULL and an index out of range both give the empty string, and null() is true for both. The
// reference points into this PgResult and must not be used after it is gone.
const std::string &PgResult::text(int r, int c) const {
  if (r < 0 || r >= rows() || c < 0 || c >= static_cast<int>(cells_[r].size()) || !cells_[r][c])
    return kEmpty;
  return *cells_[r][c];
}

bool PgResult::null(int r, int c) const {
  return r < 0 || r >= rows() || c < 0 || c >= static_cast<int>(cells_[r].size()) || !cells_[r][c];
}

long long PgResult::integer(int r, int c) const { return std::strtoll(text(r, c).c_str(), nullptr, 10); }

std::string PgResult::bytes(int r, int c) const {
  const std::string &t = text(r, c);
  size_t n = 0;
  unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(t.c_str()), &n);
  if (raw == nullptr) return {};
  std::string out(reinterpret_cast<const char *>(raw), n);
  PQfreemem(raw);
  return out;
}

PgConnection::PgConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {}

pg_conn *PgConnection::connect(const std::string &conninfo, std::string *error) {
  const char *values[] = {conninfo.c_str(),
                          "3",
                          "1",
                          "5",
                          "2",
                          "2",
                          "5000",
                          "-c statement_timeout=5000 -c idle_in_transaction_session_timeout=10000",
                          "pilohost",
                          nullptr};
  // values pairs with kKeywords by position, so an entry added to one needs its partner in the
  // other. The final 1 lets dbname hold a whole URL or key=value string; as it comes first, the
  // settings after it win over the same ones in conninfo.
  PGconn *c = PQconnectdbParams(kKeywords, values, 1);
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    if (error) {
      std::string m = c ? PQerrorMessage(c) : "out of memory";
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      *error = m;
    }
    if (c) PQfinish(c);
    return nullptr;
  }
  // Notices (an IF NOT EXISTS that found the table) are not for the console.
  PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
  return c;
}

std::unique_ptr<PgConnection> PgConnection::open(const std::string &conninfo, std::string *error) {
  std::unique_ptr<PgConnection> pc(new PgConnection(conninfo));
  pc->conn_ = connect(conninfo, error);
  if (pc->conn_ == nullptr) return nullptr;
  pc->up_ = true;
  // The raw pointer stays valid because the destructor joins the thread before the members go.
  pc->thread_ = std::thread([p = pc.get()] { p->keep_up(); });
  return pc;
}

PgConnection::~PgConnection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, so keep_up() cannot test ending_, miss the notify and then go to sleep.
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (conn_) PQfinish(conn_);
}

void PgConnection::broken() {
  // Testing up_ limits the report to one for each loss. The message is read first because PQfinish
  // frees it.
  if (on_link_ && up_) {
    std::string m = conn_ ? PQerrorMessage(conn_) : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    on_link_(m.empty() ? std::string(kDown) : m);
  }
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  up_ = false;
  wake_.notify_all();
}

bool PgConnection::closed_by_store() {
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (p.fd < 0) return true;
  // A zero timeout makes this a look and not a wait. An error of poll counts as not closed, and
  // the link is looked at again after kRetry.
  if (::poll(&p, 1, 0) != 1) return false;
  // Something came while no statement runs: the store's farewell (its
  // shutdown ends every session) or the end of the stream.
  return PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK;
}

void PgConnection::keep_up() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!ending_) {
    // An idle link is looked at every kRetry: one the store has closed
    // is made again now, so the first call after a restart finds it up.
    wake_.wait_for(lock, kRetry, [this] { return ending_ || conn_ == nullptr; });
    if (ending_) break;
    if (conn_ != nullptr) {
      if (closed_by_store()) broken();
      continue;
    }
    // Connecting takes time: without the lock, so calls fail at once
    // meanwhile.
    lock.unlock();
    pg_conn *c = connect(conninfo_, nullptr);
    lock.lock();
    // ending_ may have been set while the lock was off; the new connection is then closed below
    // instead of kept. link_ goes up under mu_, so no statement can run on the new link under the
    // old number.
    if (c != nullptr && !ending_) {
      conn_ = c;
      ++link_;
      up_ = true;
      if (on_link_) on_link_("");
      continue;
    }
    if (c != nullptr) PQfinish(c);
    // With conn_ null the wait at the top of the loop returns at once, so the 500 ms between
    // failed attempts are spent here.
    wake_.wait_for(lock, kRetry, [this] { return ending_; });
  }
}

PgResult PgConnection::exec(std::string_view sql, const std::vector<PgParam> &params) {
  // Recursive, so the thread that holds a Txn gets through to run its own statements while other
  // threads wait here.
  std::lock_guard<std::recursive_mutex> txn(txn_mu_);
  std::lock_guard<std::mutex> lock(mu_);
  if (conn_ == nullptr) return PgResult::failed(kDown);
  std::vector<const char *> values;
  std::vector<int> lengths, formats;
  for (const PgParam &p : params) {
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.bytes ? 1 : 0);
  }
  const std::string text(sql);
  // Null types leave it to the store to infer each parameter's type, and the last 0 asks for
  // results as text, the form PgResult::bytes() decodes. The pointers in values refer into params,
  // which stays alive through the call.
  PGresult *res = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 0);
  PgResult out;
  const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    out.ok_ = true;
    out.changed_ = std::strtol(PQcmdTuples(res), nullptr, 10);
    const int n = PQntuples(res), cols = PQnfields(res);
    out.cells_.resize(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      out.cells_[r].resize(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c)
        if (!PQgetisnull(res, r, c))
          out.cells_[r][c] = std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c)));
    }
  } else {
    std::string m = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    out = PgResult::failed(m.empty() ? kDown : m, state ? state : "");
  }
  if (res) PQclear(res);
  // Comes last because broken() frees the connection whose message may have been read above. A
  // statement lost with the link is not sent again; the caller gets the failure.
  if (PQstatus(conn_) != CONNECTION_OK) broken();
  return out;
}

PgResult PgConnection::exec_script(std::string_view sql) {
  std::lock_guard<std::recursive_mutex> txn(txn_mu_);
  std::lock_guard<std::mutex> lock(mu_);
  if (conn_ == nullptr) return PgResult::failed(kDown);
  const std::string text(sql);
  // PostgreSQL runs the statements of one PQexec as a single transaction unless the script has its
  // own BEGIN or COMMIT.
  PGresult *res = PQexec(conn_, text.c_str());
  PgResult out;
  const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    out.ok_ = true;
  } else {
    std::string m = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    out = PgResult::failed(m.empty() ? kDown : m);
  }
  if (res) PQclear(res);
  if (PQstatus(conn_) != CONNECTION_OK) broken();
  return out;
}

void PgConnection::rollback() {
  std::lock_guard<std::recursive_mutex> txn(txn_mu_);
  std::lock_guard<std::mutex> lock(mu_);
  if (conn_ == nullptr) return;
  // With no transaction open there is nothing to undo, so a second rollback after a failed commit
  // does no harm. A transaction in its failed state is not idle and still gets the ROLLBACK it
  // needs.
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  PGresult *res = PQexec(conn_, "ROLLBACK");
  if (res) PQclear(res);
  if (PQstatus(conn_) != CONNECTION_OK) broken();
}

// The items a"b and c,d give {"a\"b","c,d"}, and no items give {}. Without the quotes the comma
// would split an item in two.
std::string pg_text_array(const std::vector<std::string> &items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace pilo::store
