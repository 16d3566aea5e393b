// password_hash.cc -- argon2id hashing with libsodium.
#include "platform/accounts/password_hash.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace pilo::accounts {
namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  init_once();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            kHashPasses, kHashMemory, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

bool check_password(const std::string &hash, std::string_view password) {
  init_once();
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool needs_rehash(const std::string &hash) {
  init_once();
  if (hash.size() >= crypto_pwhash_STRBYTES) return true;
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kHashPasses, kHashMemory) != 0;
}

const std::string &decoy_hash() {
  static const std::string decoy = [] {
    unsigned char noise[32];
    init_once();
    randombytes_buf(noise, sizeof noise);
    auto h = hash_password(std::string_view(reinterpret_cast<char *>(noise), sizeof noise));
    sodium_memzero(noise, sizeof noise);
    return h.value_or(std::string());
  }();
  return decoy;
}

void wipe(std::string &secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace pilo::accounts
