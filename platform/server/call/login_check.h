// login_check.h -- a password login's try, the same for every way in that
// takes a password (the host's prompt, SSH): try_password waits what the
// guard asks, checks, and counts and pauses a wrong one.
//
// check_login finds the account and checks the password on the host's
// workers (SessionHost::run_check: one check per address at a time); an
// unknown or over-long user-id is checked against a decoy, so it costs as
// long as a wrong password and says no more.  A right password ends the
// user-id's failure count and, when its hash is of an earlier cost,
// stores a new hash.  A wrong one is for the caller to count with
// note_failed_login, which audits LOGIN FAILED (and LOGINS SLOWED when the
// failure begins an episode of guessing) and notes it with the
// LoginGuard.  The wait the LoginGuard asks for past its limit comes
// before check_login, at the caller (login_wait).
//
// Threads: the thread of the loop of the call or connection that asks;
// the done callbacks come back to that loop.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_LOGIN_CHECK_H
#define PILO_PLATFORM_SERVER_LOGIN_CHECK_H

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/accounts/account_store.h"
#include "platform/server/call/session.h"

namespace pilo::server {

// The user-id as the failure counts know it: case-blind, as user-ids compare.
std::string userid_key(std::string_view id);

// How long a try for userid from the address key waits before its check:
// by the failures of the address, and of the user-id unless the account
// logged on from that address before.
std::chrono::milliseconds login_wait(SessionHost &host, const std::string &address_key,
                                     std::string_view userid);

// The check's priority (HashQueue): a caller the host knows goes first,
// one from an address that failed lately last.
int check_priority(SessionHost &host, const std::string &address_key, std::string_view userid);

// Checks the password for userid (the password is wiped after use).
// done follows on the loop, with whether it was right and the account as
// stored.  userid_too_long: the user-id was typed past its limit and so
// matches no account.
void check_login(SessionHost &host, const std::string &address_key, const std::string &userid,
                 bool userid_too_long, std::string password,
                 std::function<void(bool ok, const accounts::StoredAccount &acc)> done);

// Counts a wrong password for userid from address (as the caller gave it;
// address_key as the limits count it), the caller's try-th on this call.
void note_failed_login(SessionHost &host, const std::string &address_key,
                       const std::string &address, const std::string &userid, int tries);

// One password try: past the failure limit it waits first (login_wait),
// then the check (check_login); a wrong one is counted (note_failed_login,
// as the call's tries + 1-th) and answered only after login_delay_ms.
// done follows on loop, with whether it was right and the account as
// stored; the password is wiped after use.
void try_password(SessionHost &host, boost::asio::any_io_executor loop,
                  const std::string &address_key, const std::string &address,
                  const std::string &userid, bool userid_too_long, std::string password,
                  int tries, std::function<void(bool ok, const accounts::StoredAccount &acc)> done);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_LOGIN_CHECK_H
