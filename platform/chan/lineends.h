// lineends.h -- a carriage return as a caller's terminal needs it.
//
// Modules end their lines with a carriage return, as host texts always
// have: the instructions viewer sends each line of its file ending in a
// CR alone.  On a terminal a lone CR only goes back to the first column,
// so outside full-screen play (translation modes XLT_TERM and XLT_ASCII)
// the host sends every CR that no LF follows as CR LF.  Full-screen play
// (XLT_SCREEN) positions its output with escapes and is left alone.
//
// Stateful across calls: a CR at the end of one write and an LF at the
// start of the next are one line end, not two.  One expander per channel.
#ifndef PILO_PLATFORM_CHAN_LINEENDS_H
#define PILO_PLATFORM_CHAN_LINEENDS_H

#include <string>
#include <string_view>

namespace pilo {

class LineEnds {
 public:
  // Appends in to out, each CR that no LF follows made CR LF.
  void expand(std::string_view in, std::string &out);
  // Forgets a CR at the end of the last write (the channel was reset).
  void reset() { after_cr_ = false; }

 private:
  bool after_cr_ = false;  // the last byte written was a CR, sent as CR LF
};

}  // namespace pilo

#endif  // PILO_PLATFORM_CHAN_LINEENDS_H
