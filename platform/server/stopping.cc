// stopping.cc -- the host's end: a clean shutdown (every caller told and
// hung up on its own loop through the modules' hang-up routines, then the
// modules' shutdown routines, then the loops stop) and the fatal stop (a
// last line to every raw socket, the audit entry, exit at once).
#include "platform/server/server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstring>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"
#include "platform/server/loop_calls.h"

namespace pilo::server {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kStopGrace{3};           // longest wait for goodbyes to leave
constexpr const char *kFatalNotice = "\r\n\r\nThe system has stopped.  Goodbye.\r\n";

}  // namespace

void Server::fatal_stop(const std::string &message) {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) std::_Exit(kExitFatal);
  std::fprintf(stderr, "pilohost: fatal stop: %s\n", message.c_str());
  std::fflush(stderr);
  audit_.write("FATAL STOP", message);
  {
    std::lock_guard<std::mutex> lock(fds_mu_);
    for (int fd : fds_) {
      ssize_t n = ::send(fd, kFatalNotice, std::strlen(kFatalNotice), MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)n;
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Every change a module made to a data file or an account is already one
  // finished transaction: nothing more needs writing.
  std::_Exit(kExitFatal);
}

void Server::begin_shutdown(const std::string &why) {
  if (stopping_) return;
  stopping_ = true;
  audit_.write("SYSTEM DOWN", "shutting down on " + why);
  telnet_.stop();
  if (web_) web_->stop();
  if (rlogin_) rlogin_->stop();
  if (ssh_) ssh_->stop();
  if (door_) door_->stop();
  kick_timer_.cancel();
  stop_timer_.cancel();
  sweep_timer_.cancel();
  known_timer_.cancel();
  save_known_logons();
  // Callers first, each on its own loop, through the modules' hang-up
  // routines; once every one is done, each module's shutdown routine,
  // which closes its files.  Those not yet logged on are told as well;
  // the other connections at the door (web requests, SSH before its
  // shell, handshakes) are let go.
  std::vector<std::shared_ptr<Session>> calls;
  {
    HostLock lock;
    for (auto &s : sessions_)
      if (s) calls.push_back(s);
  }
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    for (auto &[ptr, s] : prelogin_) calls.push_back(s);
  }
  admission_->evict_all();
  auto left = std::make_shared<std::atomic<size_t>>(calls.size() + 1);
  auto one_done = [this, left] {
    if (left->fetch_sub(1) == 1) asio::post(io_, [this] { close_modules(); });
  };
  for (auto &s : calls)
    asio::post(s->io(), [s, one_done] {
      s->shut_down();
      one_done();
    });
  one_done();
}

void Server::close_modules() {
  HostSystem &h = HostSystem::get();
  std::vector<std::shared_ptr<Session>> calls;
  {
    HostLock lock;
    for (int m = 1; m < nmods; ++m) {
      modrec *mod = h.module_record(m);
      if (mod == nullptr || mod->finrou == nullptr) continue;
      usrnum = -1;
      mod->finrou();
    }
    for (auto &s : sessions_)
      if (s) calls.push_back(s);
  }
  modules_closed_ = true;
  for (auto &s : calls) asio::post(s->io(), [s] { s->pump(); });
  stop_timer_.expires_after(kStopGrace);
  stop_timer_.async_wait([this](const boost::system::error_code &e) {
    if (!e) io_.stop();
  });
  finish_if_quiet();
}

void Server::finish_if_quiet() {
  if (!modules_closed_) return;
  {
    HostLock lock;
    for (const auto &s : sessions_)
      if (s) return;
  }
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    if (!prelogin_.empty()) return;
  }
  stop_timer_.cancel();
  asio::post(io_, [this] { io_.stop(); });
}

}  // namespace pilo::server
