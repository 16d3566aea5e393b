// rlogin_peers.cc -- the config's RLogin peers.
#include "platform/server/ways/rlogin_peers.h"

#include <sodium.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "platform/accounts/account_store.h"

namespace pilo::server {
namespace {

// Turns rlogin-peer lines into RloginPeer records and uses them when a peer calls: the record is
// found by address, the secret compared, the user name made into a user-id, and the account found
// or made. The checks and makers return "" for success or the reason for refusal, which the caller
// can pass on. peer_account does not check the user-id's form itself, so it should be given one
// that peer_userid has made.
constexpr size_t kMaxTag = 12;
// The refusal texts spell these bounds out as numbers, kMaxTag's too, so change both together.
constexpr size_t kMinSecret = 8, kMaxSecret = 64;

// The words are views into s and last only as long as its text; parse_rlogin_peer copies what it
// keeps.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // Trailing blanks end the loop with i equal to b, which is no word.
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// The network's bytes, masked to its prefix.
std::vector<unsigned char> masked(const boost::asio::ip::address &a, int prefix) {
  std::vector<unsigned char> b;
  if (a.is_v4()) {
    auto v = a.to_v4().to_bytes();
    b.assign(v.begin(), v.end());
  } else {
    auto v = a.to_v6().to_bytes();
    b.assign(v.begin(), v.end());
  }
  for (size_t i = 0; i < b.size(); ++i) {
    // With prefix 20, byte 2 keeps 4 bits: 0xFF00 >> 4 is 0x0FF0, whose low byte is the mask 0xF0.
    // Keeping 8 gives 0xFF and keeping 0 gives 0.
    int keep = std::max(0, std::min(8, prefix - static_cast<int>(i) * 8));
    b[i] &= static_cast<unsigned char>(0xFF00 >> keep);
  }
  return b;
}

// An IPv4-mapped IPv6 address as its IPv4 form.
boost::asio::ip::address plain(const boost::asio::ip::address &a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::string tag_problem(std::string_view tag) {
  // The empty test comes first, as tag[0] needs a character. The casts matter because isalpha and
  // isalnum are undefined for negative values.
  bool ok =
      !tag.empty() && tag.size() <= kMaxTag && std::isalpha(static_cast<unsigned char>(tag[0]));
  for (char c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') ok = false;
  return ok ? "" : "a tag has 1 to 12 letters, digits, '-' or '_', a letter first";
}

// "BBS:%u" with "ann" gives "BBS:ann". Only the first %u is replaced and the name is not searched,
// so a "%u" inside a name stays as it is.
std::string apply_pattern(std::string_view pattern, std::string_view name) {
  size_t at = pattern.find("%u");
  if (at == std::string_view::npos) return std::string(pattern);
  return std::string(pattern.substr(0, at)) + std::string(name) +
         std::string(pattern.substr(at + 2));
}

std::string pattern_problem(std::string_view pattern) {
  size_t at = pattern.find("%u");
  if (at == std::string_view::npos || pattern.find("%u", at + 2) != std::string_view::npos)
    return "a pattern holds %u once";
  // A trial with the one-letter name "a" finds faults in the pattern's own text at configuration
  // time. A real name can still make a bad user-id, so peer_userid checks each again.
  if (!accounts::peer_userid_problem(apply_pattern(pattern, "a")).empty())
    return "a pattern makes user-ids with one ':' (as TAG:%u)";
  return "";
}

// *out is written only when the whole line has passed, so a refused line leaves it as it was.
std::string parse_rlogin_peer(std::string_view value, RloginPeer *out) {
  std::vector<std::string_view> w = words(value);
  if (w.size() < 3)
    return "rlogin-peer is ADDRESS[/PREFIX] TAG SECRET [order=...] "
           "[pattern=...]";
  RloginPeer p;
  std::string_view net = w[0];
  size_t slash = net.find('/');
  boost::system::error_code ec;
  p.network = plain(boost::asio::ip::make_address(std::string(net.substr(0, slash)), ec));
  if (ec) return "rlogin-peer: '" + std::string(net.substr(0, slash)) + "' is not an address";
  // Taken after plain, so a mapped IPv6 address counts as IPv4 and its prefix goes up to 32.
  const int bits = p.network.is_v4() ? 32 : 128;
  p.prefix = bits;
  if (slash != std::string_view::npos) {
    std::string_view pre = net.substr(slash + 1);
    auto [end, pec] = std::from_chars(pre.data(), pre.data() + pre.size(), p.prefix);
    if (pre.empty() || pec != std::errc() || end != pre.data() + pre.size() || p.prefix < 0 ||
        p.prefix > bits)
      return "rlogin-peer: the prefix is a number from 0 to " + std::to_string(bits);
  }
  p.tag = std::string(w[1]);
  if (std::string why = tag_problem(p.tag); !why.empty()) return "rlogin-peer: " + why;
  if (w[2].size() < kMinSecret || w[2].size() > kMaxSecret)
    return "rlogin-peer: a secret has 8 to 64 characters";
  p.secret = std::string(w[2]);
  // A checked tag cannot hold '%', so this default has its %u just once.
  p.pattern = p.tag + ":%u";
  // Options come in any order, and a later one of the same kind replaces the earlier.
  for (size_t i = 3; i < w.size(); ++i) {
    std::string_view o = w[i];
    if (o == "order=standard") {
      p.secret_first = false;
    } else if (o == "order=secret-first") {
      p.secret_first = true;
    } else if (o.rfind("pattern=", 0) == 0) {
      // 8 is the length of "pattern=".
      p.pattern = std::string(o.substr(8));
      if (std::string why = pattern_problem(p.pattern); !why.empty()) return "rlogin-peer: " + why;
    } else {
      return "rlogin-peer: unknown option '" + std::string(o) +
             "' (order=standard, order=secret-first, pattern=...)";
    }
  }
  *out = std::move(p);
  return "";
}

// The first match in the list wins, so a single address must stand before a wider network that
// also holds it. Both sides are masked, so a network written with host bits set still matches.
const RloginPeer *find_rlogin_peer(std::span<const RloginPeer> peers,
                                   const boost::asio::ip::address &from) {
  const boost::asio::ip::address a = plain(from);
  for (const RloginPeer &p : peers)
    if (p.network.is_v4() == a.is_v4() && masked(a, p.prefix) == masked(p.network, p.prefix))
      return &p;
  return nullptr;
}

bool secret_matches(const RloginPeer &peer, std::string_view given) {
  // Both sides hashed first: the comparison then takes the same time
  // whatever the lengths and wherever they differ.
  unsigned char want[crypto_generichash_BYTES], got[crypto_generichash_BYTES];
  // No key is used: the hash serves to give sodium_memcmp two inputs of one fixed size.
  crypto_generichash(want, sizeof want, reinterpret_cast<const unsigned char *>(peer.secret.data()),
                     peer.secret.size(), nullptr, 0);
  crypto_generichash(got, sizeof got, reinterpret_cast<const unsigned char *>(given.data()),
                     given.size(), nullptr, 0);
  return sodium_memcmp(want, got, sizeof want) == 0;
}

// *userid is set only on success. An empty name is refused on its own, since the pattern would
// still make a text such as "BBS:" from it.
std::string peer_userid(const RloginPeer &peer, std::string_view name, std::string *userid) {
  std::string id = apply_pattern(peer.pattern, name);
  if (name.empty()) return "no user name";
  if (id.size() > accounts::kMaxUserid)
    return "the user-id " + id + " is longer than " + std::to_string(accounts::kMaxUserid) +
           " characters";
  if (std::string why = accounts::peer_userid_problem(id); !why.empty()) return why;
  *userid = std::move(id);
  return "";
}

std::string peer_account(accounts::AccountStore &store, const std::string &tag,
                         const std::string &userid, bool *made) {
  *made = false;
  // Tells a user-id that does not exist from a lookup that failed; both come back without an
  // account.
  accounts::StoreResult res;
  if (std::optional<accounts::StoredAccount> acc = store.find(userid, &res)) {
    // Peers with one tag pass here and share the account; any other owner keeps it.
    if (acc->peer != tag) return "the user-id is taken by another way in";
    return "";
  }
  // Only a sure "not found" may go on to make an account; any other failure ends the call with the
  // store's message.
  if (res.code != accounts::StoreResult::Code::kNotFound) return res.message;
  accounts::StoredAccount a;
  a.userid = userid;
  // The mark that the tag comparison above relies on at the caller's next visit.
  a.peer = tag;
  res = store.add(a);
  // *made is still false here, so a failed add is not reported as a new account.
  if (!res.ok()) return res.message;
  *made = true;
  return "";
}

}  // namespace pilo::server
