// chanlib.cc -- the channel library's calls of module/host/hostif.h.
//
// chious, chiout, chiinj and btuown may be called from any thread; the rest
// belong to the host's thread.  Results: 1 when the call was carried out, 0
// for a channel that does not exist (btuown: a count, 0 for such a channel).
#include <cstring>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"

using pilo::Channel;
using pilo::HostSystem;

namespace {

Channel *chan_of(int chan) { return HostSystem::get().channel(chan); }

int send_text(int chan, const char *text) {
  HostSystem &h = HostSystem::get();
  Channel *ch = h.channel(chan);
  if (ch == nullptr || text == nullptr) return 0;
  ch->send(text, h.flags_for_write(chan));
  return 1;
}

int inject(int chan, int code) {
  HostSystem &h = HostSystem::get();
  Channel *ch = h.channel(chan);
  usrchn *u = h.record(chan);
  if (ch == nullptr || u == nullptr) return 0;
  // A status for a channel nobody is on is dropped.
  if (!(__atomic_load_n(&u->flags, __ATOMIC_RELAXED) & CHF_ONLINE)) return 0;
  ch->inject(code, h.next_seq());
  return 1;
}

}  // namespace

int btuxmt(int chan, const char *text) { return send_text(chan, text); }

int btuclo(int chan) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr) return 0;
  ch->discard();
  return 1;
}

int btumil(int chan, int maxlen) {
  HostSystem &h = HostSystem::get();
  Channel *ch = h.channel(chan);
  if (ch == nullptr) return 0;
  if (maxlen < 1) maxlen = 1;
  if (maxlen > static_cast<int>(sizeof input) - 1) maxlen = sizeof input - 1;
  ch->inmax = maxlen;
  h.record(chan)->inmax = maxlen;
  return 1;
}

int btucmd(int chan, const char *cmd) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr || cmd == nullptr) return 0;
  // "[": a full-screen game starts; whatever the caller had begun to type
  // is dropped, so no half-typed line reaches the module afterwards.
  if (std::strcmp(cmd, "[") == 0) ch->line.clear();
  return 1;
}

int btuoba(int chan) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr) return 0;
  long long freeb = static_cast<long long>(outbsz) - 1 - static_cast<long long>(ch->outstanding());
  return freeb < 0 ? 0 : static_cast<int>(freeb);
}

int btuoes(int chan, int onoff) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr) return 0;
  ch->empty_reports = onoff != 0;
  return 1;
}

int btuinj(int chan, int code) { return inject(chan, code); }

int btuchi(int chan, int (*rou)(int, int)) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr) return 0;
  ch->interceptor = rou;
  return 1;
}

int btuche(int chan, int onoff) {
  Channel *ch = chan_of(chan);
  if (ch == nullptr) return 0;
  ch->drain_calls = onoff != 0;
  return 1;
}

int chious(int chan, const char *text) { return send_text(chan, text); }

int chiout(int chan, int byte) {
  HostSystem &h = HostSystem::get();
  Channel *ch = h.channel(chan);
  if (ch == nullptr) return 0;
  char c = static_cast<char>(byte);
  ch->send(std::string_view(&c, 1), h.flags_for_write(chan));
  return 1;
}

int chiinj(int chan, int code) { return inject(chan, code); }

uint32_t btuown(int chan) {
  Channel *ch = chan_of(chan);
  return ch == nullptr ? 0 : ch->own_bytes();
}
