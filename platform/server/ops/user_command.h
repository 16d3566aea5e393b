// user_command.h -- "pilohost user add|list|del" and "pilohost user key
// add|list|del": the operator's account commands, run beside a serving
// host or without one.
//
// "user key add NAME" reads one OpenSSH public key line (as in a .pub
// file or authorized_keys, without options) from standard input, checks
// its form (public_key.h) and that the SSH library reads it as a key,
// and stores it with the account; "user key list NAME" numbers the keys
// with their fingerprints; "user key del NAME N|FINGERPRINT" removes one.
//
// A password is read from the terminal twice with echo off, or (with
// --password-stdin) as one line of standard input; it is never taken from
// the command line, where other users could see it.  Like the host, the
// commands make the data folder and the account database private to the
// operator (mode 0700 and 0600, whatever the umask) and tighten them when
// found looser.  With --store postgresql://... they work on the accounts
// of the store several hosts share instead, and need no data folder.
#ifndef PILO_PLATFORM_SERVER_USER_COMMAND_H
#define PILO_PLATFORM_SERVER_USER_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

namespace pilo::server {

struct UserAddOptions {
  std::string userid;
  bool sysop = false;                 // the master flag
  std::vector<std::string> keys;      // keys the account holds
  bool password_stdin = false;        // read the password from standard input
  bool color = true;                  // the colour wish
  std::string charset = "auto";       // auto, cp437 or utf8
};

class UserCommand {
 public:
  // store: "sqlite" (the data folder's accounts) or the shared store's
  // connection string (platform/store/store.h).
  explicit UserCommand(std::filesystem::path data, std::string store = "sqlite")
      : data_(std::move(data)), store_(std::move(store)) {}
  // Each returns the exit code and prints what it did or why it failed.
  int add(const UserAddOptions &opts);
  int list();
  int remove(const std::string &userid);
  int add_key(const std::string &userid);
  int list_keys(const std::string &userid);
  int remove_key(const std::string &userid, const std::string &which);

 private:
  std::filesystem::path data_;  // the data folder
  std::string store_;           // where the accounts are
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_USER_COMMAND_H
