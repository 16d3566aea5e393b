// probe.cc -- a newcomer's probe of one way in, and the probes summed.
#include "bench/load/probe.h"

#include <libssh/libssh.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "bench/bots/address.h"

namespace pilo::bench {

void Probe::step(Clock::time_point now) {
  if (outcome != Outcome::kPending) return;
  if (!started_) {
    if (now >= at_) open(now);
    return;
  }
  if (there()) {
    ms = ms_between(opened_at_, now);
    finish(Outcome::kOk);
  } else if (outcome != Outcome::kPending) {
    return;  // a wrong answer: there() said so
  } else if (line.ended()) {
    const bool spoke = line.bytes_in() > 0 || !head_.empty();
    finish(!line.tcp_up() ? Outcome::kNoLine : spoke ? Outcome::kRefused : Outcome::kClosed);
  } else if (now - opened_at_ >= kProbeWait) {
    finish(Outcome::kSlow);
  }
}

void Probe::open(Clock::time_point now) {
  started_ = true;
  opened_at_ = now;
  bool ok = false;
  switch (way_) {
    case Way::kTelnet: ok = line.open(from_, kLocalHost, port_, true, now); break;
    case Way::kWeb:
      ok = line.open(from_, kLocalHost, port_, false, now);
      line.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nConnection: close\r\n\r\n");
      break;
    case Way::kSsh: ok = line.open_ssh_methods(from_, kLocalHost, port_, user_, now); break;
  }
  if (!ok) finish(Outcome::kNoLine);
}

// The probe got where it goes (sets a wrong answer's outcome when it
// will not).
bool Probe::there() {
  switch (way_) {
    case Way::kTelnet: return line.fresh() > 0 && line.arrived("User-ID: ");
    case Way::kSsh:
      if (line.ssh_methods() == 0) return false;
      if ((line.ssh_methods() & SSH_AUTH_METHOD_PASSWORD) != 0) return true;
      finish(Outcome::kOther);
      return false;
    case Way::kWeb: return web_there();
  }
  return false;
}

// The web page's answer: its head (in the first reads), then as many
// body bytes as its Content-Length says.
bool Probe::web_there() {
  if (head_len_ == 0 && line.fresh() > 0) {
    head_ += line.fresh_text();
    const size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head_.size() > 16384) finish(Outcome::kOther);
      return false;
    }
    head_len_ = end + 4;
    if (!head_.starts_with("HTTP/1.1 200") && !head_.starts_with("HTTP/1.0 200")) {
      finish(Outcome::kRefused);
      return false;
    }
    std::string lower = head_.substr(0, head_len_);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    length_ = at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    if (length_ == 0) {
      finish(Outcome::kOther);  // the page has a body, and says how long
      return false;
    }
  }
  return head_len_ > 0 && line.bytes_in() >= head_len_ + length_;
}

void Probe::finish(Outcome o) {
  outcome = o;
  line.close();
}

void ProbeSum::add(const Probe &p) {
  if (!p.started() || p.outcome == Probe::Outcome::kPending) return;
  ++tries;
  switch (p.outcome) {
    case Probe::Outcome::kOk:
      ++ok;
      ok_ms.add(p.ms);
      break;
    case Probe::Outcome::kRefused: ++refused; break;
    case Probe::Outcome::kClosed: ++closed; break;
    case Probe::Outcome::kSlow: ++slow; break;
    case Probe::Outcome::kNoLine: ++no_line; break;
    case Probe::Outcome::kOther: ++other; break;
    case Probe::Outcome::kPending: break;
  }
}

}  // namespace pilo::bench
