// websocket.cc -- the web page's terminal over a WebSocket: the upgrade,
// and the frames both ways.
#include "bench/bots/websocket.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace pilo::bench {

namespace {

// The WebSocket's opcodes and bounds.
constexpr unsigned char kWsContinuation = 0x0, kWsText = 0x1, kWsBinary = 0x2, kWsClose = 0x8,
                        kWsPing = 0x9, kWsPong = 0xA;
constexpr size_t kWsHeadMax = 8192;            // the host's answer to the upgrade
constexpr uint64_t kWsMessageMax = 1u << 20;   // one message of the host's
constexpr size_t kWsControlMax = 125;          // a control frame's payload
const char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char *bytes, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes,
                            static_cast<int>(n));
  out.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return out;
}

// What a server must answer to a Sec-WebSocket-Key: the base64 of the
// SHA-1 of the key and the protocol's GUID.
std::string websocket_accept(const std::string &key) {
  const std::string in = key + kWsGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr) != 1) return "";
  return base64(md, len);
}

// The masks and keys of the WebSocket lines (one thread's).
std::mt19937 &ws_random() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string WsClient::upgrade_request(std::string_view path, const std::string &site) {
  unsigned char nonce[16];
  for (unsigned char &b : nonce) b = static_cast<unsigned char>(ws_random()() & 255);
  const std::string key = base64(nonce, sizeof nonce);
  accept_ = websocket_accept(key);
  return "GET " + std::string(path) + " HTTP/1.1\r\n"
         "Host: " + site + "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Origin: http://" + site + "\r\n"
         "\r\n";
}

void WsClient::send(std::string_view bytes, std::string *out) {
  if (bytes.empty()) return;
  if (!open_) {
    queued_.append(bytes);  // a client sends nothing before the 101
    return;
  }
  frame(kWsBinary, bytes, out);
}

void WsClient::frame(unsigned char opcode, std::string_view payload, std::string *out) {
  const size_t n = payload.size();
  std::string f;
  f.reserve(n + 14);
  f.push_back(static_cast<char>(0x80 | opcode));  // FIN: one frame a message
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));  // masked, as a client's frames must be
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 255));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((static_cast<uint64_t>(n) >> shift) & 255));
  }
  const uint32_t m = ws_random()();
  const char mask[4] = {static_cast<char>(m >> 24), static_cast<char>(m >> 16),
                        static_cast<char>(m >> 8), static_cast<char>(m)};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  out->append(f);
}

// The host's answer to the upgrade is complete: true when it took it.
bool WsClient::head_done() const {
  if (!head_.starts_with("HTTP/1.1 101")) return false;
  const std::string head = lower(head_);
  const std::string name = "\r\nsec-websocket-accept:";
  size_t at = head.find(name);
  if (at == std::string::npos) return false;
  at += name.size();
  size_t end = head_.find("\r\n", at);
  std::string value = head_.substr(at, end - at);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value == accept_;
}

// One byte of a frame header; false when the frame is not allowed.
bool WsClient::header_byte(unsigned char c, std::string *out) {
  hdr_.push_back(static_cast<char>(c));
  if (hdr_.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(hdr_[0]);
  const auto b1 = static_cast<unsigned char>(hdr_[1]);
  if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return false;  // no extensions; a server never masks
  const unsigned len7 = b1 & 0x7f;
  const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
  if (hdr_.size() < need) return true;
  uint64_t len = len7;
  if (len7 >= 126) {
    len = 0;
    for (size_t i = 2; i < need; ++i) len = (len << 8) | static_cast<unsigned char>(hdr_[i]);
  }
  op_ = b0 & 0x0f;
  fin_ = (b0 & 0x80) != 0;
  hdr_.clear();
  if (op_ >= 0x8) {
    if (!fin_ || len > kWsControlMax) return false;
    if (op_ != kWsClose && op_ != kWsPing && op_ != kWsPong) return false;
    control_.clear();
  } else if (op_ == kWsContinuation) {
    if (!in_message_) return false;
  } else if (op_ == kWsText || op_ == kWsBinary) {
    if (in_message_) return false;
    in_message_ = true;
    message_ = 0;
  } else {
    return false;
  }
  if (op_ < 0x8) {
    if (len > kWsMessageMax - message_) return false;
    message_ += len;
  }
  left_ = len;
  in_payload_ = true;
  if (len == 0) frame_done(out);
  return true;
}

void WsClient::frame_done(std::string *out) {
  in_payload_ = false;
  if (op_ < 0x8) {
    if (fin_) in_message_ = false;
    return;
  }
  if (op_ == kWsPing) {
    frame(kWsPong, control_, out);
  } else if (op_ == kWsClose) {
    // The host closes: echo its code; the line ends once it has gone.
    frame(kWsClose, std::string_view(control_).substr(0, 2), out);
    closed_ = true;
  }
}

bool WsClient::take(const char *buf, size_t n, std::string *text, std::string *out) {
  size_t i = 0;
  if (!open_) {
    while (i < n) {
      head_.push_back(buf[i++]);
      if (head_.ends_with("\r\n\r\n")) break;
      if (head_.size() >= kWsHeadMax) return false;  // no answer to an upgrade is this long
    }
    if (!head_.ends_with("\r\n\r\n")) return true;
    if (!head_done()) {
      // Refused: what the host said is the line's text, and the line ends.
      text->append(head_);
      return false;
    }
    open_ = true;
    head_.clear();
    if (!queued_.empty()) {
      frame(kWsBinary, queued_, out);
      queued_.clear();
    }
  }
  while (i < n && !closed_) {
    if (!in_payload_) {
      if (!header_byte(static_cast<unsigned char>(buf[i++]), out)) return false;
      continue;
    }
    const size_t k = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
    if (op_ >= 0x8)
      control_.append(buf + i, k);
    else
      text->append(buf + i, k);
    i += k;
    left_ -= k;
    if (left_ == 0) frame_done(out);
  }
  return !closed_;
}

}  // namespace pilo::bench
