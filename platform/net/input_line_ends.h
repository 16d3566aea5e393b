// input_line_ends.h -- the caller's line ends, made one CR.
//
// A client ends a line with CR LF, CR NUL, a lone CR or a lone LF,
// depending on the client and its mode; each of them becomes one CR, even
// when its two bytes arrive in different reads.  Every transport hands the
// call its caller's bytes this way.
//
// Threads: one reader belongs to one thread (its call's loop).
#ifndef PILO_PLATFORM_NET_INPUT_LINE_ENDS_H
#define PILO_PLATFORM_NET_INPUT_LINE_ENDS_H

#include <string>
#include <string_view>

namespace pilo::net {

class InputLineEnds {
 public:
  // Appends bytes to out, every line end as one CR.
  void take(std::string_view bytes, std::string &out);

 private:
  bool after_cr_ = false;  // the last byte taken was a CR
};

}  // namespace pilo::net

#endif  // PILO_PLATFORM_NET_INPUT_LINE_ENDS_H
