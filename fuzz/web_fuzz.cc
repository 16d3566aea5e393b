// web_fuzz.cc -- the web page's parsers under any bytes at all: the
// window-size message, the window size in the terminal's address, the
// request path the static files are looked up by, and a Host header's
// name.
//
// A size, when one is found, has at most four digits a number; a message
// that parses is at most kMaxControlMessage bytes.  A path is found only
// as a regular file inside the folder, and never when it holds a ".."
// part, plain or encoded.  A Host's name is lower case, has no port and
// reads as itself again (as a web-host value too).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/net/web_control.h"
#include "platform/server/ops/settings.h"
#include "platform/server/web/static_files.h"

namespace {

// A small web folder of the target's own, made once and removed at exit.
struct WebFolder {
  std::filesystem::path root;
  WebFolder() {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("pilo-web-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p / "vendor");
    std::ofstream(p / "index.html") << "x";
    std::ofstream(p / "vendor" / "xterm.js") << "x";
    root = std::filesystem::canonical(p);
  }
  ~WebFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const std::filesystem::path &folder() {
  static const WebFolder f;
  return f.root;
}

void check_size(const std::optional<pilo::net::WindowSize> &s) {
  if (s && (s->cols < 0 || s->cols > 9999 || s->rows < 0 || s->rows > 9999)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  auto message = pilo::net::parse_window_message(in);
  check_size(message);
  if (message && in.size() > pilo::net::kMaxControlMessage) std::abort();
  check_size(pilo::net::parse_window_query(in));

  if (std::optional<std::string> name = pilo::server::web_host_name(in)) {
    if (name->empty() || name->size() > 255) std::abort();
    for (char c : *name)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (name->front() != '[' && name->find(':') != std::string::npos) std::abort();
    if (pilo::server::web_host_name(*name, false) != name) std::abort();
  }

  std::string path = "/" + std::string(in);
  pilo::server::StaticLookup found = pilo::server::find_static(folder(), path);
  if (found.status == 200) {
    const std::string f = found.file.string();
    if (f.rfind(folder().string() + "/", 0) != 0) std::abort();
    if (!std::filesystem::is_regular_file(found.file)) std::abort();
    if (path.find("/../") != std::string::npos || path.find("%2e%2e") != std::string::npos ||
        path.find("%2E%2E") != std::string::npos)
      std::abort();
  }
  return 0;
}
