// module_loader.cc -- dlopen of a module folder's library.
#include "platform/server/module_loader.h"

#include <dlfcn.h>

#include <cctype>

namespace fs = std::filesystem;

namespace pilo::server {

std::optional<LoadedModule> ModuleLoader::load(const fs::path &dir, std::string *error) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec).lexically_normal();
  // A path such as "mods/trenko/" keeps its final slash through lexically_normal and so has no
  // filename; its parent "mods/trenko" gives "trenko" as the code below.
  if (!abs.empty() && !abs.has_filename()) abs = abs.parent_path();
  if (ec || !fs::is_directory(abs, ec)) {
    *error = dir.string() + ": no such module folder";
    return std::nullopt;
  }
  LoadedModule m;
  m.dir = abs;
  m.files = abs / "files";
  m.code = abs.filename().string();
  // A folder "Trenko" gives the code "trenko", hence trenko.so and _init__trenko, while dir keeps
  // the folder's own case.
  for (char &c : m.code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m.libname = m.code;
  for (char &c : m.libname) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m.libname += ".DLL";
  fs::path lib = abs / (m.code + ".so");
  if (!fs::exists(lib, ec)) {
    *error = lib.string() + ": the module's library is missing";
    return std::nullopt;
  }
  dlerror();
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols from resolving references in libraries loaded later.
  m.handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    const char *why = dlerror();
    *error = lib.string() + ": cannot load: " + (why ? why : "unknown reason");
    return std::nullopt;
  }
  std::string init = "_init__" + m.code;
  void *sym = dlsym(m.handle, init.c_str());
  if (sym == nullptr) {
    *error = lib.string() + ": exports no " + init;
    return std::nullopt;
  }
  // The library's static constructors have already run inside dlopen, before init is called.
  m.init = reinterpret_cast<void (*)(void)>(sym);
  return m;
}

}  // namespace pilo::server
