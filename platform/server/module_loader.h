// module_loader.h -- a module folder loaded as a dynamic library.
//
// A module folder is named after the module's code in small letters
// ("trenko") and holds <code>.so, which exports the C routine
// _init__<code>, and files/, the module's files for the data folder.  The
// library is opened with every symbol resolved at once, against the host
// program (which exports the calls of module/host/hostif.h); the host knows it as
// "<CODE>.DLL" (GetModuleHandleA).
#ifndef PILO_PLATFORM_SERVER_MODULE_LOADER_H
#define PILO_PLATFORM_SERVER_MODULE_LOADER_H

#include <filesystem>
#include <optional>
#include <string>

namespace pilo::server {

struct LoadedModule {
  std::string code;                 // "trenko"
  std::string libname;              // "TRENKO.DLL"
  std::filesystem::path dir;        // the module folder, absolute
  std::filesystem::path files;      // its files/ folder
  void *handle = nullptr;           // from dlopen; never closed
  void (*init)(void) = nullptr;     // _init__<code>
};

class ModuleLoader {
 public:
  // Opens the library of the module folder dir and finds its start-up
  // routine (not called).  Nothing, with *error, when the folder, the
  // library or the routine is missing or the library cannot be loaded.
  static std::optional<LoadedModule> load(const std::filesystem::path &dir, std::string *error);
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_MODULE_LOADER_H
