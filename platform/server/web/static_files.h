// static_files.h -- the web folder's files, as the web page asks for them.
//
// Only regular files below the folder are served, never a listing.  The
// request's path is percent-decoded once and must then be a plain path:
// no "." or ".." part, no part beginning with a dot (hidden files), no
// empty part, no NUL, no backslash, no control byte; an encoded "/" is
// refused rather than decoded.  The file is then looked up with symbolic
// links resolved, and must still lie inside the folder (so a link that
// points out of it is not followed).  "/" is index.html; a path to a
// folder is not found.  Only files of the types below are served, with
// their Content-Type; every other name is not found.
#ifndef PILO_PLATFORM_SERVER_STATIC_FILES_H
#define PILO_PLATFORM_SERVER_STATIC_FILES_H

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::server {

// Files larger than this are not served.
inline constexpr size_t kMaxStaticFile = 16u << 20;

struct StaticLookup {
  int status = 404;                  // 200 found, 400 a path refused, 404 not found
  std::filesystem::path file;        // with 200: the file
  std::string_view content_type;     // with 200: its Content-Type
};

// The file for a request path (the target without its query), in the
// folder root (canonical).
StaticLookup find_static(const std::filesystem::path &root, std::string_view path);

// The Content-Type of a file name by its extension; empty when the type
// is not one served.
std::string_view content_type_of(const std::filesystem::path &name);

// A path percent-decoded, or nothing when an escape is broken or decodes
// to a '/' (a folder separator must be one on the wire too).
std::optional<std::string> percent_decoded(std::string_view path);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_STATIC_FILES_H
