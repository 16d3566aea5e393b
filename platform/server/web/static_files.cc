// static_files.cc -- safe paths into the web folder.
#include "platform/server/web/static_files.h"

#include <optional>

namespace pilo::server {
namespace fs = std::filesystem;

namespace {

struct TypeRow {
  const char *ext;   // the extension, dot included
  const char *type;  // its Content-Type
};

// Both the map to a Content-Type and the list of what may be served: an extension without a row is
// not found. The match is exact, so ".HTML" has no type.
const TypeRow kTypes[] = {
    {".html", "text/html; charset=utf-8"},       // pages
    {".js", "text/javascript; charset=utf-8"},   // scripts
    {".mjs", "text/javascript; charset=utf-8"},  // script modules
    {".css", "text/css; charset=utf-8"},         // style sheets
    {".json", "application/json"},               // data
    {".map", "application/json"},                // source maps
    {".txt", "text/plain; charset=utf-8"},       // text
    {".svg", "image/svg+xml"},                   // drawings
    {".png", "image/png"},                       // pictures
    {".ico", "image/x-icon"},                    // the page's icon
    {".woff2", "font/woff2"},                    // fonts
    {".woff", "font/woff"},                      //
    {".ttf", "font/ttf"},                        //
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Two characters must follow the '%': in "a%4" i is 1 and the size 3, so 3 >= 3 refuses it.
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '/') return std::nullopt;
    // The decoded character is not looked at again, so "%252e" becomes "%2e" and not a dot.
    out += c;
    i += 2;
  }
  return out;
}

namespace {

// Compares whole parts rather than text, so /srv/web2 is not inside /srv/web. Both paths must be
// canonical, or a ".." or a link could pass as lying inside.
bool inside(const fs::path &root, const fs::path &p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

}  // namespace

// Only the last extension counts: "app.js.map" is ".map". The view returned points at a string
// literal, so it stays valid.
std::string_view content_type_of(const fs::path &name) {
  const std::string ext = name.extension().string();
  for (const TypeRow &t : kTypes)
    if (ext == t.ext) return t.type;
  return {};
}

// The path's text is checked before the disk is touched, and a refusal there is 400. Whatever
// fails on the disk (missing, outside the folder, no type, too large) leaves the default 404.
StaticLookup find_static(const fs::path &root, std::string_view path) {
  StaticLookup out;
  if (path.empty() || path[0] != '/') {
    out.status = 400;
    return out;
  }
  std::optional<std::string> plain = percent_decoded(path);
  if (!plain) {
    out.status = 400;
    return out;
  }
  // Without its leading '/', or root / rel would drop root and take rel as an absolute path.
  // "//etc" still begins with '/' here and is refused for its empty first part.
  std::string rel = plain->substr(1);
  if (rel.empty()) rel = "index.html";
  // Every part a plain name.
  size_t from = 0;
  // The <= lets a path ending in '/' reach its empty last part: for "a/" from becomes 2, the size,
  // and the empty part is refused.
  while (from <= rel.size()) {
    size_t slash = rel.find('/', from);
    std::string_view part = std::string_view(rel).substr(
        from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part.empty() || part[0] == '.') {
      out.status = 400;
      return out;
    }
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') {
        out.status = 400;
        return out;
      }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  std::error_code ec;
  fs::path file = fs::canonical(root / rel, ec);
  if (ec || !inside(root, file) || !fs::is_regular_file(file, ec)) return out;
  // The type is that of the file a link leads to, not of the name asked for.
  std::string_view type = content_type_of(file);
  if (type.empty()) return out;
  auto size = fs::file_size(file, ec);
  if (ec || size > kMaxStaticFile) return out;
  out.status = 200;
  out.file = file;
  out.content_type = type;
  return out;
}

}  // namespace pilo::server
