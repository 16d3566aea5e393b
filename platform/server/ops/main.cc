// main.cc -- pilohost: the Pilo host server and its operator's commands.
//
//   pilohost serve [--config FILE] [--data DIR] [--port N] ...
//   pilohost user add NAME [--sysop] [--keys K,...] [--password-stdin]
//   pilohost user list
//   pilohost user del NAME
//   pilohost user key add NAME      (one OpenSSH public key line on standard input)
//   pilohost user key list NAME
//   pilohost user key del NAME N|FINGERPRINT
//   pilohost door DROPFILE [--config FILE] [--data DIR]  (run by a BBS: its caller, relayed)
//   pilohost watch USERID [--config FILE] [--data DIR] [--cp437]  (the sysop watches a caller)
//   pilohost replay ID [--config FILE] [--data DIR] [--speed N] [--cp437]
//                                                (the sysop plays a recorded game)
//   pilohost store move --data DIR --to URL  (a data folder's accounts and scores into a store)
//
// docs/host.md is the operator's guide.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>

#include "platform/server/ops/door_command.h"
#include "platform/server/ops/replay_command.h"
#include "platform/server/server.h"
#include "platform/server/ops/settings.h"
#include "platform/server/ops/store_command.h"
#include "platform/server/ops/user_command.h"

using pilo::server::Settings;

namespace {

// The --config FILE of the command line, if any (it is read before the
// other options, which override it).
std::string config_arg(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) return argv[i + 1];
    if (a.rfind("--config=", 0) == 0) return a.substr(9);
  }
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  // SIGINT and SIGTERM are blocked before anything else runs and before
  // any thread exists, so every thread the host makes (the connection
  // loops, the password workers, the modules' own threads) inherits the
  // block.  serve keeps them blocked for the life of the process: its
  // main loop reads them (Server::run), and one that comes while the host
  // starts waits, pending, until it has started.  (One that comes before
  // main(), while the kernel and the loader start the process and map its
  // libraries, ends it as it would any program: only a parent that starts
  // the host with them blocked closes that window.)  The other commands get
  // back the mask they were started with once the command line says which
  // one runs, and take the signals as they always have: user and door end
  // at one, as any command does; watch takes it with its own handler
  // (door_command.cc).
  sigset_t stop_signals, started_with;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &started_with);
  const auto unblock_stop_signals = [&started_with] {
    pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
  };
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail with an error the host reports,
  // rather than ending the host.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every call holds a socket: the host may open as many files as the
  // hard limit allows, not only the soft limit it was started with.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  Settings settings;
  if (std::string cfg = config_arg(argc, argv); !cfg.empty()) {
    if (std::string err = pilo::server::load_config_file(cfg, settings); !err.empty()) {
      std::fprintf(stderr, "pilohost: %s\n", err.c_str());
      return pilo::server::kExitUsage;
    }
  }

  CLI::App app{"pilohost: the Pilo host server"};
  app.require_subcommand(1);
  std::string config;
  std::string data = settings.data.string();

  CLI::App *serve = app.add_subcommand("serve", "serve callers over telnet, SSH and the web");
  serve->add_option("--config", config, "config file of name = value lines");
  serve->add_option("--data", data, "the data folder")->capture_default_str();
  serve->add_option("--address", settings.address, "address to listen on")->capture_default_str();
  std::vector<std::string> modules;
  serve->add_option("--module", modules, "a module folder (repeatable; default ../modules/trenko "
                                         "beside the program)");
  // Two plain flags, so that the help shows no confusing default.
  serve->add_flag_callback(
      "--register", [&settings] { settings.allow_register = true; },
      "let callers make their own accounts with NEW (the default)");
  serve->add_flag_callback(
      "--no-register", [&settings] { settings.allow_register = false; },
      "only the operator makes accounts");
  serve->add_flag_callback(
      "--record", [&settings] { settings.record = true; }, "record every game (the default)");
  serve->add_flag_callback(
      "--no-record", [&settings] { settings.record = false; }, "record no game");
  serve->add_option("--http-address", settings.http_address, "address the web page listens on")
      ->capture_default_str();
  serve->add_option("--ssh-address", settings.ssh_address, "address SSH listens on")
      ->capture_default_str();
  std::string web = settings.web.string();
  serve->add_option("--web", web, "the web page's folder (default ../web beside the program)");
  std::vector<std::string> origins;
  serve->add_option("--web-origin", origins,
                    "a further origin the terminal may be opened from, scheme://host[:port] "
                    "(repeatable, or a comma list)");
  std::vector<std::string> hosts;
  serve->add_option("--web-host", hosts,
                    "a further host name the web page answers to, besides its own addresses, "
                    "localhost and the machine's names (repeatable, or a comma list)");
  serve->add_option("--trusted-proxy", settings.trusted_proxy,
                    "address of a reverse proxy whose X-Forwarded-For is believed");
  serve->add_option("--rlogin-address", settings.rlogin_address,
                    "address the RLogin listener listens on (its peers: rlogin-peer in the config)")
      ->capture_default_str();
  serve->add_option("--store", settings.store,
                    "sqlite (the data folder), or postgresql://... : the store several hosts share")
      ->capture_default_str();
  serve->add_option("--shared-file", settings.shared_files,
                    "a module's data file the shared store keeps (repeatable; default TRENKO.DAT and TRENKO.VRS)");
  serve->add_option("--host-id", settings.host_id,
                    "this host among those of one store (default: the machine's name:pid)");
  serve->add_option("--host-web", settings.host_web,
                    "ADDRESS:PORT where the other hosts reach this host's web page");
  serve->add_option("--proxy-from", settings.proxy_from,
                    "ADDRESS[/PREFIX] of a balancer whose PROXY header names the caller (telnet, "
                    "SSH, RLogin; repeatable)");
  serve->add_flag("--reuse-port,!--no-reuse-port", settings.reuse_port,
                  "let several hosts on this machine listen on the same ports (SO_REUSEPORT)");
  std::string tls_cert = settings.tls_cert.string(), tls_key = settings.tls_key.string();
  serve->add_option("--tls-cert", tls_cert, "PEM certificate (chain): https and wss on the web port");
  serve->add_option("--tls-key", tls_key, "PEM private key of --tls-cert");
  for (const pilo::server::IntSetting &is : pilo::server::int_settings())
    serve->add_option(std::string("--") + is.name, settings.*is.field, is.help)
        ->check(CLI::Range(is.lo, is.hi))
        ->capture_default_str();

  CLI::App *user = app.add_subcommand("user", "the callers' accounts");
  user->require_subcommand(1);
  user->add_option("--data", data, "the data folder")->capture_default_str();
  std::string store = settings.store;
  user->add_option("--store", store, "sqlite (the data folder's) or postgresql://...")
      ->capture_default_str();
  pilo::server::UserAddOptions add;
  std::string keys;
  CLI::App *uadd = user->add_subcommand("add", "make an account");
  uadd->add_option("NAME", add.userid, "the user-id")->required();
  uadd->add_flag("--sysop", add.sysop, "the master flag: every key");
  uadd->add_option("--keys", keys, "keys the account holds, K1,K2,...");
  uadd->add_flag("--password-stdin", add.password_stdin, "read the password from standard input");
  uadd->add_flag("--color,!--no-color", add.color, "the colour wish");
  uadd->add_option("--charset", add.charset, "auto, cp437 or utf8")
      ->check(CLI::IsMember({"auto", "cp437", "utf8"}));
  uadd->add_option("--data", data, "the data folder");
  uadd->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  CLI::App *ulist = user->add_subcommand("list", "list the accounts");
  ulist->add_option("--data", data, "the data folder");
  ulist->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  std::string delname;
  CLI::App *udel = user->add_subcommand("del", "delete an account");
  udel->add_option("NAME", delname, "the user-id")->required();
  udel->add_option("--data", data, "the data folder");
  udel->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  CLI::App *ukey = user->add_subcommand("key", "the SSH public keys an account logs in with");
  ukey->require_subcommand(1);
  ukey->add_option("--data", data, "the data folder");
  ukey->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  std::string keyname, which;
  CLI::App *kadd = ukey->add_subcommand("add", "add the OpenSSH public key line on standard input");
  kadd->add_option("NAME", keyname, "the user-id")->required();
  kadd->add_option("--data", data, "the data folder");
  kadd->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  CLI::App *klist = ukey->add_subcommand("list", "list the account's keys");
  klist->add_option("NAME", keyname, "the user-id")->required();
  klist->add_option("--data", data, "the data folder");
  klist->add_option("--store", store, "sqlite or postgresql://... (the shared store)");
  CLI::App *kdel = ukey->add_subcommand("del", "delete a key, by its number in the list or its fingerprint");
  kdel->add_option("NAME", keyname, "the user-id")->required();
  kdel->add_option("WHICH", which, "N or SHA256:...")->required();
  kdel->add_option("--data", data, "the data folder");
  kdel->add_option("--store", store, "sqlite or postgresql://... (the shared store)");

  CLI::App *door = app.add_subcommand(
      "door", "run as a BBS's door: relay the caller the drop file names to the running host");
  std::string drop_file;
  door->add_option("DROPFILE", drop_file, "DOOR32.SYS or DOOR.SYS")->required();
  door->add_option("--config", config, "the host's config file (for its data folder)");
  door->add_option("--data", data, "the running host's data folder")->capture_default_str();

  CLI::App *watch = app.add_subcommand(
      "watch", "watch a caller's screen live, read-only, in this terminal (Ctrl-C leaves)");
  std::string watched;
  bool watch_cp437 = false;
  watch->add_option("USERID", watched, "the caller to watch")->required();
  watch->add_option("--config", config, "the host's config file (for its data folder)");
  watch->add_option("--data", data, "the running host's data folder")->capture_default_str();
  watch->add_flag("--cp437", watch_cp437, "this terminal shows CP437 (else UTF-8)");

  CLI::App *replay = app.add_subcommand(
      "replay", "play a recorded game in this terminal (Ctrl-C leaves)");
  std::string replay_id;
  double replay_speed = 1;
  bool replay_cp437 = false;
  replay->add_option("ID", replay_id, "the recording (its /replay/ID on the web page)")->required();
  replay->add_option("--config", config, "the host's config file (for its data folder)");
  replay->add_option("--data", data, "the host's data folder")->capture_default_str();
  replay->add_option("--speed", replay_speed, "times as fast as it was played")
      ->capture_default_str();
  replay->add_flag("--cp437", replay_cp437, "this terminal shows CP437 (else UTF-8)");
  CLI::App *storec = app.add_subcommand("store", "the store several hosts share");
  storec->require_subcommand(1);
  std::string move_to;
  CLI::App *smove = storec->add_subcommand(
      "move", "copy a data folder's accounts and high scores into an empty PostgreSQL store");
  smove->add_option("--data", data, "the data folder")->capture_default_str();
  smove->add_option("--to", move_to, "the store: postgresql://...")->required();
  std::vector<std::string> move_files;
  smove->add_option("--shared-file", move_files,
                    "a module's data file to copy too (repeatable; default TRENKO.DAT and TRENKO.VRS)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    unblock_stop_signals();
    return app.exit(e) == 0 ? 0 : pilo::server::kExitUsage;
  }
  if (!*serve) unblock_stop_signals();

  if (*serve) {
    settings.data = data;
    if (!modules.empty()) settings.modules.assign(modules.begin(), modules.end());
    settings.web = web;
    settings.tls_cert = tls_cert;
    settings.tls_key = tls_key;
    if (!origins.empty()) settings.web_origins.clear();
    for (const std::string &o : origins) {
      if (std::string why = pilo::server::add_web_origins(o, settings); !why.empty()) {
        std::fprintf(stderr, "pilohost: %s\n", why.c_str());
        return pilo::server::kExitUsage;
      }
    }
    if (!hosts.empty()) settings.web_hosts.clear();
    for (const std::string &h : hosts) {
      if (std::string why = pilo::server::add_web_hosts(h, settings); !why.empty()) {
        std::fprintf(stderr, "pilohost: %s\n", why.c_str());
        return pilo::server::kExitUsage;
      }
    }
    if (settings.tls_cert.empty() != settings.tls_key.empty()) {
      std::fprintf(stderr, "pilohost: --tls-cert and --tls-key go together\n");
      return pilo::server::kExitUsage;
    }
    pilo::server::Server server(settings);
    return server.run();
  }
  if (*door) return pilo::server::run_door(drop_file, data);
  if (*watch) return pilo::server::run_watch(watched, data, !watch_cp437);
  if (*replay) return pilo::server::run_replay(replay_id, data, replay_speed, !replay_cp437);
  if (*smove) return pilo::server::run_store_move(data, move_to, move_files);
  pilo::server::UserCommand cmd(data, store);
  if (*uadd) {
    add.keys = pilo::accounts::split_keys(keys);
    return cmd.add(add);
  }
  if (*ulist) return cmd.list();
  if (*udel) return cmd.remove(delname);
  if (*kadd) return cmd.add_key(keyname);
  if (*klist) return cmd.list_keys(keyname);
  if (*kdel) return cmd.remove_key(keyname, which);
  return pilo::server::kExitUsage;
}
