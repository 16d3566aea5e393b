// password_hash.cc -- argon2id hashing: libargon2 into memory each thread
// keeps, libsodium for the strings of other costs.
#include "platform/accounts/password_hash.h"

#include <argon2.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pilo::accounts {
namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

constexpr uint32_t kMemoryKib = static_cast<uint32_t>(kHashMemory >> 10);
constexpr uint32_t kPasses = static_cast<uint32_t>(kHashPasses);
constexpr size_t kSaltBytes = 16;   // as crypto_pwhash_str makes them
constexpr size_t kTagBytes = 32;
constexpr size_t kMostBytes = 64;   // longest salt or tag a string of ours holds
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
// "$argon2id$v=19$m=19456,t=2,p=1$": the head of every string of today's cost.
const std::string kHead = "$argon2id$v=19$m=" + std::to_string(kMemoryKib) +
                          ",t=" + std::to_string(kPasses) + ",p=1$";

// The calling thread's hash memory, taken once and used for every hash
// the thread makes until release_hash_memory: a hash that maps its memory
// afresh each time makes the threads of one process wait on each other
// in the kernel (the mapping of the process is one), however many
// cores there are.
struct ThreadMemory {
  uint8_t *base = nullptr;
  size_t size = 0;
  ~ThreadMemory() { release(); }
  void release() {
    if (base == nullptr) return;
    // What the last hash left is derived from a password.
    sodium_memzero(base, size);
    std::free(base);
    base = nullptr;
    size = 0;
  }
};
thread_local ThreadMemory t_memory;

int lend_memory(uint8_t **memory, size_t bytes) {
  if (t_memory.size < bytes) {
    t_memory.release();
    const size_t rounded = (bytes + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, rounded);
    if (p == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
    t_memory.base = static_cast<uint8_t *>(p);
    t_memory.size = rounded;
  }
  *memory = t_memory.base;
  return ARGON2_OK;
}

// The memory stays the thread's: the next hash writes every block of it
// before it reads one.
void keep_memory(uint8_t *, size_t) {}

// The tag of password with salt at today's cost into tag.
bool tag_of(std::string_view password, const uint8_t *salt, size_t salt_len, uint8_t *tag,
            size_t tag_len) {
  argon2_context c{};
  c.out = tag;
  c.outlen = static_cast<uint32_t>(tag_len);
  // Only read: without ARGON2_FLAG_CLEAR_PASSWORD libargon2 leaves it be.
  c.pwd = reinterpret_cast<uint8_t *>(const_cast<char *>(password.data()));
  c.pwdlen = static_cast<uint32_t>(password.size());
  c.salt = const_cast<uint8_t *>(salt);
  c.saltlen = static_cast<uint32_t>(salt_len);
  c.t_cost = kPasses;
  c.m_cost = kMemoryKib;
  c.lanes = 1;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = lend_memory;
  c.free_cbk = keep_memory;
  c.flags = ARGON2_DEFAULT_FLAGS;
  return argon2id_ctx(&c) == ARGON2_OK;
}

// Base64 (the strings' own, without padding) of a field, into out.
bool unbase64(std::string_view text, std::vector<uint8_t> &out) {
  out.assign(kMostBytes, 0);
  size_t n = 0;
  const char *end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                        kBase64) != 0 ||
      end != text.data() + text.size())
    return false;
  out.resize(n);
  return true;
}

std::string base64(const uint8_t *bin, size_t len) {
  std::string s(sodium_base64_encoded_len(len, kBase64), '\0');
  sodium_bin2base64(s.data(), s.size(), bin, len, kBase64);
  s.resize(s.size() - 1);  // its terminating zero
  return s;
}

// Salt and tag of a string of today's cost, or false for any other.
bool todays(const std::string &hash, std::vector<uint8_t> &salt, std::vector<uint8_t> &tag) {
  if (hash.compare(0, kHead.size(), kHead) != 0) return false;
  const std::string_view rest = std::string_view(hash).substr(kHead.size());
  const size_t cut = rest.find('$');
  if (cut == std::string_view::npos) return false;
  return unbase64(rest.substr(0, cut), salt) && unbase64(rest.substr(cut + 1), tag) &&
         salt.size() >= ARGON2_MIN_SALT_LENGTH && tag.size() >= 16;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  init_once();
  uint8_t salt[kSaltBytes];
  uint8_t tag[kTagBytes];
  randombytes_buf(salt, sizeof salt);
  if (!tag_of(password, salt, sizeof salt, tag, sizeof tag)) return std::nullopt;
  std::string out = kHead + base64(salt, sizeof salt) + "$" + base64(tag, sizeof tag);
  sodium_memzero(tag, sizeof tag);
  return out;
}

bool check_password(const std::string &hash, std::string_view password) {
  init_once();
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::vector<uint8_t> salt, tag;
  if (!todays(hash, salt, tag))  // another cost or algorithm: libsodium's own check
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  std::vector<uint8_t> mine(tag.size());
  const bool ok = tag_of(password, salt.data(), salt.size(), mine.data(), mine.size()) &&
                  sodium_memcmp(mine.data(), tag.data(), tag.size()) == 0;
  sodium_memzero(mine.data(), mine.size());
  return ok;
}

bool needs_rehash(const std::string &hash) {
  init_once();
  if (hash.size() >= crypto_pwhash_STRBYTES) return true;
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kHashPasses, kHashMemory) != 0;
}

void release_hash_memory() { t_memory.release(); }

const std::string &decoy_hash() {
  static const std::string decoy = [] {
    unsigned char noise[32];
    init_once();
    randombytes_buf(noise, sizeof noise);
    auto h = hash_password(std::string_view(reinterpret_cast<char *>(noise), sizeof noise));
    sodium_memzero(noise, sizeof noise);
    release_hash_memory();
    return h.value_or(std::string());
  }();
  return decoy;
}

void wipe(std::string &secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace pilo::accounts
