// prompt.cc -- the prompt buffer: text a user-context routine collects
// (prf, prfmsg) and sends to a channel in one piece (outprf).
//
// The buffer is one static block of kSize bytes.  Appends never write past
// its last byte, which is kept for the terminator: text that does not fit
// is cut.  A module may move prfptr itself (the prompt routine cuts the
// default character by overwriting it with NUL and leaves prfptr behind
// it), so outprf skips NUL bytes, and a prfptr outside the buffer is
// brought back inside before anything is written.  Host thread only.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "module/host/hostif.h"

namespace {

constexpr int kSize = 16384;
char g_buffer[kSize];  // the prompt buffer; written by prf, prfmsg, clrprf, outprf and modules

char *const kFirst = g_buffer;
char *const kLast = g_buffer + kSize - 1;  // kept for the terminator

// prfptr, brought inside the buffer (at most at kLast).
char *clamped_end() {
  const auto p = reinterpret_cast<std::uintptr_t>(prfptr);
  if (p < reinterpret_cast<std::uintptr_t>(kFirst)) {
    prfptr = kFirst;
    *prfptr = '\0';
  } else if (p > reinterpret_cast<std::uintptr_t>(kLast)) {
    prfptr = kLast;
    *prfptr = '\0';
  }
  return prfptr;
}

// Appends formatted text at prfptr, cut to the room left.
void append(const char *fmt, va_list ap) {
  char *at = clamped_end();
  const std::size_t room = static_cast<std::size_t>(kLast - at) + 1;
  if (!fmt) {
    *at = '\0';
    return;
  }
  const int n = std::vsnprintf(at, room, fmt, ap);
  if (n < 0) {
    *at = '\0';
    return;
  }
  prfptr = at + (static_cast<std::size_t>(n) < room ? n : room - 1);
}

}  // namespace

extern "C" {

char *prfbuf = g_buffer;
char *prfptr = g_buffer;
int prfsiz = kSize;

void prf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append(fmt, ap);
  va_end(ap);
}

void prfmsg(int msgno, ...) {
  va_list ap;
  va_start(ap, msgno);
  append(getMsgBlk(msgno), ap);
  va_end(ap);
}

void clrprf(void) {
  prfptr = kFirst;
  *kFirst = '\0';
}

void outprf(int chan) {
  // Squeeze out the NUL bytes in place; the text only gets shorter, so it
  // stays inside the buffer with its terminator.
  char *end = clamped_end();
  char *w = kFirst;
  for (const char *r = kFirst; r < end; ++r)
    if (*r) *w++ = *r;
  *w = '\0';
  if (w != kFirst) btuxmt(chan, kFirst);
  clrprf();
}

}  // extern "C"
