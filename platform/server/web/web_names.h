// web_names.h -- whom the web page answers and believes: the names it
// answers to (a Host header naming any other is refused before anything
// is served), the origins whose pages may open the terminal, the caller's
// address behind the trusted proxy, and the user-id a /watch/ path names.
// Pure functions of their arguments (web_host_names reads the machine's
// names and interfaces).
#ifndef PILO_PLATFORM_SERVER_WEB_WEB_NAMES_H
#define PILO_PLATFORM_SERVER_WEB_WEB_NAMES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/ops/settings.h"

namespace pilo::server {

// The caller's address behind a trusted proxy: the last address of an
// X-Forwarded-For header (the one the proxy added), or empty when it
// names none.
std::string forwarded_address(std::string_view header);

// The user-id a /watch/ path names: percent-escapes decoded, 1 to
// kMaxUserid printable ASCII characters, no '/'.  Nothing for anything
// else.
std::optional<std::string> watch_userid(std::string_view path);
// The same for any path that begins with prefix (/games/USERID).
std::optional<std::string> userid_after(std::string_view path, std::string_view prefix);

// Is origin (an Origin header) allowed for a page served as host (a Host
// header), with origins (lower case) allowed besides?
bool origin_allowed(std::string_view origin, std::string_view host,
                    const std::vector<std::string> &origins);

// The names the page answers to, in web_host_name's form, sorted: the
// listen address (every address of the machine's interfaces when it is
// 0.0.0.0 or ::), localhost, 127.0.0.1 and [::1], the machine's host name
// and the names /etc/hosts gives it, the web-host settings and the hosts
// of the web-origin settings.
std::vector<std::string> web_host_names(const Settings &settings);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WEB_WEB_NAMES_H
