// pg_schema.cc -- the store's tables, made where missing.
#include "platform/store/pg_schema.h"

namespace pilo::store {

namespace {

// The advisory lock every host takes while it lays the store out.
constexpr const char *kLayoutLock = "SELECT pg_advisory_xact_lock(5064761)";

// Sent whole by lay_out_store on each run. IF NOT EXISTS goes by the name alone, so a column
// changed here does not reach a store that already has the table. A table named in REFERENCES has
// to come first: accounts before public_keys, hosts before presence, data_files before
// data_records. The CHECK with the primary key keeps pilo_layout to a single row, which the insert
// and the read by id 1 rely on.
const char *const kTables =
    "CREATE TABLE IF NOT EXISTS pilo_layout ("
    " id integer PRIMARY KEY CHECK (id = 1),"
    " version integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accounts ("
    " ukey text PRIMARY KEY,"
    " userid text NOT NULL,"
    " pwhash text NOT NULL,"
    " keys text NOT NULL DEFAULT '',"
    " master boolean NOT NULL DEFAULT false,"
    " color boolean NOT NULL DEFAULT true,"
    " xltmod integer NOT NULL DEFAULT 0,"
    " charset text NOT NULL DEFAULT 'auto',"
    " created bigint NOT NULL DEFAULT 0,"
    " term text NOT NULL DEFAULT '',"
    " peer text NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS public_keys ("
    " id bigserial PRIMARY KEY,"
    " ukey text NOT NULL REFERENCES accounts ON DELETE CASCADE,"
    " type text NOT NULL,"
    " base64 text NOT NULL,"
    " comment text NOT NULL DEFAULT '',"
    " added bigint NOT NULL DEFAULT 0,"
    " UNIQUE (ukey, type, base64));"
    "CREATE TABLE IF NOT EXISTS known_logons ("
    " address text NOT NULL,"
    " ukey text NOT NULL,"
    " userid text NOT NULL,"
    " last bigint NOT NULL,"
    " PRIMARY KEY (address, ukey));"
    "CREATE INDEX IF NOT EXISTS known_logons_last ON known_logons (last);"
    "CREATE TABLE IF NOT EXISTS login_failures ("
    " kind char(1) NOT NULL,"
    " key text NOT NULL,"
    " at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS login_failures_key ON login_failures (kind, key, at);"
    "CREATE INDEX IF NOT EXISTS login_failures_at ON login_failures (at);"
    "CREATE TABLE IF NOT EXISTS hosts ("
    " id text PRIMARY KEY,"
    " beat timestamptz NOT NULL DEFAULT now(),"
    " web text NOT NULL DEFAULT '',"
    " online text NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS presence ("
    " ukey text PRIMARY KEY,"
    " userid text NOT NULL,"
    " host text NOT NULL REFERENCES hosts ON DELETE CASCADE,"
    " since timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS presence_host ON presence (host);"
    "CREATE TABLE IF NOT EXISTS data_files ("
    " name text PRIMARY KEY,"
    " reclen integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS data_records ("
    " name text NOT NULL REFERENCES data_files ON DELETE CASCADE,"
    " key bytea NOT NULL,"
    " rec bytea NOT NULL,"
    " PRIMARY KEY (name, key));"
    "CREATE TABLE IF NOT EXISTS store_secrets ("
    " name text PRIMARY KEY,"
    " value text NOT NULL);"
    "CREATE TABLE IF NOT EXISTS recordings ("
    " id text PRIMARY KEY,"
    " host text NOT NULL,"
    " ukey text NOT NULL,"
    " end_us bigint NOT NULL,"
    " score integer NOT NULL,"
    " head text NOT NULL);"
    "CREATE INDEX IF NOT EXISTS recordings_player ON recordings (ukey, end_us);"
    "CREATE INDEX IF NOT EXISTS recordings_host ON recordings (host);";

}  // namespace

// Each step runs only if the one before succeeded, so r ends up holding the first failure, and its
// text goes into *error. Until the commit nothing made here is visible to other hosts, and a
// failure part way leaves no half-made layout.
bool lay_out_store(PgConnection &db, std::string *error) {
  PgConnection::Txn txn(db);
  PgResult r = txn.begun();
  // Comes before any table is made, since two sessions running CREATE TABLE IF NOT EXISTS at once
  // can still collide. The lock belongs to the transaction, so its end releases it and no unlock
  // is needed.
  if (r.ok()) r = db.exec(kLayoutLock);
  if (r.ok()) r = db.exec_script(kTables);
  // An existing row wins here, so the version read back below is the one the store was first laid
  // out with, not this host's.
  if (r.ok())
    r = db.exec("INSERT INTO pilo_layout (id, version) VALUES (1, $1) ON CONFLICT (id) DO NOTHING",
                {std::to_string(kStoreLayout)});
  // The key the hosts of the store show each other when one relays a
  // watcher to another: made once, by the first host, from the server's
  // strong random numbers (two version-4 UUIDs, 244 random bits).
  if (r.ok())
    r = db.exec("INSERT INTO store_secrets (name, value) VALUES ('relay', "
                "replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '')) "
                "ON CONFLICT (name) DO NOTHING");
  if (r.ok()) r = db.exec("SELECT version FROM pilo_layout WHERE id = 1");
  // Any difference is refused, a lower version as well as a higher one; returning before the
  // commit drops what the script added.
  if (r.ok() && r.integer(0, 0) != kStoreLayout) {
    *error = "a store of layout " + r.text(0, 0) + ", this host reads " +
             std::to_string(kStoreLayout);
    return false;
  }
  if (r.ok()) r = txn.commit();
  if (!r.ok()) {
    *error = "cannot lay out the store: " + r.error();
    return false;
  }
  return true;
}

std::string relay_key(PgConnection &db) {
  PgResult r = db.exec("SELECT value FROM store_secrets WHERE name = 'relay'");
  // An empty string stands for both a failed read and a missing row.
  return r.ok() && r.rows() == 1 ? r.text(0, 0) : std::string();
}

int store_is_empty(PgConnection &db) {
  // Both counts come from one statement, so they describe the same moment: 0 accounts and 3
  // records add up to 3, and the answer is 0, not empty.
  PgResult r = db.exec(
      "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM data_records)");
  if (!r.ok()) return -1;
  return r.integer(0, 0) == 0 ? 1 : 0;
}

}  // namespace pilo::store
