// lineends.cc -- lone carriage returns made CR LF.
#include "platform/chan/lineends.h"

namespace pilo {

void LineEnds::expand(std::string_view in, std::string &out) {
  for (char c : in) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // the LF that was sent with the CR
    }
    out.push_back(c);
    if (c == '\r') {
      out.push_back('\n');
      after_cr_ = true;
    }
  }
}

}  // namespace pilo
