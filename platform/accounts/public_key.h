// public_key.h -- a caller's SSH public key as the operator gives it: one
// line of an OpenSSH public key file ("ssh-ed25519 AAAA... comment").
//
// The line is checked for its form only: a key type this host takes, its
// base64 text, which must decode to a key blob that names the same type
// first (the wire form every SSH key has), and an optional comment.  The
// key itself (a point on its curve, a modulus) is checked where it is
// used, by the SSH library.
#ifndef PILO_PLATFORM_ACCOUNTS_PUBLIC_KEY_H
#define PILO_PLATFORM_ACCOUNTS_PUBLIC_KEY_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::accounts {

// Longest public key line taken (an RSA key of 16384 bits fits).
inline constexpr size_t kMaxKeyLine = 8 * 1024;
// Longest comment kept with a key.
inline constexpr size_t kMaxKeyComment = 200;

struct PublicKey {
  std::string type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
  std::string base64;   // the key blob, base64 as the line gave it
  std::string comment;  // what followed, or ""
};

// Parses one public key line (a trailing newline allowed).  The key, or
// nothing with *why saying what is wrong with the line.
std::optional<PublicKey> parse_public_key(std::string_view line, std::string *why);

// The key's fingerprint as OpenSSH shows it: "SHA256:" and the base64 of
// the blob's SHA-256, without padding.  "" when the base64 is broken.
std::string fingerprint(const PublicKey &key);

}  // namespace pilo::accounts

#endif  // PILO_PLATFORM_ACCOUNTS_PUBLIC_KEY_H
