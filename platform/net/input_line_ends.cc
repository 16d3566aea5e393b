// input_line_ends.cc -- CR LF, CR NUL, CR and LF as one CR.
#include "platform/net/input_line_ends.h"

namespace pilo::net {

void InputLineEnds::take(std::string_view bytes, std::string &out) {
  for (char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n' || c == '\0') continue;  // the second byte of CR LF / CR NUL
    }
    if (c == '\r') {
      out.push_back('\r');
      after_cr_ = true;
    } else if (c == '\n') {
      out.push_back('\r');  // a lone LF
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace pilo::net
