// session.h -- one caller, from connect to hang-up.
//
// A Session owns the caller's connection and telnet state and holds one
// channel of the host.  Before login the host itself talks to the caller
// on that channel, with a small line editor of its own (the password is
// not echoed): "User-ID: ", "Password: ", or, when the host allows it,
// NEW and the making of an account (a user-id, a password twice, the
// colour wish).  A wrong password is answered after a pause on a timer
// (never a sleep on the loop), and the third one ends the call.  Password
// checks and hashing run on the host's worker threads; what the caller
// types meanwhile waits.
//
// Logged on, the caller is put straight into the module (with one module;
// with several the host shows a short menu of them); from then on every
// byte goes to HostSystem::typed, and the channel's output -- module and
// host alike -- is pumped to the connection, encoded for the caller's
// terminal (output_encoder.h).  When the module lets the caller go, the
// host says goodbye and hangs up once that has left the machine.
//
// Threads: the host's (the event loop's) only.
#ifndef PILO_PLATFORM_SERVER_SESSION_H
#define PILO_PLATFORM_SERVER_SESSION_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/net/output_encoder.h"
#include "platform/net/tcp_connection.h"
#include "platform/net/telnet_codec.h"
#include "platform/server/settings.h"

namespace pilo::server {

// A module as callers choose it.
struct ModuleChoice {
  int modnum;            // its number with the host
  std::string name;      // its display name
};

// What a session needs of the server.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual const Settings &settings() const = 0;
  virtual accounts::AccountStore &accounts() = 0;
  virtual const std::vector<ModuleChoice> &modules() const = 0;
  // Runs work on a worker thread (password hashing).
  virtual void run_worker(std::function<void()> work) = 0;
  // Is a caller with this user-id logged on (case-blind)?
  virtual bool userid_online(std::string_view userid) const = 0;
  // The channel's statuses may be due now (after a drain or a module call).
  virtual void statuses_may_be_due(int chan) = 0;
  // The session has ended: its channel is free again.
  virtual void session_ended(int chan) = 0;
  virtual void audit(const std::string &title, const std::string &detail) = 0;
};

class Session : public net::ConnectionHandler, public std::enable_shared_from_this<Session> {
 public:
  Session(SessionHost &host, boost::asio::io_context &io,
          std::shared_ptr<net::TcpConnection> conn, int chan);
  ~Session() override;

  // Negotiates, greets and asks for the user-id.
  void begin();

  // The channel's output (module or host) to the connection.
  void pump();

  // The module let the caller go (HostSystem::on_leave).
  void left_module();
  // The host hung the channel up on its own (HostSystem::on_hangup).
  void hung_up_by_host();
  // The system shuts down: the caller is told, hung up through the
  // modules, and the line closed once the notice has left.
  void shut_down();

  int chan() const { return chan_; }
  bool logged_on() const { return logged_on_; }
  const std::string &userid() const { return userid_; }
  int native_handle() { return conn_->native_handle(); }

  // net::ConnectionHandler
  void on_read(std::string_view bytes) override;
  void on_flushed() override;
  void on_closed(const std::string &why) override;

 private:
  enum class Stage {
    kUserid,       // "User-ID: "
    kPassword,     // "Password: "
    kWaiting,      // a password check, a hash or a pause is under way
    kNewUserid,    // registration: the user-id
    kNewPassword,  // registration: the password
    kNewAgain,     // registration: the password again
    kNewColor,     // registration: colour or not
    kMenu,         // the host's menu of modules (more than one module)
    kInModule,     // everything goes to the module
    kLeaving,      // goodbye said; the line closes when it has left
    kGone,         // closed
  };

  void say(std::string_view text);
  void ask(Stage stage, std::string_view prompt, bool echo, size_t maxlen);
  void process_input();
  void edit(unsigned char c);
  void take_line(std::string line);
  void on_userid(const std::string &line);
  void on_password(std::string line);
  void password_checked(bool ok, const accounts::StoredAccount &acc);
  void on_new_userid(const std::string &line);
  void on_new_password(std::string line);
  void on_new_again(std::string line);
  void on_new_color(const std::string &line);
  void account_hashed(std::optional<std::string> hash);
  void log_on(const accounts::StoredAccount &acc);
  void show_menu();
  void on_menu(const std::string &line);
  void enter(size_t index);
  void apply_terminal();
  void hang_up(std::string_view notice);
  void end(const std::string &why);

  SessionHost &host_;
  boost::asio::io_context &io_;
  std::shared_ptr<net::TcpConnection> conn_;
  int chan_;
  net::TelnetCodec telnet_;
  net::Charset charset_ = net::Charset::kUtf8;
  net::CharsetWish wish_ = net::CharsetWish::kAuto;
  boost::asio::steady_timer pause_;

  Stage stage_ = Stage::kUserid;
  std::string input_;          // the caller's bytes not yet taken
  std::string line_;           // the line being typed at a host prompt
  bool echo_ = true;           // the host prompt echoes
  size_t maxlen_ = 29;         // longest line at the host prompt
  int tries_ = 0;              // wrong passwords so far
  std::string userid_;         // as typed, then as stored
  std::string secret_;         // registration: the first password, wiped after use
  bool color_ = true;          // registration: the colour wish
  bool logged_on_ = false;
  uint64_t written_mark_ = 0;  // channel bytes handed to the connection
  uint64_t reported_mark_ = 0; // channel bytes reported drained
};

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_SESSION_H
