// user_command.cc -- adding, listing and deleting accounts from the shell.
#include "platform/server/ops/user_command.h"

#include <termios.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <cstdio>
#include <iostream>

#include "platform/accounts/account_store.h"
#include "platform/accounts/password_hash.h"
#include "platform/net/output_encoder.h"
#include "platform/server/ops/data_folder.h"
#include "platform/store/store.h"

namespace pilo::server {
namespace {

// Runs the operator's account and key commands against whichever store the accounts live in. Each
// command opens it through open_store(), does its one change or query, and turns the outcome into
// an exit code: results go to standard output, failures to standard error. Passwords and key lines
// are read and checked before the store is opened, so bad input leaves no new data folder behind.
// The key commands first look the account up with account_of() and from then on use the user-id as
// stored. Only add() may make the data folder.
constexpr int kOk = 0;
constexpr int kFailed = 1;

// Opens the account database of the data folder, making the folder when
// make says so; the folder and its private files are tightened first (a
// line on standard error for each change).  nullptr, said on standard
// error, when that fails.
std::unique_ptr<accounts::AccountStore> open_store(const std::filesystem::path &data,
                                                   const std::string &where, bool make) {
  // An empty string means the data folder's accounts, just as "sqlite" does; anything else goes to
  // Store::open() as it is.
  if (!where.empty() && where != store::Store::kSqlite) {
    // The shared store: no data folder is needed.
    std::string why;
    std::unique_ptr<store::Store> s = store::Store::open(where, data, &why);
    if (!s) {
      std::fprintf(stderr, "pilohost: %s\n", why.c_str());
      return nullptr;
    }
    // The Store itself is destroyed on return; only its accounts part goes on to the caller.
    return s->take_accounts();
  }
  // Before anything is made: the folder, the database and its journal
  // are the operator's alone.
  DataFolder::keep_private();
  std::error_code ec;
  // With an error_code a folder that cannot be examined reads as missing instead of throwing.
  if (!std::filesystem::is_directory(data, ec)) {
    if (!make) {
      std::fprintf(stderr, "pilohost: %s: no such data folder\n", data.c_str());
      return nullptr;
    }
    // Missing parent folders are made as well.
    std::filesystem::create_directories(data, ec);
    if (ec) {
      std::fprintf(stderr, "pilohost: %s: cannot make the data folder: %s\n", data.c_str(),
                   ec.message().c_str());
      return nullptr;
    }
  }
  // Tightened before the database is opened, so that it is never opened in a folder still found
  // too loose.
  for (const std::string &note : DataFolder::tighten(data, DataFolder::private_files()))
    std::fprintf(stderr, "pilohost: %s\n", note.c_str());
  std::string why;
  auto store = accounts::AccountStore::open(data / "pilohost.db", &why);
  if (!store) std::fprintf(stderr, "pilohost: %s: %s\n", (data / "pilohost.db").c_str(), why.c_str());
  return store;
}

// One line of standard input, echo off when it is a terminal.
bool read_secret(const char *prompt, std::string *out) {
  // Piped input gets no prompt and no terminal calls; those would fail on a pipe.
  bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH throws away what was typed before the echo went off, so stray early keys do not
    // become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *out));
  if (tty) {
    // Done before looking at ok: end of input must not leave the operator's shell without echo.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
    std::fprintf(stderr, "\n");
  }
  // Input with CRLF line ends leaves a carriage return behind: "secret\r" becomes "secret". Only
  // one is taken off.
  if (!out->empty() && out->back() == '\r') out->pop_back();
  // A last line without a newline still counts as read; getline fails only when there was nothing
  // left to read.
  return ok;
}

}  // namespace

// Goes from the cheapest check to the costliest step: user-id, password, store, hash, insert. The
// store sees nothing until the account is complete, and whether it can be added is left to
// store->add(), with no look-up beforehand.
int UserCommand::add(const UserAddOptions &o) {
  if (std::string why = accounts::userid_problem(o.userid); !why.empty()) {
    std::fprintf(stderr, "pilohost: %s: %s\n", o.userid.c_str(), why.c_str());
    return kFailed;
  }
  std::string pw;
  if (o.password_stdin) {
    if (!read_secret("", &pw)) {
      std::fprintf(stderr, "pilohost: no password on standard input\n");
      return kFailed;
    }
  } else if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!read_secret("Password: ", &pw) || !read_secret("Password again: ", &again)) return kFailed;
    // The result is kept so that the second copy can be wiped before either branch is taken.
    bool same = pw == again;
    accounts::wipe(again);
    if (!same) {
      accounts::wipe(pw);
      std::fprintf(stderr, "pilohost: the two passwords differ\n");
      return kFailed;
    }
  } else {
    std::fprintf(stderr, "pilohost: no terminal to ask for the password on: use --password-stdin\n");
    return kFailed;
  }
  // Both limits are allowed values. The size is in bytes, not letters: an "é" typed in UTF-8
  // counts as two.
  if (pw.size() < accounts::kMinPassword || pw.size() > accounts::kMaxPassword) {
    accounts::wipe(pw);
    std::fprintf(stderr, "pilohost: a password has %zu to %zu characters\n", accounts::kMinPassword,
                 accounts::kMaxPassword);
    return kFailed;
  }
  auto store = open_store(data_, store_, true);
  if (!store) {
    accounts::wipe(pw);
    return kFailed;
  }
  std::optional<std::string> hash = accounts::hash_password(pw);
  // Wiped before the hash is looked at, so a failed hashing takes the same path.
  accounts::wipe(pw);
  if (!hash) {
    std::fprintf(stderr, "pilohost: cannot hash the password (out of memory)\n");
    return kFailed;
  }
  accounts::StoredAccount acc;
  acc.userid = o.userid;
  acc.pwhash = *hash;
  acc.master = o.sysop;
  acc.keys = o.keys;
  acc.color = o.color;
  // Converted to a wish and back to its name, so the account holds a name charset_wish_name()
  // gives rather than the operator's own text.
  acc.charset = net::charset_wish_name(net::charset_wish_from(o.charset));
  accounts::StoreResult r = store->add(acc);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s\n", r.message.c_str());
    return kFailed;
  }
  std::printf("pilohost: account %s made%s\n", o.userid.c_str(), o.sysop ? " (sysop)" : "");
  return kOk;
}

// An empty list alone could mean no accounts or a failed read, so r decides. The heading is
// printed only after a good read; with no accounts it stands alone. The column widths pad but do
// not cut, so a longer value pushes its row to the right.
int UserCommand::list() {
  auto store = open_store(data_, store_, false);
  if (!store) return kFailed;
  accounts::StoreResult r;
  auto all = store->list(&r);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s\n", r.message.c_str());
    return kFailed;
  }
  std::printf("%-29s  %-5s  %-6s  %-7s  %s\n", "user-id", "sysop", "colour", "charset", "keys");
  for (const auto &a : all)
    std::printf("%-29s  %-5s  %-6s  %-7s  %s\n", a.userid.c_str(), a.master ? "yes" : "no",
                a.color ? "yes" : "no", a.charset.c_str(), accounts::join_keys(a.keys).c_str());
  return kOk;
}

// The account is looked up before the deletion because its stored spelling is gone afterwards. The
// look-up serves the message only: when it finds nothing, the result of remove() still decides,
// and the name is printed as typed.
int UserCommand::remove(const std::string &userid) {
  auto store = open_store(data_, store_, false);
  if (!store) return kFailed;
  // User-ids compare case-blind: the answer names the account as stored.
  std::optional<accounts::StoredAccount> acc = store->find(userid);
  accounts::StoreResult r = store->remove(userid);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s\n", r.message.c_str());
    return kFailed;
  }
  std::printf("pilohost: account %s deleted\n", acc ? acc->userid.c_str() : userid.c_str());
  return kOk;
}

// The account as stored, said on standard error when there is none.
std::optional<accounts::StoredAccount> account_of(accounts::AccountStore &store,
                                                  const std::string &userid) {
  accounts::StoreResult r;
  std::optional<accounts::StoredAccount> acc = store.find(userid, &r);
  if (!acc) std::fprintf(stderr, "pilohost: %s: %s\n", userid.c_str(), r.message.c_str());
  return acc;
}

// The line must pass two checks, the form by parse_public_key() and the key data by libssh. The
// text why doubles as the failure flag for both, so parse_public_key() has to fill it whenever it
// returns no key: the code below uses *key on the strength of why being empty.
int UserCommand::add_key(const std::string &userid) {
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "pilohost: no public key line on standard input\n");
    return kFailed;
  }
  std::string why;
  std::optional<accounts::PublicKey> key = accounts::parse_public_key(line, &why);
  // Stays null when the import is skipped, and freeing a null key does nothing in libssh.
  ssh_key parsed = nullptr;
  if (key && ssh_pki_import_pubkey_base64(key->base64.c_str(),
                                          ssh_key_type_from_name(key->type.c_str()),
                                          &parsed) != SSH_OK)
    why = "the SSH library reads no " + key->type + " key in it";
  ssh_key_free(parsed);
  if (!why.empty()) {
    std::fprintf(stderr, "pilohost: not an OpenSSH public key line: %s\n", why.c_str());
    return kFailed;
  }
  auto store = open_store(data_, store_, false);
  if (!store) return kFailed;
  std::optional<accounts::StoredAccount> acc = account_of(*store, userid);
  if (!acc) return kFailed;
  accounts::StoreResult r = store->add_public_key(acc->userid, *key);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s: %s\n", acc->userid.c_str(), r.message.c_str());
    return kFailed;
  }
  std::printf("pilohost: key %s added to %s\n", accounts::fingerprint(*key).c_str(),
              acc->userid.c_str());
  return kOk;
}

// The number shown is the key's place in the list public_keys() returns, counted from 1.
// remove_key() counts the same way, so the two must keep the same order.
int UserCommand::list_keys(const std::string &userid) {
  auto store = open_store(data_, store_, false);
  if (!store) return kFailed;
  std::optional<accounts::StoredAccount> acc = account_of(*store, userid);
  if (!acc) return kFailed;
  accounts::StoreResult r;
  std::vector<accounts::PublicKey> keys = store->public_keys(acc->userid, &r);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s\n", r.message.c_str());
    return kFailed;
  }
  std::printf("%-3s  %-19s  %-50s  %s\n", "N", "type", "fingerprint", "comment");
  for (size_t i = 0; i < keys.size(); ++i)
    std::printf("%-3zu  %-19s  %-50s  %s\n", i + 1, keys[i].type.c_str(),
                accounts::fingerprint(keys[i]).c_str(), keys[i].comment.c_str());
  return kOk;
}

// Compares which as text with each key's number and fingerprint: "2" picks keys[1], while "02" and
// "0" pick nothing. The key itself, not its number, is then handed to the store, so a list that
// changes meanwhile cannot shift the choice to a neighbour.
int UserCommand::remove_key(const std::string &userid, const std::string &which) {
  auto store = open_store(data_, store_, false);
  if (!store) return kFailed;
  std::optional<accounts::StoredAccount> acc = account_of(*store, userid);
  if (!acc) return kFailed;
  std::vector<accounts::PublicKey> keys = store->public_keys(acc->userid);
  // Points into keys, which must stay unchanged until the last message is printed.
  const accounts::PublicKey *chosen = nullptr;
  for (size_t i = 0; i < keys.size(); ++i)
    if (which == std::to_string(i + 1) || which == accounts::fingerprint(keys[i])) chosen = &keys[i];
  if (chosen == nullptr) {
    std::fprintf(stderr, "pilohost: %s holds no key %s\n", acc->userid.c_str(), which.c_str());
    return kFailed;
  }
  accounts::StoreResult r = store->remove_public_key(acc->userid, *chosen);
  if (!r.ok()) {
    std::fprintf(stderr, "pilohost: %s\n", r.message.c_str());
    return kFailed;
  }
  std::printf("pilohost: key %s of %s deleted\n", accounts::fingerprint(*chosen).c_str(),
              acc->userid.c_str());
  return kOk;
}

}  // namespace pilo::server
