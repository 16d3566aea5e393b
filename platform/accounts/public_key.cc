// public_key.cc -- checking an OpenSSH public key line.
#include "platform/accounts/public_key.h"

#include <sodium.h>

#include <vector>

namespace pilo::accounts {
namespace {

// The key types a caller may log in with.
constexpr std::string_view kKeyTypes[] = {
    "ssh-ed25519",          // the usual one today
    "ecdsa-sha2-nistp256",  // ECDSA on the NIST curves
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-rsa",              // RSA (signed with SHA-2 by today's clients)
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The blob that base64 text decodes to, or nothing.
std::optional<std::vector<unsigned char>> decode(std::string_view b64) {
  if (sodium_init() < 0) return std::nullopt;
  // Four characters give three bytes, and the extra 3 cover a last group that the division cuts
  // off: ten characters get 10 / 4 * 3 + 3 = 9 bytes.
  std::vector<unsigned char> bin(b64.size() / 4 * 3 + 3);
  size_t len = 0;
  const char *end = nullptr;
  // Given an end pointer, the decoder can stop at a foreign character and still return 0, so end
  // must also have reached the end of the text.
  if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    return std::nullopt;
  bin.resize(len);
  return bin;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line, std::string *why) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() > kMaxKeyLine) {
    *why = "the line is longer than " + std::to_string(kMaxKeyLine) + " characters";
    return std::nullopt;
  }
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
  // character without the cast.
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 && !blank(c)) {
      *why = "the line holds a control character";
      return std::nullopt;
    }
  size_t at = 0;
  auto word = [&] {
    while (at < line.size() && blank(line[at])) ++at;
    size_t from = at;
    while (at < line.size() && !blank(line[at])) ++at;
    return line.substr(from, at - from);
  };
  PublicKey key;
  key.type = word();
  if (key.type.empty()) {
    *why = "no key on the line";
    return std::nullopt;
  }
  bool known = false;
  for (std::string_view t : kKeyTypes) known = known || key.type == t;
  if (!known) {
    *why = "'" + key.type.substr(0, 40) + "' is not a key type this host takes (ssh-ed25519, " +
           "ecdsa-sha2-nistp256/384/521, ssh-rsa)";
    return std::nullopt;
  }
  key.base64 = word();
  // Empty text decodes to an empty blob without an error, so a missing second word needs its own
  // test.
  std::optional<std::vector<unsigned char>> blob = decode(key.base64);
  if (key.base64.empty() || !blob) {
    *why = "the key's base64 text is broken";
    return std::nullopt;
  }
  // The blob begins with its type: a 32-bit big-endian length, the name.
  const std::vector<unsigned char> &b = *blob;
  // For ssh-ed25519 the first four bytes are 0, 0, 0, 11. Widening to size_t before the shift
  // keeps a high first byte out of an int's sign bit.
  size_t n = b.size() >= 4 ? (size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3]) : 0;
  // The size test stands first because the comparison reads n bytes after the length; a blob under
  // four bytes has n = 0 and fails here.
  if (b.size() < 4 + n || n != key.type.size() ||
      std::string_view(reinterpret_cast<const char *>(b.data() + 4), n) != key.type) {
    *why = "the key's data is not a " + key.type + " key";
    return std::nullopt;
  }
  while (at < line.size() && blank(line[at])) ++at;
  std::string_view comment = line.substr(at);
  while (!comment.empty() && blank(comment.back())) comment.remove_suffix(1);
  if (comment.size() > kMaxKeyComment) {
    *why = "the comment is longer than " + std::to_string(kMaxKeyComment) + " characters";
    return std::nullopt;
  }
  key.comment = comment;
  return key;
}

std::string fingerprint(const PublicKey &key) {
  // The hash covers the decoded blob alone, so a different comment leaves the fingerprint the
  // same.
  std::optional<std::vector<unsigned char>> blob = decode(key.base64);
  if (!blob) return "";
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, blob->data(), blob->size());
  // The length counts the closing zero: 32 hash bytes make 43 characters, 44 with it.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                     sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + b64;
}

}  // namespace pilo::accounts
