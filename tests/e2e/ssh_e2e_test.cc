// End-to-end tests of the SSH way in: Debian's real ssh client in a tmux
// window against the real pilohost on a free port (a temporary data
// folder, a known_hosts file of the test's own), and a libssh client for
// what a terminal cannot ask for.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "tests/e2e/game_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/tmux_terminal.h"

namespace pilo::e2e {
namespace {

namespace fs = std::filesystem;

int left_col(Caller &c) {
  int left = 99;
  for (auto [r, col] : blocks(c)) left = std::min(left, col);
  return left;
}

// What a command printed (standard output and error) and its exit code.
int run(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class SshE2E : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    if (IsSkipped()) return;
    std::string out;
    if (run("command -v ssh tmux ssh-keygen", &out) != 0) GTEST_SKIP() << "no ssh client or tmux";
    known_hosts_ = tmp_.path() / "known_hosts";
  }

  void start_ssh(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--ssh-port", "-1"});
    start(extra);
    ASSERT_GT(server_->ssh_port(), 0) << server_->log();
  }

  // The ssh client's words for a call to the host as user, with no
  // configuration of the machine's user and a known_hosts file of the test's.
  std::vector<std::string> ssh(const std::string &user, std::vector<std::string> extra = {}) {
    std::vector<std::string> cmd = {"ssh",
                                    "-F", "/dev/null",
                                    "-o", "StrictHostKeyChecking=accept-new",
                                    "-o", "UserKnownHostsFile=" + known_hosts_.string(),
                                    "-o", "GlobalKnownHostsFile=/dev/null",
                                    "-o", "IdentitiesOnly=yes",
                                    "-E", (tmp_.path() / "ssh.log").string(),
                                    "-p", std::to_string(server_->ssh_port())};
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    cmd.push_back(user + "@127.0.0.1");
    return cmd;
  }

  // A terminal running the client; a number of its own for each.
  std::unique_ptr<TmuxTerminal> terminal(const std::vector<std::string> &cmd, int cols = 80,
                                         int rows = 24) {
    fs::path dir = tmp_.path() / ("tmux" + std::to_string(++terminals_));
    fs::create_directories(dir);
    return std::make_unique<TmuxTerminal>(dir, cmd, cols, rows);
  }

  // A key pair for the client, its public half added to user's account.
  fs::path key_for(const std::string &user) {
    const fs::path key = tmp_.path() / ("id_" + user);
    std::string out;
    EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C test-key -f " + shell_quoted(key.string()), &out), 0)
        << out;
    EXPECT_EQ(run_pilohost({"user", "key", "add", user, "--data", data_.string()},
                           read_file(key.string() + ".pub"), &out),
              0)
        << out;
    return key;
  }

  std::string audit() const { return read_file(data_ / "AUDIT.LOG"); }
  // Waits (up to 10 s) for the audit to hold the text: the host writes an
  // entry just after its answer to the client.
  bool audited(const std::string &text) const {
    for (int i = 0; i < 200; ++i) {
      if (audit().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string ssh_log() const { return read_file(tmp_.path() / "ssh.log"); }

  fs::path known_hosts_;
  int terminals_ = 0;
};

TEST_F(SshE2E, APasswordLoginPlaysAGameWithTheArrowKeys) {
  ASSERT_TRUE(add_user(data_, "alice", kPassword));
  start_ssh();
  auto t = terminal(ssh("alice", {"-o", "PubkeyAuthentication=no"}));
  ASSERT_TRUE(t->wait_text("password:")) << t->screen().dump() << ssh_log();
  t->line(kPassword, "\r");
  ASSERT_TRUE(t->pass_terminal_prompt("\r")) << t->screen().dump();
  ASSERT_TRUE(t->wait_text(kMenu)) << t->screen().dump();
  EXPECT_NE(audit().find("LOGON  \"alice\""), std::string::npos) << audit();
  EXPECT_NE(audit().find("via ssh"), std::string::npos) << audit();

  begin_game(*t);
  ASSERT_FALSE(HasFatalFailure());
  // The arrows move the piece: Left one cell (two columns), Right back.
  const int left = left_col(*t);
  EXPECT_TRUE(press(*t, [&] { t->press("Left"); }, [&] { return left_col(*t) != left; }))
      << t->screen().dump();
  EXPECT_EQ(left_col(*t), left - 2) << t->screen().dump();
  EXPECT_TRUE(press(*t, [&] { t->press("Right"); }, [&] { return left_col(*t) != left - 2; }))
      << t->screen().dump();
  EXPECT_EQ(left_col(*t), left) << t->screen().dump();
  for (int i = 0; i < 3; ++i) drop(*t);
  EXPECT_EQ(panel(*t, kPiecesRow), "3");
  EXPECT_NE(panel(*t, kScoreRow), "000000000");

  // Leaving the game and the host ends the ssh client too.
  ASSERT_TRUE(press(*t, "Q", [&] { return t->screen().contains(kMenu); })) << t->screen().dump();
  t->line("X", "\r");
  //
  // The call has ended when the host has hung it up, the client has
  // exited and the host's goodbye stands on the screen.  The client's own
  // "Connection to ... closed." is no sign of it: the host closes the
  // connection right after the channel's close, without waiting for the
  // client's, and a client may then end on an error of the connection
  // (status 255, in its log) without those words.
  EXPECT_TRUE(t->wait_exit()) << t->screen().dump() << ssh_log();
  EXPECT_TRUE(t->wait_text("Thank you for calling.  Goodbye!")) << t->screen().dump() << ssh_log();
  EXPECT_TRUE(audited("HANG UP  \"alice\" on channel")) << audit();
  EXPECT_NE(audit().find(": closed by the host"), std::string::npos) << audit();
}

TEST_F(SshE2E, AKeyTheAccountHoldsLogsInWithNoPasswordUntilItIsDeleted) {
  ASSERT_TRUE(add_user(data_, "bob", kPassword));
  start_ssh();
  const fs::path key = key_for("bob");
  std::string listed;
  ASSERT_EQ(run_pilohost({"user", "key", "list", "bob", "--data", data_.string()}, "", &listed), 0);
  std::string fp;
  ASSERT_EQ(run("ssh-keygen -l -f " + shell_quoted(key.string() + ".pub"), &fp), 0);
  EXPECT_NE(listed.find(fp.substr(fp.find("SHA256:"), 50)), std::string::npos) << listed << fp;

  const std::vector<std::string> by_key = {"-i", key.string(), "-o", "PasswordAuthentication=no",
                                           "-o", "KbdInteractiveAuthentication=no"};
  auto t = terminal(ssh("bob", by_key));
  ASSERT_TRUE(t->pass_terminal_prompt("\r")) << t->screen().dump() << ssh_log();
  ASSERT_TRUE(t->wait_text(kMenu)) << t->screen().dump();
  // The host key ssh took is the one whose fingerprint the host printed.
  std::string seen;
  ASSERT_EQ(run("ssh-keygen -l -f " + shell_quoted(known_hosts_.string()), &seen), 0);
  EXPECT_NE(seen.find(server_->host_key() + " "), std::string::npos)
      << seen << " / " << server_->host_key();
  t->line("X", "\r");
  EXPECT_TRUE(t->wait_exit()) << t->screen().dump();

  std::string out;
  ASSERT_EQ(run_pilohost({"user", "key", "del", "bob", "1", "--data", data_.string()}, "", &out), 0)
      << out;
  auto again = terminal(ssh("bob", by_key));
  EXPECT_TRUE(again->wait_exit()) << again->screen().dump();
  EXPECT_NE(ssh_log().find("Permission denied (publickey,password)"), std::string::npos)
      << ssh_log();
}

TEST_F(SshE2E, NewRegistersAndTheWindowsNewSizeReachesTheHost) {
  start_ssh();
  auto t = terminal(ssh("new", {"-o", "PubkeyAuthentication=no"}));
  ASSERT_TRUE(t->wait_prompt("Your new user-id: ")) << t->screen().dump() << ssh_log();
  // The caller widens the window while registering: the host takes it.
  t->resize(100, 30);
  t->line("carol", "\r");
  ASSERT_TRUE(t->wait_prompt("characters): ")) << t->screen().dump();
  t->line(kPassword, "\r");
  ASSERT_TRUE(t->wait_prompt("again: ")) << t->screen().dump();
  t->line(kPassword, "\r");
  ASSERT_TRUE(t->wait_prompt("(Y/N): ")) << t->screen().dump();
  t->line("Y", "\r");
  EXPECT_TRUE(t->wait_text("Your account is made.")) << t->screen().dump();
  EXPECT_TRUE(t->wait_text("100x30 - Enter to go on")) << t->screen().dump();
  EXPECT_NE(audit().find("NEW ACCOUNT  \"carol\""), std::string::npos) << audit();
  t->line("", "\r");
  ASSERT_TRUE(t->wait_text(kMenu)) << t->screen().dump();
}

// What a client asks for besides its one interactive session is refused:
// the client says so, or ends, and the host audits it.
TEST_F(SshE2E, CommandsForwardingAndTheAgentAreRefused) {
  ASSERT_TRUE(add_user(data_, "dave", kPassword));
  start_ssh();
  const fs::path key = key_for("dave");
  const std::string key_opt = key.string();
  struct Case {
    const char *name;
    std::vector<std::string> before;  // words before ssh's own (another program that runs it)
    std::vector<std::string> options;
    std::vector<std::string> command;  // after the host
    bool plays;                        // the interactive call still goes on
    const char *client_says;           // in the client's log or window
    const char *audited;
  };
  const Case cases[] = {
      {"a command", {}, {}, {"ls", "/"}, false, "exec request failed", "a command (exec)"},
      {"remote forwarding", {}, {"-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9"}, {},
       false, "remote port forwarding failed", "remote port forwarding"},
      {"agent forwarding", {"ssh-agent"}, {"-A"}, {}, true, "", "agent forwarding"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> opts = {"-i", key_opt};
    opts.insert(opts.end(), c.options.begin(), c.options.end());
    std::vector<std::string> cmd = c.before;
    for (const std::string &w : ssh("dave", opts)) cmd.push_back(w);
    cmd.insert(cmd.end(), c.command.begin(), c.command.end());
    auto t = terminal(cmd);
    if (c.plays) {
      ASSERT_TRUE(t->pass_terminal_prompt("\r")) << t->screen().dump() << ssh_log();
      ASSERT_TRUE(t->wait_text(kMenu)) << t->screen().dump();
      t->line("X", "\r");
    }
    EXPECT_TRUE(t->wait_exit()) << t->screen().dump();
    if (*c.client_says) {
      EXPECT_NE((ssh_log() + t->screen().dump()).find(c.client_says), std::string::npos)
          << ssh_log() << t->screen().dump();
    }
    EXPECT_TRUE(audited(std::string("SSH REFUSED  ") + c.audited)) << audit();
  }

  // Local forwarding: the client listens (on a socket in the test's
  // folder, so no port of the machine's is taken), and the host refuses
  // the channel when something connects through it.
  const fs::path local = tmp_.path() / "forward.sock";
  auto t = terminal(ssh("dave", {"-i", key_opt, "-L",
                                 local.string() + ":127.0.0.1:" + std::to_string(server_->port())}));
  ASSERT_TRUE(t->wait_text("Enter to go on")) << t->screen().dump() << ssh_log();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(local.string().size(), sizeof a.sun_path);
  std::strncpy(a.sun_path, local.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << ssh_log();
  char byte;
  EXPECT_LE(::read(fd, &byte, 1), 0);  // closed by the client: the host said no
  ::close(fd);
  EXPECT_TRUE(t->wait_for([&] { return ssh_log().find("administratively prohibited") != std::string::npos; }))
      << ssh_log();
  EXPECT_TRUE(audited("SSH REFUSED  port forwarding (direct-tcpip)")) << audit();
}

// A libssh client: what a terminal's ssh cannot be made to send.
class LibsshClient {
 public:
  LibsshClient(int port, const std::string &user) : s_(ssh_new()) {
    int verbosity = SSH_LOG_NOLOG;
    bool no = false;
    ssh_options_set(s_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    connected_ = ssh_connect(s_) == SSH_OK;
  }
  ~LibsshClient() {
    if (ch_) ssh_channel_free(ch_);
    ssh_disconnect(s_);
    ssh_free(s_);
  }
  bool connected() const { return connected_; }
  int password(const std::string &pw) { return ssh_userauth_password(s_, nullptr, pw.c_str()); }
  int none() { return ssh_userauth_none(s_, nullptr); }
  // A session channel; true when the host opened it.
  bool session() {
    ch_ = ssh_channel_new(s_);
    return ch_ && ssh_channel_open_session(ch_) == SSH_OK;
  }
  ssh_session get() { return s_; }
  ssh_channel channel() { return ch_; }

 private:
  ssh_session s_;
  ssh_channel ch_ = nullptr;
  bool connected_ = false;
};

TEST_F(SshE2E, BannerOnlyConnectionsFromManyAddressesDoNotKeepALoginOut) {
  ASSERT_TRUE(add_user(data_, "erin", kPassword));
  start_ssh({"--max-prelogin", "20"});
  // Thirty addresses each send the client banner and nothing more.
  std::vector<int> crowd;
  for (int i = 0; i < 30; ++i) {
    int fd = connect_from("127.0.23." + std::to_string(i + 1), server_->ssh_port());
    if (fd < 0) continue;
    const std::string banner = "SSH-2.0-crowd\r\n";
    ::send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
    crowd.push_back(fd);
  }
  // A caller's client calls again while it is turned away; once the
  // crowd has had its grace, one of them gives way and the login works.
  bool in = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !in && std::chrono::steady_clock::now() < end;) {
    LibsshClient c(server_->ssh_port(), "erin");
    in = c.connected() && c.password(kPassword) == SSH_AUTH_SUCCESS;
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(in);
  for (int fd : crowd) ::close(fd);
}

TEST_F(SshE2E, ALibsshClientIsRefusedWhatIsNotAnInteractiveSession) {
  ASSERT_TRUE(add_user(data_, "erin", kPassword));
  start_ssh();
  LibsshClient c(server_->ssh_port(), "erin");
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.none(), SSH_AUTH_DENIED);  // a known account needs a secret
  ASSERT_EQ(c.password(kPassword), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(c.session());
  EXPECT_EQ(ssh_channel_request_exec(c.channel(), "id"), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_subsystem(c.channel(), "sftp"), SSH_ERROR);
  ssh_channel second = ssh_channel_new(c.get());
  EXPECT_NE(ssh_channel_open_session(second), SSH_OK);
  ssh_channel_free(second);
  ssh_channel fwd = ssh_channel_new(c.get());
  EXPECT_NE(ssh_channel_open_forward(fwd, "127.0.0.1", server_->port(), "127.0.0.1", 5555), SSH_OK);
  ssh_channel_free(fwd);
  EXPECT_EQ(ssh_channel_request_pty_size(c.channel(), "xterm", 90, 30), SSH_OK);
  EXPECT_EQ(ssh_channel_request_shell(c.channel()), SSH_OK);
  EXPECT_EQ(ssh_channel_request_shell(c.channel()), SSH_ERROR);  // one shell a connection
  for (const char *what : {"a command (exec)", "the subsystem sftp", "a second session",
                           "port forwarding (direct-tcpip)", "a second shell"})
    EXPECT_TRUE(audited(std::string("SSH REFUSED  ") + what)) << what << "\n" << audit();
}

// Wrong passwords count as at the host's own prompt: each audited, the
// failure limit slows further tries, and the third ends the connection.
TEST_F(SshE2E, WrongPasswordsMeetTheSameLimitsAsAtTheLoginPrompt) {
  ASSERT_TRUE(add_user(data_, "fred", kPassword));
  start_ssh({"--fail-limit", "2"});
  LibsshClient c(server_->ssh_port(), "fred");
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.password("wrong-1"), SSH_AUTH_DENIED);
  EXPECT_EQ(c.password(std::string(5000, 'x')), SSH_AUTH_DENIED);  // past any password's length
  EXPECT_NE(c.password("wrong-3"), SSH_AUTH_SUCCESS);
  EXPECT_EQ(c.password(kPassword), SSH_AUTH_ERROR);  // the connection is gone
  ASSERT_TRUE(audited("try 3")) << audit();
  const std::string a = audit();
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(a.find("LOGIN FAILED  user-id \"fred\" from \"127.0.0.1\", try " + std::to_string(n)),
              std::string::npos)
        << a;
  EXPECT_NE(a.find("LOGINS SLOWED  user-id \"fred\""), std::string::npos) << a;
  // A user name past any user-id's length is no account's.
  LibsshClient longname(server_->ssh_port(), std::string(300, 'f'));
  ASSERT_TRUE(longname.connected());
  EXPECT_EQ(longname.password(kPassword), SSH_AUTH_DENIED);
  // The right password still logs the account in (from a new connection).
  LibsshClient ok(server_->ssh_port(), "fred");
  ASSERT_TRUE(ok.connected());
  EXPECT_EQ(ok.password(kPassword), SSH_AUTH_SUCCESS);
}

// Bounds on a client: requests refused past kMaxRefused end the
// connection; connections not yet at their shell are capped per address.
TEST_F(SshE2E, AClientPastItsBoundsIsLetGo) {
  ASSERT_TRUE(add_user(data_, "gina", kPassword));
  start_ssh({"--max-prelogin-per-address", "2"});
  {
    LibsshClient c(server_->ssh_port(), "gina");
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.password(kPassword), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.session());
    int refused = 0;
    for (int i = 0; i < 40 && ssh_is_connected(c.get()); ++i)
      if (ssh_channel_request_env(c.channel(), "LANG", "C") != SSH_OK) ++refused;
    EXPECT_FALSE(ssh_is_connected(c.get()) && ssh_channel_request_env(c.channel(), "A", "B") == SSH_OK);
    EXPECT_LE(refused, 40);
    EXPECT_EQ(ssh_channel_request_shell(c.channel()), SSH_ERROR);  // the host let it go
  }
  // Two connections in the handshake from one address; a third is closed
  // at once, before the host says a word.
  auto raw = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->ssh_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
  };
  auto first_words = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    std::string got;
    char buf[256];
    if (::poll(&p, 1, 5000) == 1) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.assign(buf, static_cast<size_t>(n));
    }
    return got;
  };
  // The connection above is let go on its own loop: until the host has
  // counted it out, it may still take one of the two places.
  int a = -1, b = -1;
  bool both = false;
  for (int i = 0; i < 50 && !both; ++i) {
    if (a >= 0) ::close(a), ::close(b), std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a = raw(), b = raw();
    both = first_words(a).rfind("SSH-2.0-", 0) == 0 && first_words(b).rfind("SSH-2.0-", 0) == 0;
  }
  ASSERT_TRUE(both);
  int c = raw();
  EXPECT_EQ(first_words(c), "");
  for (int fd : {a, b, c}) ::close(fd);
}

}  // namespace
}  // namespace pilo::e2e
