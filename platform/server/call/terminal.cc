// terminal.cc -- what the call's terminal is and who watches it: the
// terminal prompt after logon (the caller's profile over the probe's
// findings, T to change them), the settings the call runs with, a window
// that changes size, the call's watchers, and the top ten's games
// replayed to the caller (R at the terminal prompt).
#include "platform/server/call/session.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "module/host/hostif.h"
#include "platform/host/hostsys.h"
#include "platform/server/ops/audit_log.h"
#include "platform/server/replay/line_player.h"
#include "platform/server/replay/recorder.h"
#include "platform/term/profile.h"

namespace pilo::server {

namespace {

// Above the terminal prompt, while the host records games.
constexpr const char *kReplayHint = "R at this prompt replays a game of the top ten.\r\n";

}  // namespace

void Session::show_terminal() {
  dialog_.emplace(profile_, probed_.settings);
  dialog_->set_watchers(watchers());
  say("\r\n" + term::small_screen_warning(term_) +
      (host_.settings().record ? kReplayHint : ""));
  ask(Stage::kTerminal);
}

void Session::on_terminal(std::string line) {
  if (!dialog_) return;
  const std::string typed = trimmed(line);
  if (dialog_->at_summary() && host_.settings().record && (typed == "R" || typed == "r")) {
    offer_replays();
    return;
  }
  if (dialog_->take_line(line) == term::ProfileDialog::Step::kAsk) {
    dialog_->set_watchers(watchers());
    ask(Stage::kTerminal);
    return;
  }
  if (dialog_->changed()) {
    profile_ = dialog_->profile();
    watchable_ = profile_.watch;
    if (recorder_) recorder_->set_hidden(!profile_.watch);
    accounts::StoreResult res = host_.accounts().set_terminal(
        userid_, profile_.to_string(), term::choice_word(profile_.charset));
    if (!res.ok()) host_.audit("ACCOUNTS", res.message);
    host_.audit("TERMINAL", audit_field(userid_) + " chose " + profile_.to_string());
  }
  apply_terminal(dialog_->effective());
  dialog_.reset();
  go_on();
}

void Session::go_on() {
  if (host_.modules().size() == 1)
    enter(0);
  else
    show_menu();
}

void Session::apply_terminal(const term::TermSettings &wanted) {
  term::TermSettings s = wanted;
  if (const auto &known = transport_->terminal().known) {
    // A known terminal takes only its own charset and its own form of
    // tunes, whatever a profile made for another terminal says; the
    // caller may still have no music.
    s.charset = known->utf8 ? term::Charset::kUtf8 : term::Charset::kCp437;
    if (s.music != term::Music::kNone)
      s.music = known->cterm_music ? term::Music::kCTerm : term::Music::kAsSent;
  }
  term_ = s;
  out_.set(s.charset, s.music);
  // A caller who said no to colour gets none, whatever a module sends.
  out_.set_screen(!logged_on_ || color_,
                  s.charset == term::Charset::kUtf8 || !s.ansi_bbs);
  if (!logged_on_) return;
  HostLock lock;
  usrchn *u = HostSystem::get().record(chan_);
  u->cols = s.cols;
  u->rows = s.rows;
}

void Session::window_changed() {
  // The caller resized their window during the call.
  if (!term::size_is_sane(told_cols_, told_rows_)) return;
  // The size found at connect gives way to the new one, also for the
  // settings made at login and at the terminal prompt.
  probed_.settings.cols = told_cols_;
  probed_.settings.rows = told_rows_;
  term::TermSettings s = term_;
  s.cols = told_cols_;
  s.rows = told_rows_;
  apply_terminal(s);
  if (spectators_) spectators_->resize(told_cols_, told_rows_);
}

void Session::offer_replays() {
  replay_choices_ = host_.replay_choices();
  if (replay_choices_.empty()) {
    say("\r\nNo game of the top ten can be replayed just now.\r\n");
    show_terminal();
    return;
  }
  std::string list = "\r\n  #    Score  Player\r\n";
  for (const ReplayChoice &c : replay_choices_) {
    char row[64];
    std::snprintf(row, sizeof row, "%3d %8ld  ", c.rank, static_cast<long>(c.score));
    list += row + c.userid + "\r\n";
  }
  ask(Stage::kReplayPick, list);
}

void Session::on_replay_pick(std::string line) {
  const std::string want = trimmed(line);
  const ReplayChoice *chosen = nullptr;
  for (const ReplayChoice &c : replay_choices_)
    if (want == std::to_string(c.rank)) chosen = &c;
  if (chosen && !chosen->web.empty()) {
    // Another host holds it: its frames come from there, on a later turn.
    // Enter meanwhile stops the replay before it begins.
    const ReplayChoice far = *chosen;
    replay_choices_.clear();
    const uint64_t asked = ++replay_asked_;
    ask(Stage::kReplaying, "Enter stops the replay, or leaves it at its end.\r\n");
    host_.fetch_replay_game(far, io_.get_executor(),
                            [w = weak_from_this(), asked](std::optional<replay::RecordingRead> game) {
                              auto self = w.lock();
                              if (!self || self->stage_ != Stage::kReplaying || self->replay_ ||
                                  self->replay_asked_ != asked)
                                return;
                              if (!game) {
                                ++self->replay_asked_;
                                self->say("That game cannot be replayed just now.\r\n");
                                self->show_terminal();
                                return;
                              }
                              self->play_replay(std::move(*game));
                            });
    return;
  }
  std::optional<replay::RecordingRead> game = chosen ? host_.replay_game(chosen->id) : std::nullopt;
  replay_choices_.clear();
  if (!game) {
    if (!want.empty()) say("That game cannot be replayed.\r\n");
    show_terminal();
    return;
  }
  play_replay(std::move(*game));
}

void Session::play_replay(replay::RecordingRead game) {
  int xltmod = XLT_TERM, own = XLT_TERM;
  {
    HostLock lock;
    xltmod = HostSystem::get().record(chan_)->xltmod;
    own = HostSystem::get().account(chan_)->xltmod;  // a 7-bit caller stays 7-bit
  }
  pump();  // the host's words so far go out first
  replay::LinePlayer::Line to_caller;
  to_caller.send = [this, xltmod, own](std::string_view cp437) {
    std::string bytes(cp437), out;
    if (net::lookalikes_due(xltmod, own)) {
      net::translate_output(cp437, xltmod, own, out);
      bytes.swap(out);
      out.clear();
    }
    out_.write(bytes, out);
    transport_->send(out);
  };
  to_caller.busy = [this] { return transport_->flush_due(); };
  // At its end the game's last screen stays until the caller's Enter.
  to_caller.done = [] {};
  replay_ = std::make_shared<replay::LinePlayer>(io_, std::move(game), std::move(to_caller));
  // A game from another host was asked for already, while it came.
  if (stage_ != Stage::kReplaying) ask(Stage::kReplaying, "Enter stops the replay, or leaves it at its end.\r\n");
  replay_->start();
}

void Session::on_replay_key(std::string) {
  ++replay_asked_;  // a game still coming from another host is not played
  const bool ended = replay_ && replay_->ended();
  if (replay_) replay_->stop();
  replay_over(ended ? "End of the replay." : "Replay stopped.");
}

void Session::replay_over(std::string_view notice) {
  // The player's object goes on a later turn: this may be its own call.
  boost::asio::post(io_, [keep = std::move(replay_)] {});
  replay_.reset();
  say("\x1b[0m\r\n" + std::string(notice) + "\r\n");
  show_terminal();
}

bool Session::add_watcher(std::shared_ptr<net::Transport> transport,
                          boost::asio::any_io_executor loop, term::Charset charset,
                          std::shared_ptr<void> keep) {
  if (!logged_on_ || !spectators_) return false;
  return spectators_->add(std::move(transport), std::move(loop), charset, std::move(keep));
}

size_t Session::watchers() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->count() : 0;
}

int Session::screen_cols() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->cols() : 0;
}

int Session::screen_rows() const {
  const Spectators *s = watched_.load(std::memory_order_acquire);
  return s ? s->rows() : 0;
}

}  // namespace pilo::server
