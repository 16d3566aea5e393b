// password_hash.h -- callers' passwords as libsodium argon2id strings.
//
// A password is never kept: only the string crypto_pwhash_str makes of
// it (argon2id, with its salt and cost in the string), at a cost chosen
// for an interactive login: 19 MiB of memory and 2 passes (the widely
// used minimum for argon2id), some 30 ms of one core.  That cost is the
// point; the real host runs these calls on worker threads, never on its
// event loop.  Hashes made with other costs (the earlier 64 MiB ones)
// still check, and needs_rehash() says when a caller's hash should be
// made anew at their next login.
//
// Hashes of today's cost are made and checked with libargon2 in memory
// the calling thread keeps from one hash to the next (19 MiB a thread,
// until release_hash_memory): a thread that mapped its memory afresh for
// each hash, as libsodium's own calls do, would make every other thread
// of the host that hashes wait for the process's mapping, so that more
// workers would check no more passwords a second.  Strings of other costs
// go to libsodium.  The strings are the same either way (the encoding of
// the argon2 reference, which libsodium writes too).
//
// Threads: any; the calls share no state but each thread's own memory
// (sodium_init is done once).
#ifndef PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H
#define PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H

#include <optional>
#include <string>
#include <string_view>

namespace pilo::accounts {

// Shortest and longest password a caller may choose.
inline constexpr size_t kMinPassword = 6;
inline constexpr size_t kMaxPassword = 64;

// The cost of one hash: passes and memory in bytes.
inline constexpr unsigned long long kHashPasses = 2;
inline constexpr size_t kHashMemory = size_t{19} << 20;

// The hash string of a password, or nothing when none can be made (out
// of memory).
std::optional<std::string> hash_password(std::string_view password);

// Does the password match the hash string?  False for a malformed hash.
bool check_password(const std::string &hash, std::string_view password);

// Was the hash made with another cost or algorithm than today's?
bool needs_rehash(const std::string &hash);

// Gives back (wiped) the memory the calling thread keeps for its hashes;
// the next hash on the thread takes it anew.
void release_hash_memory();

// A hash of no password anyone knows: checked against when a user-id does
// not exist, so a wrong user-id costs the same time as a wrong password.
const std::string &decoy_hash();

// Overwrites a text that held a password.
void wipe(std::string &secret);

}  // namespace pilo::accounts

#endif  // PILO_PLATFORM_ACCOUNTS_PASSWORD_HASH_H
