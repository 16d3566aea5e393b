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
//   hash-threads = 2            # worker threads for password checks
#ifndef PILO_PLATFORM_SERVER_SETTINGS_H
#define PILO_PLATFORM_SERVER_SETTINGS_H

#include <filesystem>
#include <string>
#include <vector>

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
  int hash_threads = 2;                         // worker threads for password hashing
  int outbsz = 4096;                            // nominal output buffer of a channel
};

// Reads a config file into settings (only the names it gives change).
// Returns an empty text, or "FILE:LINE: reason" / "FILE: cannot read".
std::string load_config_file(const std::filesystem::path &file, Settings &settings);

// The module folder used when none is named: <folder of the executable>/
// ../modules/trenko.
std::filesystem::path default_module_dir();

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SETTINGS_H
