// pg_accounts.cc -- the accounts table on PostgreSQL.
#include "platform/store/pg_accounts.h"

#include <cctype>
#include <ctime>

namespace pilo::store {

using accounts::KnownLogon;
using accounts::PublicKey;
using accounts::StoredAccount;
using accounts::StoreResult;
using Code = accounts::StoreResult::Code;

namespace {

// Turns account operations into parameterised SQL on a shared PgConnection and hands the outcome
// back as a StoreResult value. Account rows are found by ukey, the lower-cased form from
// userid_key_of, so a caller's spelling of a user-id does not matter. Changes made of one
// statement rely on PostgreSQL committing it by itself, while remove and note_logons group theirs
// in a Txn so that all of it lands or none. Reads of rows come back empty on failure, and the
// optional res is what tells an error from an absence.
constexpr const char *kColumns =
    "userid, pwhash, keys, master, color, xltmod, charset, created, term, peer";
constexpr const char *kUniqueTaken = "23505";  // SQLSTATE of a unique key already there

StoreResult failed(const char *what, const PgResult &r) {
  return {Code::kFailed, std::string(what) + " failed: " + r.error()};
}

// The indexes follow the order of kColumns, from 0 for userid to 9 for peer, so a change to that
// list needs the same change here and in the parameters of add. A NULL column reads as empty text,
// and so as false or 0.
StoredAccount row_of(const PgResult &r, int i) {
  StoredAccount a;
  a.userid = r.text(i, 0);
  a.pwhash = r.text(i, 1);
  a.keys = accounts::split_keys(r.text(i, 2));
  a.master = r.text(i, 3) == "t";
  a.color = r.text(i, 4) == "t";
  a.xltmod = static_cast<int>(r.integer(i, 5));
  a.charset = r.text(i, 6);
  a.created = r.integer(i, 7);
  a.term = r.text(i, 8);
  a.peer = r.text(i, 9);
  return a;
}

const char *boolean(bool b) { return b ? "t" : "f"; }

}  // namespace

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 can become. Bob and BOB both give bob.
std::string userid_key_of(std::string_view userid) {
  std::string k(userid);
  for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

StoreResult PgAccounts::add(const StoredAccount &acc) {
  std::string why = acc.peer.empty() ? accounts::userid_problem(acc.userid)
                                     : accounts::peer_userid_problem(acc.userid);
  if (!why.empty()) return {Code::kInvalid, why};
  // A created of 0 means unset and takes the present time; a time already given is kept.
  const int64_t created = acc.created ? acc.created : static_cast<int64_t>(std::time(nullptr));
  // $1 is ukey, and $2 to $11 are the ten columns of kColumns in order. No look-up comes first: a
  // unique key in the store decides, so a clash shows up as the SQLSTATE tested below.
  PgResult r = db_->exec(std::string("INSERT INTO accounts (ukey, ") + kColumns +
                             ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                         {userid_key_of(acc.userid), acc.userid, acc.pwhash,
                          accounts::join_keys(acc.keys), boolean(acc.master), boolean(acc.color),
                          std::to_string(acc.xltmod), acc.charset, std::to_string(created),
                          acc.term, acc.peer});
  // Tested before ok(), since a taken key is also a failure and would otherwise come back as
  // kFailed.
  if (r.sqlstate() == kUniqueTaken) return {Code::kExists, "the user-id " + acc.userid + " is taken"};
  if (!r.ok()) return failed("insert", r);
  return {};
}

std::optional<StoredAccount> PgAccounts::find(std::string_view userid, StoreResult *res) {
  PgResult r = db_->exec(std::string("SELECT ") + kColumns + " FROM accounts WHERE ukey = $1",
                         {userid_key_of(userid)});
  StoreResult out;
  std::optional<StoredAccount> acc;
  if (!r.ok())
    out = failed("look-up", r);
  else if (r.rows() == 0)
    out = {Code::kNotFound, "no such user-id"};
  else
    acc = row_of(r, 0);
  if (res) *res = out;
  return acc;
}

std::vector<StoredAccount> PgAccounts::list(StoreResult *res) {
  PgResult r = db_->exec(std::string("SELECT ") + kColumns + " FROM accounts ORDER BY ukey");
  std::vector<StoredAccount> out;
  for (int i = 0; r.ok() && i < r.rows(); ++i) out.push_back(row_of(r, i));
  if (res) *res = r.ok() ? StoreResult{} : failed("list", r);
  return out;
}

StoreResult PgAccounts::remove(std::string_view userid) {
  // The keys go with the account (ON DELETE CASCADE); where it logged
  // on from in the same transaction.
  const std::string key = userid_key_of(userid);
  PgConnection::Txn txn(*db_);
  PgResult r = txn.begun();
  if (r.ok()) r = db_->exec("DELETE FROM known_logons WHERE ukey = $1", {key});
  long gone = 0;
  if (r.ok()) {
    r = db_->exec("DELETE FROM accounts WHERE ukey = $1", {key});
    gone = r.changed();
  }
  // Returning without commit lets the Txn roll back, so logon rows deleted above for a user-id
  // with no account are restored. gone counts only while r is ok, as a failed statement leaves it
  // 0 too.
  if (r.ok() && gone == 0) return {Code::kNotFound, "no user-id " + std::string(userid)};
  if (r.ok()) r = txn.commit();
  if (!r.ok()) return failed("delete", r);
  return {};
}

StoreResult PgAccounts::add_public_key(std::string_view userid, const PublicKey &key) {
  StoreResult found;
  if (!find(userid, &found)) return found;
  StoreResult listed;
  if (public_keys(userid, &listed).size() >= accounts::kMaxPublicKeys)
    return {Code::kInvalid,
            "an account holds at most " + std::to_string(accounts::kMaxPublicKeys) + " keys"};
  // After a failed listing the vector is empty and passes the limit test above, so this check is
  // what stops the insert.
  if (!listed.ok()) return listed;
  PgResult r = db_->exec(
      "INSERT INTO public_keys (ukey, type, base64, comment, added) VALUES ($1, $2, $3, $4, $5)",
      {userid_key_of(userid), key.type, key.base64, key.comment,
       std::to_string(static_cast<int64_t>(std::time(nullptr)))});
  if (r.sqlstate() == kUniqueTaken) return {Code::kExists, "the account holds that key"};
  if (!r.ok()) return failed("insert", r);
  return {};
}

std::vector<PublicKey> PgAccounts::public_keys(std::string_view userid, StoreResult *res) {
  PgResult r = db_->exec("SELECT type, base64, comment FROM public_keys WHERE ukey = $1 ORDER BY id",
                         {userid_key_of(userid)});
  std::vector<PublicKey> out;
  for (int i = 0; r.ok() && i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
  if (res) *res = r.ok() ? StoreResult{} : failed("list", r);
  return out;
}

// Matches on type and base64 alone; the comment in key plays no part.
StoreResult PgAccounts::remove_public_key(std::string_view userid, const PublicKey &key) {
  PgResult r = db_->exec("DELETE FROM public_keys WHERE ukey = $1 AND type = $2 AND base64 = $3",
                         {userid_key_of(userid), key.type, key.base64});
  if (!r.ok()) return failed("delete", r);
  if (r.changed() == 0) return {Code::kNotFound, "no such key"};
  return {};
}

StoreResult PgAccounts::set_terminal(std::string_view userid, std::string_view term,
                                     std::string_view charset) {
  PgResult r = db_->exec("UPDATE accounts SET term = $2, charset = $3 WHERE ukey = $1",
                         {userid_key_of(userid), term, charset});
  if (!r.ok()) return failed("update", r);
  // PostgreSQL counts the rows matched, even where the new values equal the old, so 0 means the
  // account is absent and not that nothing differed.
  if (r.changed() == 0) return {Code::kNotFound, "no user-id " + std::string(userid)};
  return {};
}

StoreResult PgAccounts::set_pwhash(std::string_view userid, std::string_view pwhash) {
  PgResult r = db_->exec("UPDATE accounts SET pwhash = $2 WHERE ukey = $1",
                         {userid_key_of(userid), pwhash});
  if (!r.ok()) return failed("update", r);
  if (r.changed() == 0) return {Code::kNotFound, "no user-id " + std::string(userid)};
  return {};
}

int PgAccounts::count_masters() {
  PgResult r = db_->exec("SELECT count(*) FROM accounts WHERE master");
  // -1 sets a failed query apart from a store without masters, which gives 0.
  return r.ok() ? static_cast<int>(r.integer(0, 0)) : -1;
}

// The first failure ends the loop, because PostgreSQL refuses further statements in a failed
// transaction. Within an account the rows with the latest last survive: with per_account 2 and
// times 30, 20 and 10, the row at 10 goes.
StoreResult PgAccounts::note_logons(const std::vector<KnownLogon> &logons, size_t per_account,
                                    size_t most) {
  if (logons.empty()) return {};
  PgConnection::Txn txn(*db_);
  PgResult r = txn.begun();
  for (const KnownLogon &k : logons) {
    if (!r.ok()) break;
    const std::string key = userid_key_of(k.userid);
    // A repeat from the same address can only move last forward: a stored 200 stays when 150
    // arrives late, and 250 replaces it. The userid column keeps the spelling of the first insert.
    r = db_->exec(
        "INSERT INTO known_logons (address, ukey, userid, last) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (address, ukey) DO UPDATE SET last = greatest(known_logons.last, $4)",
        {k.address, key, k.userid, std::to_string(k.last)});
    // Past per_account addresses an account, those seen longest ago go.
    if (r.ok())
      r = db_->exec(
          "DELETE FROM known_logons WHERE ukey = $1 AND address NOT IN "
          "(SELECT address FROM known_logons WHERE ukey = $1 ORDER BY last DESC LIMIT $2)",
          {key, std::to_string(per_account)});
  }
  // And past most in all, the oldest.
  if (r.ok())
    r = db_->exec(
        "DELETE FROM known_logons WHERE last < (SELECT last FROM known_logons "
        "ORDER BY last DESC OFFSET $1 LIMIT 1)",
        {std::to_string(most)});
  if (r.ok()) r = txn.commit();
  if (!r.ok()) return failed("note logons", r);
  return {};
}

std::vector<KnownLogon> PgAccounts::known_logons(int64_t since, StoreResult *res) {
  PgResult r = db_->exec(
      "SELECT address, userid, last FROM known_logons WHERE last >= $1 ORDER BY last DESC",
      {std::to_string(since)});
  std::vector<KnownLogon> out;
  for (int i = 0; r.ok() && i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.integer(i, 2)});
  if (res) *res = r.ok() ? StoreResult{} : failed("read known logons", r);
  return out;
}

}  // namespace pilo::store
