// rlogin_peers.h -- the BBS systems allowed to send callers over RLogin,
// as the config file names them, and what their handshake must carry.
//
// One "rlogin-peer" line of the config file a peer:
//
//   rlogin-peer = ADDRESS[/PREFIX] TAG SECRET [order=standard|secret-first]
//   [pattern=P]
//
// ADDRESS[/PREFIX] is an address or a network (IPv4 or IPv6) the peer
// calls from; TAG (1 to 12 letters, digits, '-' or '_', a letter first)
// names the peer in the audit and in its callers' user-ids; SECRET (8 to
// 64 characters, no blank) is the password the peer and the host share.
// In the standard order the handshake's first field is the caller's user
// name and the second the secret; with secret-first (the order BBS
// software commonly sends to game servers) the secret comes first.  The
// pattern makes the user-id from the user name: "%u" once, and a ':'
// (default "TAG:%u"), so no peer's caller ever shares an account with a
// local caller.  Peers with the same tag are one BBS: their callers share
// accounts.
//
// The secret is compared in constant time and never written anywhere.
#ifndef PILO_PLATFORM_SERVER_RLOGIN_PEERS_H
#define PILO_PLATFORM_SERVER_RLOGIN_PEERS_H

#include <boost/asio/ip/address.hpp>
#include <span>
#include <string>
#include <string_view>

namespace pilo::accounts {
class AccountStore;
}

namespace pilo::server {

// What a caller a peer sends (over RLogin or a door) is told when turned away.
inline constexpr const char *kPeerRefused = "Access denied.\r\n";
inline constexpr const char *kPeerBadName = "Your user name cannot be used on this system.\r\n";
inline constexpr const char *kPeerBusy = "Too many calls are logging in just now.\r\n";

struct RloginPeer {
  boost::asio::ip::address network;  // the peer's address, or its network's first
  int prefix = 0;                    // bits of network that count
  std::string tag;                   // the peer's name, in the audit and user-ids
  std::string secret;                // shared with the peer; never written out
  bool secret_first = false;         // the handshake's first field is the secret
  std::string pattern;               // makes the user-id: "%u" the user's name
};

// Reads the value of an "rlogin-peer" line.  Returns "" or why it is refused.
std::string parse_rlogin_peer(std::string_view value, RloginPeer *out);

// The first peer whose network holds the address, or nullptr.
const RloginPeer *find_rlogin_peer(std::span<const RloginPeer> peers,
                                   const boost::asio::ip::address &from);

// Whether the secret given is the peer's, compared in constant time.
bool secret_matches(const RloginPeer &peer, std::string_view given);

// The user-id of the peer's caller with this user name: "" and the user-id
// in *userid, or why it cannot be one (too long, characters a user-id
// cannot hold).
std::string peer_userid(const RloginPeer &peer, std::string_view name, std::string *userid);

// The account of a trusted peer's caller, made on first sight with no
// password and marked with the peer's tag: "" and *made (true when it was
// made now), or why the caller cannot have it -- the name makes no
// user-id, or the user-id is a local account's or another peer's.
std::string peer_account(accounts::AccountStore &store, const std::string &tag,
                         const std::string &userid, bool *made);

// The pattern with the name put in for its "%u".
std::string apply_pattern(std::string_view pattern, std::string_view name);

// Whether a pattern makes user-ids of peers ("" or why not).
std::string pattern_problem(std::string_view pattern);

// Whether a tag is one ("" or why not).
std::string tag_problem(std::string_view tag);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_RLOGIN_PEERS_H
