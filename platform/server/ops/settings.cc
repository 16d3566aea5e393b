// settings.cc -- the config file of pilohost serve.
#include "platform/server/ops/settings.h"

#include "platform/server/ways/proxy_gate.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <span>

namespace pilo::server {
namespace {

// Turns "name = value" text into a Settings and works out the defaults that depend on the
// program's place or on a zero. load_config_file trims each line, looks the name up in the
// int_settings table and then in a chain of other names, and passes values with a syntax of their
// own to helpers. Those helpers return an empty text for success or the reason for refusal, which
// the loader prefixes with file and line. It stops at the first error, with the values of earlier
// lines already stored. web_host_name reduces a host to one spelling, so that names can be
// compared as plain text.
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The whole text must be the number: from_chars skips no blanks and takes no plus sign, "12x"
// leaves end short of the last character, and a number too large for int sets ec. On failure *out
// keeps its old value.
bool parse_int(const std::string &v, int lo, int hi, int *out) {
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// Only these lower-case spellings count. The comma operator stores the value and then yields true
// as the result of the parse; an unknown word leaves *out alone.
bool parse_bool(const std::string &v, bool *out) {
  if (v == "yes" || v == "on" || v == "true" || v == "1") return *out = true, true;
  if (v == "no" || v == "off" || v == "false" || v == "0") return *out = false, true;
  return false;
}

}  // namespace

std::string load_config_file(const std::filesystem::path &file, Settings &s) {
  std::ifstream in(file);
  if (!in) return file.string() + ": cannot read";
  // Made absolute first, since a bare file name has an empty parent path. With
  // /etc/pilo/host.conf, "../web" becomes /etc/pilo/../web, whatever folder the host was started
  // in.
  std::filesystem::path base = std::filesystem::absolute(file).parent_path();
  auto path_of = [&](const std::string &v) {
    std::filesystem::path p(v);
    return p.is_absolute() ? p : base / p;
  };
  std::string line;
  int lineno = 0;
  bool modules_given = false;
  while (std::getline(in, line)) {
    ++lineno;
    std::string t = trim(line);
    // A '#' counts only as the first character of the trimmed line; further along it is part of
    // the value.
    if (t.empty() || t[0] == '#') continue;
    auto where = file.string() + ":" + std::to_string(lineno) + ": ";
    // Splits at the first '=', so a value may hold more of them, as the order=secret-first of an
    // rlogin-peer does.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return where + "expected name = value";
    std::string name = trim(t.substr(0, eq));
    std::string value = trim(t.substr(eq + 1));
    // Quotes come off after the trimming, so blanks inside them survive. The size check keeps a
    // lone quote from serving as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    bool known = false;
    for (const IntSetting &is : int_settings()) {
      if (name != is.name) continue;
      known = true;
      // is.field is a pointer to member, so s.*is.field is the very int in s that this row
      // describes; a new row in the table needs no code here.
      if (!parse_int(value, is.lo, is.hi, &(s.*is.field)))
        return where + name + " must be a number from " + std::to_string(is.lo) + " to " +
               std::to_string(is.hi);
    }
    if (known) continue;
    if (name == "address") {
      s.address = value;
    } else if (name == "data") {
      s.data = path_of(value);
    } else if (name == "module") {
      // The first module line drops the folders already in the settings, and later ones add to it,
      // so a file that names modules replaces the list instead of extending it.
      if (!modules_given) s.modules.clear();
      modules_given = true;
      s.modules.push_back(path_of(value));
    } else if (name == "http-address") {
      s.http_address = value;
    } else if (name == "ssh-address") {
      s.ssh_address = value;
    } else if (name == "web") {
      s.web = path_of(value);
    } else if (name == "web-origin") {
      if (std::string why = add_web_origins(value, s); !why.empty()) return where + why;
    } else if (name == "web-host") {
      if (std::string why = add_web_hosts(value, s); !why.empty()) return where + why;
    } else if (name == "trusted-proxy") {
      s.trusted_proxy = value;
    } else if (name == "tls-cert") {
      s.tls_cert = path_of(value);
    } else if (name == "tls-key") {
      s.tls_key = path_of(value);
    } else if (name == "rlogin-address") {
      s.rlogin_address = value;
    } else if (name == "rlogin-peer") {
      RloginPeer peer;
      // The peer joins the list only once it has parsed in full.
      if (std::string why = parse_rlogin_peer(value, &peer); !why.empty()) return where + why;
      s.rlogin_peers.push_back(std::move(peer));
    } else if (name == "door-tag") {
      if (std::string why = tag_problem(value); !why.empty()) return where + "door-tag: " + why;
      s.door_tag = value;
    } else if (name == "door-group") {
      s.door_group = value;
    } else if (name == "store") {
      s.store = value;
    } else if (name == "shared-file") {
      s.shared_files.push_back(value);
    } else if (name == "host-id") {
      s.host_id = value;
    } else if (name == "host-web") {
      s.host_web = value;
    } else if (name == "proxy-from") {
      Network n;
      // The network is parsed only to refuse a bad value at its line; what is stored is the text
      // as given.
      if (std::string why = parse_network(value, &n); !why.empty()) return where + "proxy-from: " + why;
      s.proxy_from.push_back(value);
    } else if (name == "reuse-port") {
      if (!parse_bool(value, &s.reuse_port)) return where + "reuse-port must be yes or no";
    } else if (name == "register") {
      if (!parse_bool(value, &s.allow_register)) return where + "register must be yes or no";
    } else if (name == "record") {
      if (!parse_bool(value, &s.record)) return where + "record must be yes or no";
    } else {
      return where + "unknown setting '" + name + "'";
    }
  }
  return "";
}

// The one table of integer settings, each with its inclusive range. It is static, so the returned
// span and its pointers stay valid for the life of the program. For the listener ports, a low
// bound of -1 leaves room for "any free one" where 0 already means none.
std::span<const IntSetting> int_settings() {
  static const IntSetting kIntSettings[] = {
      {"port", &Settings::port, 0, 65535, "TCP port (0: any free one)"},
      {"max-callers", &Settings::max_callers, 1, 10000, "channels"},
      {"bps", &Settings::bps, 0, 100000000, "emulated line speed in bits per second (0: none)"},
      {"login-delay-ms", &Settings::login_delay_ms, 0, 60000, "pause after a wrong password"},
      {"status-hold-ms", &Settings::status_hold_ms, 1, 60000,
       "longest a status waits for undrained output"},
      {"io-threads", &Settings::io_threads, 0, 256,
       "event loops that carry the callers' connections (0: one per core)"},
      {"loop-calls", &Settings::loop_calls, 0, 100000,
       "calls a connection loop takes before the next is used (0: round the loops in turn)"},
      {"hash-threads", &Settings::hash_threads, 0, 256,
       "worker threads for password checks (0: one per core)"},
      {"hash-memory-mb", &Settings::hash_memory_mb, 19, 65536,
       "memory the password checks may take together, MiB"},
      {"login-timeout-s", &Settings::login_timeout_s, 1, 3600,
       "seconds from connect to a successful login"},
      {"max-prelogin", &Settings::max_prelogin, 0, 100000,
       "calls not yet logged on, from addresses not known (0: 2048)"},
      {"prelogin-known", &Settings::prelogin_known, 0, 100000,
       "further places for calls not yet logged on from known addresses"},
      {"known-days", &Settings::known_days, 0, 3650,
       "days a successful login makes its address known (0: none is)"},
      {"max-prelogin-per-address", &Settings::max_prelogin_per_address, 1, 10000,
       "calls not yet logged on from one address"},
      {"idle-timeout-s", &Settings::idle_timeout_s, 0, 86400,
       "seconds a logged-on caller may type nothing (0: no limit)"},
      {"fail-limit", &Settings::fail_limit, 1, 1000,
       "failed logins from one address or for one user-id before tries are slowed"},
      {"fail-window-min", &Settings::fail_window_min, 1, 1440,
       "minutes over which failed logins are counted"},
      {"new-accounts-per-hour", &Settings::new_accounts_per_hour, 0, 10000,
       "accounts one address may make in an hour"},
      {"new-accounts-in-all-per-hour", &Settings::new_accounts_in_all_per_hour, 0, 100000,
       "accounts callers may make in an hour, from every address together"},
      {"audit-kb", &Settings::audit_kb, 16, 1048576, "AUDIT.LOG is rotated past this many KiB"},
      {"http-port", &Settings::http_port, -1, 65535,
       "TCP port of the web page (0: no web page, -1: any free one)"},
      {"http-per-address", &Settings::http_per_address, 1, 10000,
       "open web connections from one address"},
      {"http-max", &Settings::http_max, 1, 100000,
       "open web connections in all, watchers and callers not counted"},
      {"watch-max", &Settings::watch_max, 1, 100000, "watchers on the web page in all"},
      {"watch-backlog-kb", &Settings::watch_backlog_kb, 4, 65536,
       "KiB of output a watcher may leave unread before it is let go"},
      {"rlogin-port", &Settings::rlogin_port, -1, 65535,
       "TCP port of the RLogin listener for other BBSes (0: none, -1: any free one)"},
      {"door-minute-s", &Settings::door_minute_s, 1, 60,
       "seconds a minute of a door caller's time lasts (for tests)"},
      {"ssh-port", &Settings::ssh_port, -1, 65535,
       "TCP port of SSH (0: no SSH, -1: any free one)"},
      {"recordings-kb", &Settings::recordings_kb, 16, 1073741824,
       "KiB the recorded games may take on disk together (1048576: 1 GiB)"},
      {"recordings-per-player", &Settings::recordings_per_player, 1, 10000,
       "each player's last games kept as recordings"},
  };
  return kIntSettings;
}

int prelogin_limit(const Settings &s) {
  return s.max_prelogin > 0 ? s.max_prelogin : kDefaultPrelogin;
}

namespace {

// <folder of the executable>/../rel, or rel alone when the executable is
// not known.
std::filesystem::path beside_program(const std::filesystem::path &rel) {
  std::error_code ec;
  // On Linux this link names the running executable. The error_code form returns an error instead
  // of throwing, and the caller then gets the relative path.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return rel;
  // Folds the ".." by text alone, without touching the disk: /opt/pilo/bin/pilohost with "web"
  // gives /opt/pilo/web.
  return (exe.parent_path() / ".." / rel).lexically_normal();
}

}  // namespace

std::filesystem::path default_module_dir() { return beside_program("modules/trenko"); }

std::filesystem::path default_web_dir() { return beside_program("web"); }

// Origins are added as they are accepted, so those ahead of a refused one stay in the settings.
std::string add_web_origins(const std::string &value, Settings &s) {
  size_t from = 0;
  // Setting from to size + 1 after the last piece ends the loop. For "a,b" it goes 0, 2, 4; an
  // empty value makes one pass and adds nothing.
  while (from <= value.size()) {
    size_t comma = value.find(',', from);
    std::string origin = trim(value.substr(from, comma == std::string::npos ? comma : comma - from));
    from = comma == std::string::npos ? value.size() + 1 : comma + 1;
    // Empty pieces are passed over, so a trailing or doubled comma does no harm.
    if (origin.empty()) continue;
    for (char &c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Without "://" both parts stay empty, and the scheme check below refuses the origin.
    size_t sep = origin.find("://");
    std::string scheme = sep == std::string::npos ? "" : origin.substr(0, sep);
    std::string host = sep == std::string::npos ? "" : origin.substr(sep + 3);
    bool clean = !host.empty();
    // A slash is not among the allowed characters, so an origin with a path, even a single "/" at
    // the end, is refused. The brackets and colon let an IPv6 address and a port through.
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
          c != '[' && c != ']')
        clean = false;
    if ((scheme != "http" && scheme != "https") || !clean)
      return "web-origin '" + origin + "' is not scheme://host[:port] (http or https)";
    s.web_origins.push_back(origin);
  }
  return "";
}

std::optional<std::string> web_host_name(std::string_view text, bool port_allowed) {
  std::string_view name = text, port;
  // Brackets are looked for first because an IPv6 address has colons of its own, which the search
  // for a port would split on.
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = text.substr(1, close - 1);
    port = text.substr(close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    // The port keeps its colon here, so "host:" can be told from "host" and is refused when no
    // port is allowed. An unbracketed "::1" fails as well: its name is empty and its port holds a
    // colon.
    port = text.substr(colon);
  }
  if (!port.empty()) {
    // ":" and then up to five digits (an empty port is the scheme's).
    port.remove_prefix(1);
    // At most five digits means n cannot pass 99999, so the sum below never overflows before the
    // check against 65535.
    if (!port_allowed || port.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n > 65535) return std::nullopt;
  }
  if (text.starts_with('[')) {
    char in[INET6_ADDRSTRLEN] = {}, out[INET6_ADDRSTRLEN] = {};
    unsigned char bytes[16];
    // The name must be shorter than the zero-filled buffer, so that the copy ends in the null byte
    // inet_pton needs.
    if (name.empty() || name.size() >= sizeof in) return std::nullopt;
    name.copy(in, name.size());
    // Going to bytes and back gives each address one spelling: "[0:0:0:0:0:0:0:1]" and "[::1]"
    // both come out as "[::1]".
    if (inet_pton(AF_INET6, in, bytes) != 1 || !inet_ntop(AF_INET6, bytes, out, sizeof out))
      return std::nullopt;
    return "[" + std::string(out) + "]";
  }
  constexpr size_t kMaxName = 253;  // the longest name DNS carries
  if (name.empty() || name.size() > kMaxName) return std::nullopt;
  std::string lowered(name);
  for (char &c : lowered) {
    // isalnum and tolower are undefined for negative values other than EOF, which a plain char may
    // hold, hence the unsigned copy.
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') return std::nullopt;
    c = static_cast<char>(std::tolower(u));
  }
  return lowered;
}

// Splits the list just as add_web_origins does, and likewise keeps the names accepted before a
// refused one.
std::string add_web_hosts(const std::string &value, Settings &s) {
  size_t from = 0;
  while (from <= value.size()) {
    size_t comma = value.find(',', from);
    std::string host = trim(value.substr(from, comma == std::string::npos ? comma : comma - from));
    from = comma == std::string::npos ? value.size() + 1 : comma + 1;
    if (host.empty()) continue;
    std::optional<std::string> name = web_host_name(host, false);
    if (!name)
      return "web-host '" + host +
             "' is not a host name (a name, an IPv4 address or an [IPv6] one, without a port)";
    // Stores the reduced form, not the text typed, so it equals what web_host_name returns for the
    // same host in another spelling.
    s.web_hosts.push_back(*name);
  }
  return "";
}

}  // namespace pilo::server
