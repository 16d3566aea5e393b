// store_command.h -- "pilohost store move": a single host's data folder
// into the store several hosts share.
//
//   pilohost store move --data DIR --to postgresql://... [--shared-file NAME]
//
// Copies the data folder's accounts (their password hashes as they are,
// so every password keeps working), their SSH keys and terminal profiles,
// where they logged on from, and the modules' data files the shared store
// is to keep (TRENKO.DAT, the high scores, and TRENKO.VRS, the versus
// results, unless --shared-file names others) into a store that holds no account and no record yet; a store
// that does is refused, so nothing is ever merged by mistake.  The data
// folder is only read.  Stop the host first: what it writes meanwhile is
// not moved.  Exit 0 when everything was copied, 1 otherwise (the store
// then holds part of it: empty it before trying again).
#ifndef PILO_PLATFORM_SERVER_STORE_COMMAND_H
#define PILO_PLATFORM_SERVER_STORE_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

namespace pilo::server {

int run_store_move(const std::filesystem::path &data, const std::string &to,
                   std::vector<std::string> files);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_STORE_COMMAND_H
