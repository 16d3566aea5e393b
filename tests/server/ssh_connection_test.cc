// The SSH transport on a real loopback connection with libssh's client:
// the call on top hears that its output has left after its own call into
// the transport has returned, for every answer it sent, and before the
// key the caller typed once it had read the answer.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/ssh_connection.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using pilo::net::SshConnection;

// What the call on top does: answers every key on a later turn of the
// loop (as the host's output of a status or of the module's thread
// goes), and notes each drain it hears of, whether it heard it from
// inside its own send, and whether a key came before the drain of the
// answer the caller had already read (the game drops such a key).
struct Call : pilo::net::TransportHandler {
  std::shared_ptr<SshConnection> conn;
  bool sending = false;
  int keys = 0, flushed = 0, flushed_inside_send = 0;
  int keys_before_drain = 0;  // keys that came while the answer before was not yet told drained
  void on_read(std::string_view bytes) override {
    for (char c : bytes) {
      if (c != 'k') continue;
      keys_before_drain += conn->flush_due();
      asio::post(conn->executor(), [this, answer = "answer " + std::to_string(++keys) + "\r\n"] {
        sending = true;
        conn->send(answer);
        sending = false;
      });
    }
  }
  void on_terminal_report() override {}
  void on_flushed() override {
    ++flushed;
    flushed_inside_send += sending;
  }
  void on_broken(const std::string &) override {}
  void on_closed(const std::string &) override {}
};

// Lets the password "pw" in, and the shell begin the call.
struct Gate : pilo::net::SshGate {
  std::shared_ptr<Call> call;
  void check_password(const std::shared_ptr<SshConnection> &conn, const std::string &,
                      std::string password) override {
    asio::post(conn->executor(),
               [conn, ok = password == "pw"] { conn->password_answer(ok, "caller"); });
  }
  std::optional<std::string> key_owner(const std::string &, ssh_key) override { return {}; }
  bool registers(const std::string &) override { return false; }
  void shell_started(const std::shared_ptr<SshConnection> &conn) override {
    call->conn = conn;
    conn->start(call);
  }
  void refused(const SshConnection &, const std::string &) override {}
  void ended_early(const SshConnection &, const std::string &) override {}
  void progressed(const SshConnection &, pilo::net::SshProgress) override {}
};

// libssh's client, blocking, on a thread of its own: logs in, opens a
// shell and presses keys one at a time, each after the answer to the one
// before.  Returns the answers it read.
int press_keys(int port, int keys) {
  ssh_session s = ssh_new();
  const char *host = "127.0.0.1";
  ssh_options_set(s, SSH_OPTIONS_HOST, host);
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, "caller");
  int answered = 0;
  ssh_channel ch = nullptr;
  if (ssh_connect(s) == SSH_OK && ssh_userauth_password(s, nullptr, "pw") == SSH_AUTH_SUCCESS &&
      (ch = ssh_channel_new(s)) != nullptr && ssh_channel_open_session(ch) == SSH_OK &&
      ssh_channel_request_pty_size(ch, "xterm", 80, 24) == SSH_OK &&
      ssh_channel_request_shell(ch) == SSH_OK) {
    std::string got;
    for (int k = 1; k <= keys; ++k) {
      if (ssh_channel_write(ch, "k", 1) != 1) break;
      const std::string want = "answer " + std::to_string(k) + "\r\n";
      char buf[256];
      while (got.find(want) == std::string::npos) {
        const int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 5000);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      if (got.find(want) == std::string::npos) break;
      ++answered;
    }
  }
  if (ch) ssh_channel_free(ch);
  ssh_disconnect(s);
  ssh_free(s);
  return answered;
}

TEST(SshConnection, AnAnswersDrainIsToldAfterItsSendAndBeforeTheKeyTypedOnceItCame) {
  ssh_key key = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
  ssh_bind bind = ssh_bind_new();
  ASSERT_EQ(ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key), SSH_OK);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor.local_endpoint().port();
  constexpr int kKeys = 20;
  std::atomic<int> answered{-1};
  std::thread client([&] { answered = press_keys(port, kKeys); });

  Gate gate;
  gate.call = std::make_shared<Call>();
  auto conn = std::make_shared<SshConnection>(acceptor.accept(), pilo::net::SshOptions{}, &gate);
  ASSERT_TRUE(conn->open(bind));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answered < 0 && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  client.join();
  // The last answer's drain may still be on its way.
  while (conn->flush_due() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(answered, kKeys);
  EXPECT_EQ(gate.call->keys, kKeys);
  EXPECT_EQ(gate.call->flushed_inside_send, 0);
  EXPECT_EQ(gate.call->keys_before_drain, 0);
  // Every answer was reported as gone (some together, when a key came
  // before the drain of the answer before it was seen).
  EXPECT_FALSE(conn->flush_due());
  EXPECT_GE(gate.call->flushed, 1);
  conn->close("done");
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  conn.reset();
  ssh_bind_free(bind);  // the key with it
}

}  // namespace
