// ssh_server.cc -- the SSH listener, its host key and its logins.
#include "platform/server/ways/ssh_server.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstring>

#include "platform/accounts/password_hash.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/call/limits.h"
#include "platform/server/ways/listener.h"
#include "platform/server/call/login_check.h"

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Keeps the host's SSH key, accepts SSH connections and answers their login questions until a
// shell begins and the call goes to the host. listen() must succeed before start(), since it
// prepares the bind that take() later opens connections with. take() wins an admission place and
// stores it in early_, keyed by the connection's address in memory. The connection then calls back
// through the SshGate methods: progressed() updates the place, shell_started() moves it into the
// call, and ended_early() drops it. Connections run on several loops, so mu_ guards the table and
// bind_mu_ the bind.
constexpr const char *kKeyExchange = "curve25519-sha256,curve25519-sha256@libssh.org";
// load_host_key() rejects a key of another type, so that check and this offer have to change
// together.
constexpr const char *kHostKeyAlgorithms = "ssh-ed25519";
constexpr const char *kRegistrationName = "new";

// Writes a new Ed25519 private key to path, readable by the operator
// alone.  False with *error when it cannot.
bool make_host_key(const std::filesystem::path &path, std::string *error) {
  ssh_key key = nullptr;
  char *text = nullptr;
  bool ok = ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
            ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK;
  ssh_key_free(key);
  if (!ok) {
    *error = "cannot make an SSH host key";
    return false;
  }
  // O_EXCL makes this fail rather than overwrite a key that already exists, and a symbolic link at
  // the path is not followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const size_t len = std::strlen(text);
  // The mode given to open() is cut by the umask, so fchmod() sets it exactly: a umask of 0200
  // would otherwise leave 0400. A short write counts as failure, and fsync() must succeed before
  // the key is relied on.
  ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::write(fd, text, len) == static_cast<ssize_t>(len) &&
       ::fsync(fd) == 0;
  // Saved at once, because close() and the freeing below may change errno before the message is
  // built.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  ssh_string_free_char(text);
  if (!ok) {
    *error = path.string() + ": cannot write the SSH host key: " + std::strerror(err);
    std::error_code ec;
    // Removes a partly written file, which the next start would otherwise find and fail to read as
    // a key. With fd negative this call created nothing, so whatever is at the path stays.
    if (fd >= 0) std::filesystem::remove(path, ec);
  }
  return ok;
}

}  // namespace

std::string load_host_key(const std::filesystem::path &path, std::string *error) {
  std::error_code ec;
  // symlink_status() looks at the link itself, so a dangling link counts as present: the import
  // below then fails, and no new key is made in its place.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
      !make_host_key(path, error))
    return "";
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    *error = path.string() + ": not an SSH private key";
    return "";
  }
  std::string fp;
  unsigned char *hash = nullptr;
  size_t hlen = 0;
  if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
    *error = path.string() + ": the SSH host key is not an Ed25519 key";
  } else if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    if (text) fp = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  // An empty fingerprint is the failure signal. The general message is used only when no reason
  // was set above, so callers should pass *error in empty.
  if (fp.empty() && error->empty()) *error = path.string() + ": no fingerprint of the SSH host key";
  return fp;
}

SshServer::SshServer(asio::io_context &io, SessionHost &host, std::filesystem::path folder,
                     TakeCall take, std::function<asio::io_context &()> next_loop)
    : io_(io),
      host_(host),
      folder_(std::move(folder)),
      take_(std::move(take)),
      listener_(io, "SSH", [&host](const std::string &t, const std::string &d) { host.audit(t, d); },
                std::move(next_loop)) {}

SshServer::~SshServer() {
  if (bind_) ssh_bind_free(bind_);
}

bool SshServer::listen(std::string *error) {
  const std::filesystem::path key = folder_ / kHostKeyFile;
  // Must come first: it creates the file when there is none, and the bind options below name that
  // same path.
  fingerprint_ = load_host_key(key, error);
  if (fingerprint_.empty()) return false;
  // The bind holds only the key and algorithm choices; the port itself is opened by listener_. If
  // a later step fails, the destructor still frees it.
  bind_ = ssh_bind_new();
  if (bind_ == nullptr ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str()) != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchange) != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyAlgorithms) !=
          SSH_OK) {
    *error = "cannot set up SSH: " + std::string(bind_ ? ssh_get_error(bind_) : "out of memory");
    return false;
  }
  const Settings &s = host_.settings();
  if (!listen_on(listener_.acceptor(), s.ssh_address, s.ssh_port, " for SSH", error, s.reuse_port)) return false;
  return true;
}

void SshServer::start() {
  listener_.start([this](TcpAccepted a) { take(std::move(a)); });
}

void SshServer::stop() {
  stopped_ = true;
  listener_.stop();
  std::unordered_map<const net::SshConnection *, Early> early;
  {
    // The table is emptied under the lock but handled outside it, so the places are released at
    // the end of stop() with mu_ free. Connections whose shell has begun have left the table and
    // are not abandoned here.
    std::lock_guard<std::mutex> lock(mu_);
    early = std::move(early_);
    early_.clear();
  }
  for (auto &[ptr, e] : early)
    if (auto c = e.conn.lock()) asio::post(c->executor(), [c] { c->abandon(); });
}

void SshServer::take(TcpAccepted accepted) {
  if (stopped_) return;
  const Settings &s = host_.settings();
  const std::string key = address_key(accepted.address());
  // A place taken back closes the connection on its own loop, unless its
  // shell has begun (its call holds the place then).
  auto relay = EvictionRelay<net::SshConnection>::make(
      [](const std::shared_ptr<net::SshConnection> &c, Eviction why) {
        asio::post(c->executor(), [c, why] {
          c->let_go(why == Eviction::kDisplaced ? "displaced by a newer caller"
                                                : "not logged on in time: the host is pressed");
        });
      });
  Refusal why = Refusal::kNone;
  std::shared_ptr<Admission::Place> place = host_.admission().admit(
      Pool::kCalls, key, false, relay->evict(), Admission::Clock::now(), &why);
  if (!place) return;  // closed at once: an SSH client has no screen for a notice yet
  net::SshOptions opts;
  opts.deadline = std::chrono::seconds(s.login_timeout_s);
  opts.max_password_tries = s.max_tries;
  if (accepted.proxied()) {  // a balancer named the caller
    opts.address = accepted.address();
    opts.peer = accepted.peer_text();
  }
  auto conn = std::make_shared<net::SshConnection>(listener_.adopt(accepted), opts, this);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Entered before the relay is attached and before open() runs, so callbacks from either find
    // the place. The table holds the connection weakly and does not keep it alive.
    early_[conn.get()] = Early{conn, std::move(place)};
  }
  relay->attach(conn);
  // The key exchange begins on the connection's own loop; the host key's
  // bind is shared by the loops, one at a time.
  asio::post(conn->executor(), [this, conn] {
    std::lock_guard<std::mutex> lock(bind_mu_);
    conn->open(bind_);
  });
}

// The first caller gets the place; a later one gets null, as does anyone after stop() has emptied
// the table.
std::shared_ptr<Admission::Place> SshServer::forget(const net::SshConnection &conn) {
  std::shared_ptr<Admission::Place> place;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = early_.find(&conn);
  if (it == early_.end()) return place;
  place = std::move(it->second.place);
  early_.erase(it);
  return place;
}

void SshServer::progressed(const net::SshConnection &conn, net::SshProgress p) {
  std::shared_ptr<Admission::Place> place;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = early_.find(&conn);
    // Copies the pointer so that progress() runs without mu_ held, and the place outlives a
    // forget() on another thread. Without an entry the report is dropped.
    if (it != early_.end()) place = it->second.place;
  }
  if (!place) return;
  switch (p) {
    case net::SshProgress::kSpoke: place->progress(Progress::kSpoke); break;
    case net::SshProgress::kKeyExchanged: place->progress(Progress::kTyped); break;
    case net::SshProgress::kLoginAsked: place->progress(Progress::kNamed); break;
  }
}

void SshServer::check_password(const std::shared_ptr<net::SshConnection> &conn,
                               const std::string &user, std::string password) {
  // A name or password longer than any account's matches none: it is
  // checked against the decoy like an unknown user-id.
  const bool too_long = user.size() > accounts::kMaxUserid || password.size() > accounts::kMaxPassword;
  // The same try as at the host's prompt; the connection waits for
  // nothing else meanwhile.
  try_password(host_, conn->executor(), address_key(conn->address()), conn->address(), user,
               too_long, std::move(password), conn->password_failures(),
               [conn](bool ok, const accounts::StoredAccount &acc) {
                 conn->password_answer(ok, ok ? acc.userid : std::string());
               });
}

std::optional<std::string> SshServer::key_owner(const std::string &user, ssh_key key) {
  if (key == nullptr || user.size() > accounts::kMaxUserid) return std::nullopt;
  std::optional<accounts::StoredAccount> acc = host_.accounts().find(user);
  if (!acc) return std::nullopt;
  for (const accounts::PublicKey &k : host_.accounts().public_keys(acc->userid)) {
    // Reset for each key: if the import fails, the comparison is skipped and freeing a null key
    // does nothing. One unreadable stored key therefore does not stop the search.
    ssh_key stored = nullptr;
    const bool same =
        ssh_pki_import_pubkey_base64(k.base64.c_str(), ssh_key_type_from_name(k.type.c_str()),
                                     &stored) == SSH_OK &&
        ssh_key_cmp(stored, key, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(stored);
    if (same) return acc->userid;
  }
  return std::nullopt;
}

// strcasecmp() stops at a NUL byte, so the length is compared too. "NEW" passes, while "new"
// followed by a NUL and more text does not.
bool SshServer::registers(const std::string &user) {
  return host_.settings().allow_register && strcasecmp(user.c_str(), kRegistrationName) == 0 &&
         user.size() == std::strlen(kRegistrationName);
}

void SshServer::shell_started(const std::shared_ptr<net::SshConnection> &conn) {
  Session::CallStart start;
  // Taking the place out of the table also puts the connection beyond stop()'s reach; from here
  // the call holds the place.
  start.place = forget(*conn);
  start.via = "ssh";
  if (conn->registration())
    start.registration = true;
  else
    start.userid = conn->userid();
  take_(conn, std::move(start));
}

void SshServer::refused(const net::SshConnection &conn, const std::string &what) {
  std::string who = conn.userid().empty() ? std::string() : " (" + audit_field(conn.userid()) + ")";
  host_.audit("SSH REFUSED", what + " from " + audit_field(conn.peer()) + who);
}

void SshServer::ended_early(const net::SshConnection &conn, const std::string &) {
  // The place goes with the table's entry, outside the table's lock.
  std::shared_ptr<Admission::Place> place = forget(conn);
}

}  // namespace pilo::server
