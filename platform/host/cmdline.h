// cmdline.h -- the caller's line, parsed into words and taken as commands.
//
// When the line editor has a finished line it calls set_input_line, then
// the input routine of the module the caller is in.  The module reads the
// line through the C variables of module/host/hostif.h (input, inplen, margc,
// margv, margn, nxtcmd) and takes commands from it one after another with
// bgncnc, cncchr, cncint, endcnc and cncall: one line may hold several
// commands ("P 5" chooses PLAY, then level 5).
//
// The line stays whole in input: margv[i] points at the first character of
// word i and margn[i] just past its last one, and nothing is overwritten.
// A module may replace the line itself (say with a one-character default
// answer) by writing input, margv, margn, margc and inplen and calling
// bgncnc; the command calls read only input from nxtcmd on.  bgncnc does
// not rewind: it begins the next command where the last one ended.
//
// Host thread only.
#ifndef PILO_PLATFORM_HOST_CMDLINE_H
#define PILO_PLATFORM_HOST_CMDLINE_H

#include <string_view>

namespace pilo {

// Makes line the caller's current line: copied into input (cut to 255
// characters, or at a NUL), trailing blanks removed, inplen set, split on
// blanks (spaces and tabs) into at most MAXWRD words, nxtcmd at the start.
void set_input_line(std::string_view line);

}  // namespace pilo

#endif  // PILO_PLATFORM_HOST_CMDLINE_H
