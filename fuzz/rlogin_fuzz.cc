// rlogin_fuzz.cc -- the parsers of the BBS ways in under any bytes at
// all: the RLogin handshake's fields (whole and split), its terminal
// field, the window-change filter, and the door drop files.
//
// No field is ever longer than its bound and whole or split input reads
// the same fields, the filter never gives more bytes than it took, and a drop
// file that parses has an alias without control characters and a time left
// within its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/rlogin_codec.h"
#include "platform/server/ops/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  pilo::net::NulFields whole(4, pilo::net::kMaxHandshakeField);
  size_t used = whole.feed(in);
  if (used > in.size()) std::abort();
  pilo::net::NulFields split(4, pilo::net::kMaxHandshakeField);
  size_t used_split = 0;
  for (size_t i = 0; i < in.size(); i += 3) used_split += split.feed(in.substr(i, 3));
  if (split.state() != whole.state() || split.fields() != whole.fields()) std::abort();
  for (const std::string &f : whole.fields())
    if (f.size() > pilo::net::kMaxHandshakeField) std::abort();
  (void)used_split;

  pilo::net::RloginTerminal t = pilo::net::parse_terminal_field(in);
  if (t.speed < 0 || t.type.size() > in.size()) std::abort();

  pilo::net::WindowFilter w;
  size_t out = 0;
  for (size_t i = 0; i < in.size(); i += 5) out += w.feed(in.substr(i, 5)).data.size();
  if (out > in.size()) std::abort();

  pilo::server::DropParse d = pilo::server::parse_drop_file(in);
  if (d.ok()) {
    if (d.file.alias.empty() || d.file.seconds_left < 0 ||
        d.file.seconds_left > pilo::server::kMaxMinutesLeft * 60)
      std::abort();
    for (unsigned char c : d.file.alias)
      if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
