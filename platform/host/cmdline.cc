// cmdline.cc -- the caller's line: words and commands (input, margv, ...,
// bgncnc, cncchr, cncint, ...) and the case-blind comparisons.
#include "platform/host/cmdline.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "module/host/hostif.h"

extern "C" {
char input[256];           // the caller's line; written by set_input_line or the module
int inplen;                // its length
int margc;                 // number of words
char *margv[MAXWRD];       // start of each word, in input
char *margn[MAXWRD];       // one past the end of each word, in input
char *nxtcmd = input;      // start of the next command; moved by the command calls
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The command cursor past any blanks.  A cursor the module left empty
// starts over at the line.
char *skip_blanks() {
  if (!nxtcmd) nxtcmd = input;
  while (is_blank(*nxtcmd)) ++nxtcmd;
  return nxtcmd;
}

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

namespace pilo {

void set_input_line(std::string_view line) {
  std::size_t len = line.find('\0');
  if (len == std::string_view::npos) len = line.size();
  len = std::min(len, sizeof input - 1);
  while (len > 0 && is_blank(line[len - 1])) --len;
  std::memcpy(input, line.data(), len);
  std::memset(input + len, 0, sizeof input - len);
  inplen = static_cast<int>(len);

  margc = 0;
  char *p = input;
  while (margc < MAXWRD) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    margv[margc] = p;
    while (*p && !is_blank(*p)) ++p;
    margn[margc] = p;
    ++margc;
  }
  for (int i = margc; i < MAXWRD; ++i) margv[i] = margn[i] = nullptr;
  nxtcmd = input;
}

}  // namespace pilo

extern "C" {

void bgncnc(void) {
  // The next command starts where the last one ended, so a module works
  // through a line of several commands by calling bgncnc before each.  A
  // cursor outside the line (the module replaced it) starts it afresh.
  const size_t len = strnlen(input, sizeof input);
  if (nxtcmd == nullptr || nxtcmd < input || nxtcmd > input + len) nxtcmd = input;
  skip_blanks();
}

int endcnc(void) { return *skip_blanks() == '\0' ? 1 : 0; }

int cncchr(void) {
  char *p = skip_blanks();
  if (!*p) return 0;
  const int c = upper(*p);
  nxtcmd = p + 1;
  skip_blanks();
  return c;
}

long cncint(void) {
  char *p = skip_blanks();
  char *q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!std::isdigit(static_cast<unsigned char>(*q))) {
    // No number here: the word is dropped.
    while (*p && !is_blank(*p)) ++p;
    nxtcmd = p;
    skip_blanks();
    return -1;
  }
  long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
    const int d = *q - '0';
    if (v <= (LONG_MAX - d) / 10)
      v = v * 10 + d;
    else
      v = LONG_MAX;  // too long: held at the largest value
  }
  nxtcmd = q;
  skip_blanks();
  return negative ? -v : v;
}

void cncall(void) {
  if (!nxtcmd) nxtcmd = input;
  nxtcmd += std::strlen(nxtcmd);
}

int sameas(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return 0;
  return *a == *b ? 1 : 0;
}

int sameto(const char *prefix, const char *s) {
  if (!prefix) prefix = "";
  if (!s) s = "";
  for (; *prefix; ++prefix, ++s)
    if (!*s || upper(*prefix) != upper(*s)) return 0;
  return 1;
}

}  // extern "C"
