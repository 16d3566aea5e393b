// pg_failures.cc -- failed logins counted in the store.
#include "platform/store/pg_failures.h"

namespace pilo::store {

// The rows' time comes from the column's default. The result is not looked at, so a failed insert
// leaves this login uncounted here.
void PgFailures::note(const std::string &address, const std::string &userid) {
  db_->exec("INSERT INTO login_failures (kind, key) VALUES ('a', $1), ('u', $2)", {address, userid});
}

// Both outputs are written only when it returns true.
bool PgFailures::count(const std::string &address, const std::string &userid,
                       std::chrono::seconds window, int *by_address, int *by_userid) {
  if (!db_->up()) return false;
  // Three failures of one user-id from this address and two more from elsewhere give 3 by address
  // and 5 by user-id.
  PgResult r = db_->exec(
      "SELECT count(*) FILTER (WHERE kind = 'a' AND key = $1),"
      " count(*) FILTER (WHERE kind = 'u' AND key = $2) FROM login_failures"
      " WHERE ((kind = 'a' AND key = $1) OR (kind = 'u' AND key = $2))"
      " AND at > now() - make_interval(secs => $3)",
      {address, userid, std::to_string(window.count())});
  if (!r.ok()) return false;
  *by_address = static_cast<int>(r.integer(0, 0));
  *by_userid = static_cast<int>(r.integer(0, 1));
  return true;
}

void PgFailures::forget(const std::string &userid) {
  if (!db_->up()) return;
  db_->exec("DELETE FROM login_failures WHERE kind = 'u' AND key = $1", {userid});
}

void PgFailures::prune() {
  // DELETE has no LIMIT, so a subselect picks the rows by ctid.
  db_->exec(
      "DELETE FROM login_failures WHERE ctid IN (SELECT ctid FROM login_failures"
      " WHERE at < now() - make_interval(secs => $1) LIMIT 5000)",
      {std::to_string(keep_.count())});
}

}  // namespace pilo::store
