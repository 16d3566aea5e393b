// settings.h -- what pilohost serve runs with: defaults, the config file,
// and the command line on top of both.
//
// The config file (--config FILE) holds one setting a line, "name = value",
// with the names of the long command-line options; '#' starts a comment
// line and blank lines are skipped.  "module" may be given several times.
// Booleans are yes/no, on/off, true/false or 1/0.  Relative paths in the
// file are taken from the file's own folder.  An unknown name or a bad
// value is an error "FILE:LINE: reason" and the host does not start.
//
//   address = 127.0.0.1         # where to listen
//   port = 2323                 # TCP port; 0 picks a free one
//   data = ./var                # the data folder
//   module = ../modules/trenko  # a module folder (repeatable)
//   register = yes              # callers may make their own accounts
//   max-callers = 256           # channels; more connections are turned away
//   bps = 0                     # emulated line speed, 0 = none
//   login-delay-ms = 1500       # pause after a wrong password
//   status-hold-ms = 250        # longest a status waits for undrained output
//   io-threads = 0              # event loops for the callers' connections, 0 = one per core
//   loop-calls = 500            # calls a loop takes before the next is used, 0 = in turn
//   hash-threads = 0            # password-check workers, 0 = one per core
//   hash-memory-mb = 512        # memory all password checks together may take
//   login-timeout-s = 60        # from connect to a successful login
//   max-prelogin = 2048         # calls not yet logged on from addresses not known
//   prelogin-known = 256        # ... besides, from known addresses only
//   max-prelogin-per-address = 4  # calls not yet logged on from one address
//   known-days = 30             # how long a successful login makes its address known
//   idle-timeout-s = 900        # a logged-on caller who types nothing, 0 = none
//   fail-limit = 5              # failed logins that slow further tries
//   fail-window-min = 15        # ... counted over this many minutes
//   new-accounts-per-hour = 3   # accounts one address may make, 0 = none
//   new-accounts-in-all-per-hour = 60  # accounts callers may make together
//   audit-kb = 1024             # AUDIT.LOG is rotated past this size
//   http-address = 127.0.0.1    # where the web page listens
//   http-port = 8080            # its TCP port; 0 = no web page, -1 = any free one
//   web = ../web                # the page's folder (default: beside the program)
//   web-origin = https://bbs.example.org  # pages that may open the terminal too
//                               # (repeatable, or a comma list)
//   web-host = bbs.example.org  # further names the web page answers to (repeatable,
//                               # or a comma list; the page's own are always taken)
//   trusted-proxy = 127.0.0.1   # a reverse proxy whose X-Forwarded-For is believed
//   tls-cert = cert.pem         # with tls-key: https and wss on the web port
//   tls-key = key.pem
//   http-per-address = 16       # open web connections from one address
//   http-max = 512              # open web connections in all (not watchers' nor calls')
//   watch-max = 128             # watchers in all
//   watch-backlog-kb = 256      # output a watcher may leave unread
//   rlogin-address = 127.0.0.1  # where the RLogin listener listens
//   rlogin-port = 0             # its port; 0 = none, -1 = any free one
//   rlogin-peer = 127.0.0.1 BBS s3cretpass order=secret-first  # a BBS that
//                               # may send callers (repeatable; rlogin_peers.h)
//   ssh-address = 127.0.0.1     # where SSH listens
//   ssh-port = 2222             # its TCP port; 0 = no SSH, -1 = any free one
//   door-tag = DOOR             # user-ids of door callers: DOOR:alias
//   door-group = bbs            # a group whose members may run doors too
//   door-minute-s = 60          # seconds a minute of a door's time lasts (tests)
//   record = yes                # record every game (replay/)
//   recordings-kb = 1048576     # the recordings on disk together, at most (1 GiB)
//   recordings-per-player = 10  # each player's last games kept
//   store = sqlite              # or postgresql://user@host:port/db: the store
//                               # several hosts share (platform/store/store.h)
//   shared-file = TRENKO.DAT    # a module's data file the shared store keeps
//                               # (repeatable; default TRENKO.DAT, TRENKO.VRS)
//   host-id = NAME              # this host among those of one store (default
//                               # the machine's name and the process id)
//   host-web = ADDRESS:PORT     # where the other hosts reach this one's web page
//   proxy-from = 10.0.0.5/32    # a balancer whose PROXY header names the caller
//                               # (telnet, SSH, RLogin; repeatable)
//   reuse-port = no             # several hosts on one machine share the ports
#ifndef PILO_PLATFORM_SERVER_SETTINGS_H
#define PILO_PLATFORM_SERVER_SETTINGS_H

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/ways/rlogin_peers.h"

namespace pilo::server {

struct Settings {
  std::string address = "127.0.0.1";           // listening address
  int port = 2323;                              // listening port, 0 = any free one
  std::filesystem::path data = "./var";         // the data folder
  std::vector<std::filesystem::path> modules;   // module folders; empty = the default one
  bool allow_register = true;                   // self-registration
  int max_callers = 256;                        // channels (nterms)
  int bps = 0;                                  // emulated line speed of every channel
  int login_delay_ms = 1500;                    // pause after a wrong password
  int max_tries = 3;                            // wrong passwords that end the call
  int status_hold_ms = 250;                     // release of held statuses
  int io_threads = 0;                           // event loops for connections, 0 = one per core
  int loop_calls = 500;                         // calls a loop takes before the next, 0 = in turn
  int hash_threads = 0;                         // password-check workers, 0 = one per core
  int hash_memory_mb = 64;                      // bound on the workers' memory together
  int login_timeout_s = 60;                     // connect to logged on, at most
  int max_prelogin = 2048;                      // calls not logged on from unknown addresses; 0 = 2048
  int prelogin_known = 256;                     // ... and further ones from known addresses
  int max_prelogin_per_address = 4;             // calls not logged on from one address
  int known_days = 30;                          // a successful login makes its address known so long
  int idle_timeout_s = 900;                     // logged on and silent, at most; 0 = no limit
  int fail_limit = 5;                           // failed logins before tries are slowed
  int fail_window_min = 15;                     // the window failed logins are counted in
  int new_accounts_per_hour = 3;                // registrations from one address an hour
  int new_accounts_in_all_per_hour = 60;        // registrations from every address together
  int audit_kb = 1024;                          // AUDIT.LOG rotated past this many KiB
  int outbsz = 4096;                            // nominal output buffer of a channel
  std::string http_address = "127.0.0.1";      // the web page's listening address
  int http_port = 8080;                         // its port; 0 = none, -1 = any free one
  std::filesystem::path web;                    // the page's folder; empty = default_web_dir()
  std::vector<std::string> web_origins;         // further origins the terminal may be opened from
  std::vector<std::string> web_hosts;           // further names the page answers to (web_host_name's form)
  std::string trusted_proxy;                    // the proxy whose X-Forwarded-For counts; "" = none
  std::filesystem::path tls_cert, tls_key;      // PEM files: https/wss when both are given
  int http_per_address = 16;                    // open web connections from one address
  int http_max = 512;                           // open web connections in all
  int watch_max = 128;                          // watchers in all
  int watch_backlog_kb = 256;                   // output a watcher may leave unread before it is dropped
  std::string rlogin_address = "127.0.0.1";    // the RLogin listener's address
  int rlogin_port = 0;                          // its port; 0 = none, -1 = any free one
  std::vector<RloginPeer> rlogin_peers;         // who may send callers over RLogin
  std::string ssh_address = "127.0.0.1";       // SSH's listening address
  int ssh_port = 2222;                          // its port; 0 = none, -1 = any free one
  std::string door_tag = "DOOR";               // the tag of door callers' user-ids
  std::string door_group;                       // a group that may run doors; "" = the host's user only
  int door_minute_s = 60;                       // a minute of a door's time left, in seconds
  bool record = true;                           // every game recorded (replay/)
  int recordings_kb = 1048576;                  // the recordings on disk together, at most
  int recordings_per_player = 10;               // each player's last games kept
  std::string store = "sqlite";                 // "sqlite" (the data folder) or a PostgreSQL conninfo
  std::vector<std::string> shared_files;        // data files the shared store keeps; empty = the default
  std::string host_id;                          // this host in the shared store; "" = name:pid
  std::string host_web;                         // where other hosts reach the web page; "" = its address
  std::vector<std::string> proxy_from;          // balancers whose PROXY header is believed
  bool reuse_port = false;                      // SO_REUSEPORT on the TCP ports
};

// An integer setting: its name in the config file and on the command line
// (with "--"), where it goes, the values allowed and a line of help.
struct IntSetting {
  const char *name;          // the option's long name
  int Settings::*field;      // where it goes
  int lo, hi;                // the values allowed
  const char *help;          // for --help
};
std::span<const IntSetting> int_settings();

// The limit on calls not yet logged on from addresses not known that the
// settings give: max_prelogin, or kDefaultPrelogin when that is 0.
inline constexpr int kDefaultPrelogin = 2048;
int prelogin_limit(const Settings &s);

// Reads a config file into settings (only the names it gives change).
// Returns an empty text, or "FILE:LINE: reason" / "FILE: cannot read".
std::string load_config_file(const std::filesystem::path &file, Settings &settings);

// The module folder used when none is named: <folder of the executable>/
// ../modules/trenko.
std::filesystem::path default_module_dir();

// The web folder used when none is named: <folder of the executable>/../web.
std::filesystem::path default_web_dir();

// Adds the origins of a "web-origin" value (one, or a comma list) to the
// settings.  Returns an empty text, or why the value is refused (an origin
// is scheme://host[:port] with the scheme http or https, and nothing more).
std::string add_web_origins(const std::string &value, Settings &settings);

// The host name of a Host header (host[:port]), or of a web-host value
// when port_allowed is false: a name (letters, digits, '.', '-', '_'; at
// most 253), an IPv4 address or an IPv6 one in brackets, without its port,
// in lower case (an IPv6 address in its short form: "[::1]").  Nothing for
// an empty text, a port that is not 0 to 65535 (or, with port_allowed
// false, any port), or anything else.
std::optional<std::string> web_host_name(std::string_view text, bool port_allowed = true);

// Adds the names of a "web-host" value (one, or a comma list) to the
// settings, each as web_host_name gives it.  Returns an empty text, or why
// the value is refused.
std::string add_web_hosts(const std::string &value, Settings &settings);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SETTINGS_H
