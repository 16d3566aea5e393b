// login_check.cc -- the password check and failure count of every way in.
#include "platform/server/call/login_check.h"

#include <cctype>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "platform/accounts/password_hash.h"
#include "platform/server/ops/audit_log.h"

namespace pilo::server {

using accounts::StoredAccount;

// Checks password logins and slows down guessing. try_password is the whole path: login_wait may
// hold the try back, check_login compares on a worker, and a wrong answer passes through
// note_failed_login and a pause before done is called. One timer serves both waits, and strings
// shared by the closures carry the password until it is wiped. User-ids are folded here before
// they reach the LoginGuard, so BOB and bob share one failure count.
std::string userid_key(std::string_view id) {
  std::string k(id);
  for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

std::chrono::milliseconds login_wait(SessionHost &host, const std::string &address_key,
                                     std::string_view userid) {
  const std::string id = userid_key(userid);
  return host.login_guard().delay(address_key, id, Clock::now(), host.known_logon(address_key, id));
}

// Being known wins over recent failures: a known address that failed a moment ago still gets
// kHashPriorityKnown.
int check_priority(SessionHost &host, const std::string &address_key, std::string_view userid) {
  if (host.known_logon(address_key, userid_key(userid)) || host.known_address(address_key))
    return kHashPriorityKnown;
  return host.login_guard().failures(address_key, Clock::now()) > 0 ? kHashPrioritySuspect
                                                                    : kHashPriorityClean;
}

void check_login(SessionHost &host, const std::string &address_key, const std::string &userid,
                 bool userid_too_long, std::string password,
                 std::function<void(bool ok, const StoredAccount &acc)> done) {
  std::optional<StoredAccount> acc;
  if (!userid_too_long) {
    accounts::StoreResult res;
    acc = host.accounts().find(userid, &res);
    // find() gives nothing both for an unknown user-id and for a store failure. The failure is
    // audited, and both go on to the decoy check.
    if (!acc && res.code == accounts::StoreResult::Code::kFailed) host.audit("ACCOUNTS", res.message);
  }
  // An account only a trusted peer logs on has no password: it is checked
  // against the decoy, as an unknown user-id is, and never matches.
  if (acc && !acc->peer.empty()) acc.reset();
  auto hash = std::make_shared<std::string>(acc ? acc->pwhash : accounts::decoy_hash());
  // In the worker's test check_password stands before known, so the costly check runs for an
  // unknown user-id too; the other order would skip it and answer sooner. known then keeps a match
  // with the decoy from passing.
  bool known = acc.has_value();
  auto found = std::make_shared<StoredAccount>(acc.value_or(StoredAccount{}));
  auto ok = std::make_shared<bool>(false);
  auto rehash = std::make_shared<std::optional<std::string>>();
  auto pw = std::make_shared<std::string>(std::move(password));
  accounts::wipe(password);
  host.run_check(
      address_key, check_priority(host, address_key, userid),
      [hash, known, ok, rehash, pw] {
        *ok = accounts::check_password(*hash, *pw) && known;
        // A hash of an earlier cost is made anew while the password is at hand.
        if (*ok && accounts::needs_rehash(*hash)) *rehash = accounts::hash_password(*pw);
        accounts::wipe(*pw);
      },
      [&host, ok, found, rehash, done = std::move(done)] {
        if (*ok) {
          host.login_guard().succeeded(userid_key(found->userid));
          // A new hash that cannot be stored is audited and no more: the login still succeeds, and
          // found keeps the old hash.
          if (*rehash) {
            accounts::StoreResult res = host.accounts().set_pwhash(found->userid, **rehash);
            if (res.ok())
              found->pwhash = **rehash;
            else
              host.audit("ACCOUNTS", res.message);
          }
        }
        done(*ok, *found);
      });
}

void note_failed_login(SessionHost &host, const std::string &address_key,
                       const std::string &address, const std::string &userid, int tries) {
  host.audit("LOGIN FAILED", "user-id " + audit_field(userid) + " from " + audit_field(address) +
                                 ", try " + std::to_string(tries));
  // One failure can cross the limit of the address and of the user-id together, so both lines
  // below may be written.
  LoginGuard::Crossed crossed = host.login_guard().failed(address_key, userid_key(userid), Clock::now());
  const std::string limit = std::to_string(host.login_guard().limit()) + " failed logins in " +
                            std::to_string(host.settings().fail_window_min) +
                            " minutes; further tries wait before they are checked";
  if (crossed.address) host.audit("LOGINS SLOWED", "address " + audit_field(address_key) + ": " + limit);
  if (crossed.userid) host.audit("LOGINS SLOWED", "user-id " + audit_field(userid) + ": " + limit);
}

void try_password(SessionHost &host, boost::asio::any_io_executor loop,
                  const std::string &address_key, const std::string &address,
                  const std::string &userid, bool userid_too_long, std::string password,
                  int tries, std::function<void(bool ok, const StoredAccount &acc)> done) {
  // The closures hold the timer by shared pointer, as it has to outlive this function while a wait
  // is pending.
  auto timer = std::make_shared<boost::asio::steady_timer>(loop);
  auto pw = std::make_shared<std::string>(std::move(password));
  accounts::wipe(password);
  auto check = [&host, timer, pw, address_key, address, userid, userid_too_long, tries,
                done = std::move(done)]() mutable {
    check_login(host, address_key, userid, userid_too_long, std::move(*pw),
                [&host, timer, address_key, address, userid, tries,
                 done = std::move(done)](bool ok, const StoredAccount &acc) mutable {
                  if (ok) return done(true, acc);
                  // Not a wrong password: the accounts could not be read.
                  if (host.store_trouble()) return done(false, acc);
                  // The session raises its tries_ only when done arrives, hence the + 1: with one
                  // failure behind it, this one is logged as try 2.
                  note_failed_login(host, address_key, address, userid, tries + 1);
                  timer->expires_after(std::chrono::milliseconds(host.settings().login_delay_ms));
                  // The failure is counted before this pause, so other calls feel it meanwhile. A
                  // cancelled pause ends without calling done.
                  timer->async_wait([timer, done = std::move(done)](const boost::system::error_code &ec) {
                    if (!ec) done(false, StoredAccount{});
                  });
                });
    accounts::wipe(*pw);
  };
  // Past the failure limit a try waits before anything is checked.
  const auto wait = login_wait(host, address_key, userid);
  if (wait.count() == 0) {
    check();
    return;
  }
  // If this wait is cancelled, the password is wiped and done is not called, so a caller cannot
  // count on an answer.
  timer->expires_after(wait);
  timer->async_wait([pw, check = std::move(check)](const boost::system::error_code &ec) mutable {
    if (ec)
      accounts::wipe(*pw);
    else
      check();
  });
}

}  // namespace pilo::server
