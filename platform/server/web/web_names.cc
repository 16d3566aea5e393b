// web_names.cc -- whom the web page answers and believes: the names it
// answers to, the origins whose pages may open the terminal, the caller's
// address behind the trusted proxy, and the user-id a /watch/ path names.
#include "platform/server/web/web_names.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <fstream>

#include "platform/accounts/account_store.h"
#include "platform/server/web/static_files.h"

namespace pilo::server {

namespace asio = boost::asio;

namespace {

constexpr size_t kMaxHostsFile = 64 * 1024;  // of /etc/hosts, read for the machine's names

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string forwarded_address(std::string_view header) {
  size_t comma = header.rfind(',');
  std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  boost::system::error_code ec;
  auto a = asio::ip::make_address(std::string(last), ec);
  if (ec) return "";
  return a.to_string();
}

std::optional<std::string> watch_userid(std::string_view path) {
  return userid_after(path, "/watch/");
}

std::optional<std::string> userid_after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::optional<std::string> id = percent_decoded(path.substr(prefix.size()));
  if (!id || id->empty() || id->size() > accounts::kMaxUserid) return std::nullopt;
  for (unsigned char c : *id)
    if (c < 0x20 || c > 0x7E || c == '/') return std::nullopt;
  return id;
}

bool origin_allowed(std::string_view origin, std::string_view host,
                    const std::vector<std::string> &origins) {
  if (origin.empty()) return false;
  const std::string o = lower(origin);
  for (const std::string &allowed : origins)
    if (o == allowed) return true;
  if (host.empty()) return false;
  const std::string h = lower(host);
  return o == "http://" + h || o == "https://" + h;
}

namespace {

// The text of an address as a Host names it: an IPv6 one in brackets,
// without its scope.
std::string host_text(const asio::ip::address &a) {
  if (a.is_v4()) return a.to_string();
  return "[" + asio::ip::address_v6(a.to_v6().to_bytes()).to_string() + "]";
}

// Every address of the machine's interfaces.
std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
      out.push_back(host_text(asio::ip::address_v4(ntohl(in->sin_addr.s_addr))));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
      out.push_back(host_text(asio::ip::address_v6(bytes)));
    }
  }
  freeifaddrs(list);
  return out;
}

// The machine's own names: its host name, and every name of the lines of
// /etc/hosts that name it (its canonical name first among them).  The
// file is read here rather than through the resolver, which may ask DNS
// and wait on the network.
std::vector<std::string> machine_names() {
  std::vector<std::string> out;
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return out;
  const std::string self = lower(buf);
  out.push_back(self);
  std::ifstream in("/etc/hosts");
  std::string line;
  size_t read = 0;
  while (read < kMaxHostsFile && std::getline(in, line)) {
    read += line.size() + 1;
    line = lower(line.substr(0, line.find('#')));
    std::istringstream words(line);
    std::string address, name;
    std::vector<std::string> names;
    words >> address;
    while (words >> name) names.push_back(name);
    if (std::find(names.begin(), names.end(), self) != names.end())
      out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

}  // namespace

std::vector<std::string> web_host_names(const Settings &settings) {
  std::vector<std::string> names;
  auto add = [&names](std::string_view text) {
    if (std::optional<std::string> name = web_host_name(text)) names.push_back(*name);
  };
  for (const char *own : {"localhost", "127.0.0.1", "[::1]"}) add(own);
  // Callers come by the listen address, or by any of the machine's when
  // it listens on every one.
  boost::system::error_code ec;
  const asio::ip::address listen = asio::ip::make_address(settings.http_address, ec);
  if (!ec && listen.is_unspecified()) {
    for (const std::string &a : interface_addresses()) add(a);
  } else if (!ec) {
    add(host_text(listen));
  }
  for (const std::string &n : machine_names()) add(n);
  for (const std::string &h : settings.web_hosts) add(h);
  for (const std::string &o : settings.web_origins) {
    const size_t sep = o.find("://");
    if (sep != std::string::npos) add(std::string_view(o).substr(sep + 3));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace pilo::server
