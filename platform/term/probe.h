// probe.h -- what the connect-time probe sends, and what it concludes.
//
// After telnet negotiation and before the login prompt the session asks
// the caller's terminal a few questions and gives it at most 2 seconds in
// all to answer (the session keeps that bound; nothing here waits).  It
// sends probe_bytes(), collects the answers with a ProbeParser
// (probeparser.h) and the terminal types and window size from telnet, and
// calls decide() on what arrived.  Whatever did not arrive in time counts
// as no answer; no answer at all gives the defaults: UTF-8, no music,
// 80x24.  (A BBS terminal that wants CP437 always answers the cursor
// test or names itself; a client that answers nothing at all is a plain
// tool in a terminal of today, and those take UTF-8.)
//
// The questions, in the order probe_bytes() sends them:
//   ESC [ 0 c              identification.  CTerm answers
//                          ESC [ = 67;84;101;114;109;<version...> c
//                          ("CTerm" in decimal codes); VT-like terminals
//                          answer ESC [ ? ... c, which decides nothing.
//   CR EF BB BF ESC [ 6 n  the UTF-8 test: EF BB BF is U+FEFF, the zero-
//                          width no-break space.  A terminal that decodes
//                          UTF-8 shows one character of width 0 (or 1), so
//                          it reports column 1 (or 2); an 8-bit terminal
//                          shows three characters and reports column 4.
//   CR ESC [ K             wipes what the test printed; the cursor is back
//                          in column 1 of the line it started on.
//   ESC 7 ESC [ 999;999 H ESC [ 6 n ESC 8 CR
//                          only when telnet gave no usable window size:
//                          the cursor goes to the bottom-right corner,
//                          its report is the screen size, and it comes
//                          back where it was (the CR puts it in column 1
//                          on a terminal that cannot restore it).
// The probe prints nothing that stays on the screen.
//
// The two cursor reports arrive in the order asked.  When only one
// arrives, its column tells which: the UTF-8 test reports a column of at
// most 4, the corner one of at least kMinCols.
//
// The decision table (first rule that applies wins):
//
//   charset
//     1. the identification says CTerm                    -> CP437
//     2. the UTF-8 test reports column 1 or 2             -> UTF-8
//        the UTF-8 test reports column 4                  -> CP437
//     3. a terminal type in the UTF-8 list (xterm*,       -> UTF-8
//        putty*, rxvt*, screen*, tmux*, linux, konsole*,
//        gnome*, alacritty*, foot*, st, st-*)
//        a terminal type in the CP437 list (ansi, ansi-*, -> CP437
//        pcansi*, scoansi*, syncterm*, cterm*)
//        (the first type seen that is in either list)
//     4. otherwise (a silent client, an unknown type)     -> UTF-8
//   music
//     1. the identification says CTerm                    -> CTerm form
//     2. a terminal type of a client known to play the    -> as sent
//        module's ESC [ M music (syncterm*, cterm*: the
//        CTerm engine's own names, seen when its
//        identification did not arrive in time)
//     3. otherwise (xterm, PuTTY, every UTF-8 terminal,   -> none
//        a silent client)
//   screen size
//     1. the telnet window size, when sane (size_is_sane) -> that size
//     2. the corner cursor report, when sane              -> its column x row
//     3. otherwise (no answer, 0x0, 999x999, garbage)     -> 80x24
//   key map: always on (the probe cannot tell; keys a terminal does not
//     send cost nothing).
//   ANSI-BBS terminal (its erase-screen also puts the cursor home):
//     the identification says CTerm, or the first terminal type in
//     either list above is in the CP437 list; otherwise not (an xterm-like
//     terminal, a silent client, an 8-bit terminal of unknown type).
//
// Terminal types compare without regard to case.  Everything here is
// pure: any thread may call it.
#ifndef PILO_PLATFORM_TERM_PROBE_H
#define PILO_PLATFORM_TERM_PROBE_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/term/settings.h"

namespace pilo::term {

// A cursor-position report, ESC [ row ; col R.
struct CursorReport {
  int row = 1;  // 1 = top
  int col = 1;  // 1 = left

  bool operator==(const CursorReport &) const = default;
};

// A device-attributes answer, ESC [ <kind> p1 ; p2 ; ... c.
struct DeviceAttributes {
  char kind = '?';          // '=' (CTerm's form) or '?' (the VT form)
  std::vector<int> params;  // the numbers in order; an empty field is 0

  bool operator==(const DeviceAttributes &) const = default;
};

// A window size as telnet reports it.
struct WindowSize {
  int cols = 0;  // width in columns
  int rows = 0;  // height in rows
};

// Everything that arrived within the probe window.
struct ProbeAnswers {
  std::vector<std::string> ttypes;               // terminal types, in the order sent, repeats cut
  std::optional<WindowSize> naws;                // the telnet window size, if any
  std::vector<DeviceAttributes> identification;  // answers to ESC [ 0 c
  std::optional<int> utf8_col;                   // column reported by the UTF-8 test
  std::optional<CursorReport> corner;            // report after the move to 999;999
};

// What decide() concluded, with the reason for each part (for the audit
// line of the call, e.g. "UTF-8 (cursor test), no music, 132x43 (window
// size)").
struct ProbeResult {
  TermSettings settings;      // charset, music, size; keymap on
  bool cterm = false;         // the terminal identified itself as CTerm
  std::string cterm_version;  // its version numbers joined by '.', e.g. "1.316"
  std::string why;            // one line: each decision and its reason
};

// The bytes the probe sends, in one piece.  ask_size adds the corner
// report; ask it when telnet gave no sane window size.
std::string probe_bytes(bool ask_size);

// Fills utf8_col and corner of answers from the cursor reports in the
// order they arrived (see the head of this file for which is which).
void assign_cursor_reports(std::span<const CursorReport> reports, bool asked_size,
                           ProbeAnswers &answers);

// Is this an identification answer of CTerm?  On yes, *version (when not
// null) gets the version numbers joined by '.'.
bool is_cterm(const DeviceAttributes &da, std::string *version = nullptr);

// The decision table above, applied to what arrived.
ProbeResult decide(const ProbeAnswers &answers);

}  // namespace pilo::term

#endif  // PILO_PLATFORM_TERM_PROBE_H
