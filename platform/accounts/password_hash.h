// password_hash.h -- callers' passwords as libsodium argon2id strings.
//
// A password is never kept: only the string crypto_pwhash_str makes of
// it (argon2id, with its salt and cost in the string), at libsodium's
// "interactive" cost (about 64 MiB of memory and tens of milliseconds).
// That cost is the point; the real host runs these calls on a worker
// thread, never on its event loop.
//
// Threads: any; the calls share no state (sodium_init is done once).
#ifndef PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H
#define PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H

#include <optional>
#include <string>
#include <string_view>

namespace pilo::accounts {

// Shortest and longest password a caller may choose.
inline constexpr size_t kMinPassword = 6;
inline constexpr size_t kMaxPassword = 64;

// The hash string of a password, or nothing when libsodium cannot make one
// (out of memory).
std::optional<std::string> hash_password(std::string_view password);

// Does the password match the hash string?  False for a malformed hash.
bool check_password(const std::string &hash, std::string_view password);

// A hash of no password anyone knows: checked against when a user-id does
// not exist, so a wrong user-id costs the same time as a wrong password.
const std::string &decoy_hash();

// Overwrites a text that held a password.
void wipe(std::string &secret);

}  // namespace pilo::accounts

#endif  // PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H
