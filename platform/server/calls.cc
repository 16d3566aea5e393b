// calls.cc -- who comes in and who is on: the admission of every call
// (admission.h), the calls not yet logged on and the channels' table, the
// known logons, the caps on new accounts, the password checks, watchers'
// routing, and who is on for the web page.
#include "platform/server/server.h"

#include <strings.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <ctime>

#include "module/host/hostif.h"
#include "platform/host/core.h"
#include "platform/host/hostsys.h"
#include "platform/net/telnet_transport.h"
#include "platform/server/loop_calls.h"
#include "platform/server/replay/recorder.h"
#include "platform/server/replay/retention.h"
#include "platform/store/pg_recordings.h"
#include "platform/term/profile.h"
#include "platform/server/web/replay_relay.h"
#include "platform/server/web/watch_relay.h"

namespace pilo::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kSweepTick{1};           // the admission's deadlines
constexpr std::chrono::seconds kKnownTick{5};           // logons into the account database

const char *notice_for(Refusal why) {
  return why == Refusal::kAddressFull ? kAddressFullNotice : kPreloginFullNotice;
}

}  // namespace

void Server::run_check(const std::string &address_key, int priority, std::function<void()> work,
                       std::function<void()> done) {
  // done comes back to the loop that asked (a session's, SSH's).
  asio::io_context *loop = IoLoops::current();
  if (loop == nullptr) loop = &io_;
  checks_->submit(address_key, priority, std::move(work),
                  [loop, done = std::move(done)]() mutable { asio::post(*loop, std::move(done)); });
}

const char *Server::no_account_why(const std::string &address_key) {
  const auto now = Clock::now();
  if (new_accounts_.count(address_key, now) >= settings_.new_accounts_per_hour)
    return kAddressAccountsNotice;
  if (!accounts_in_all_.allows(now)) return kAllAccountsNotice;
  return nullptr;
}

void Server::account_made(const std::string &address_key) {
  const auto now = Clock::now();
  new_accounts_.note(address_key, now);
  if (accounts_in_all_.note(now))
    audit("NEW ACCOUNTS", std::to_string(accounts_in_all_.limit()) +
                              " accounts made in the last hour: callers make no more until "
                              "fewer were made in the hour before");
}

bool Server::known_address(const std::string &address_key) {
  return admission_->is_known(address_key, std::time(nullptr));
}

bool Server::known_logon(const std::string &address_key, const std::string &userid) {
  return known_.knows(address_key, userid, std::time(nullptr));
}

void Server::logged_on_from(const std::string &address_key, const std::string &userid) {
  const std::time_t now = std::time(nullptr);
  admission_->note_known(address_key, now);
  known_.note(address_key, userid, now);
}

int Server::seat_logged_on(const std::shared_ptr<Session> &call) {
  HostLock lock;
  if (free_chans_.empty()) return -1;
  const int chan = free_chans_.back();
  free_chans_.pop_back();
  sessions_[chan] = call;
  ++logged_on_count_;
  {
    std::lock_guard<std::mutex> calls(calls_mu_);
    prelogin_.erase(call.get());
  }
  // The call is on its own loop: the channel's wake-ups go there.
  LoopCalls &loop = loop_calls();
  loop.calls[chan] = call;
  chan_loop_[chan].store(&loop, std::memory_order_release);
  return chan;
}

namespace {

bool same_userid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool Server::userid_online(std::string_view userid) const {
  HostLock lock;
  for (const auto &s : sessions_)
    if (s && s->logged_on() && same_userid(s->userid(), userid)) return true;
  return false;
}

std::string Server::relay_key() const { return store_ ? store_->relay_key() : std::string(); }

void Server::take_watcher(const std::string &userid, std::shared_ptr<net::Transport> transport,
                          boost::asio::any_io_executor loop, std::shared_ptr<void> keep) {
  // A player on another host of the shared store: that host's watch, relayed.
  if (presence_ && !stopping_ && !userid_online(userid)) {
    if (std::optional<std::string> web = presence_->host_of(userid)) {
      relay_watch(*web, userid, store_->relay_key(), std::move(transport), std::move(loop),
                  std::move(keep));
      return;
    }
  }
  watch(userid, std::move(transport), std::move(loop), false, term::Charset::kUtf8, std::move(keep));
}

void Server::watch(const std::string &userid, std::shared_ptr<net::Transport> transport,
                   boost::asio::any_io_executor loop, bool by_sysop, term::Charset charset,
                   std::shared_ptr<void> keep) {
  // A watcher turned away is told why on its own loop, then let go.
  auto refuse = [transport, loop, userid](const char *why) {
    asio::post(loop, [transport, text = "\r\n" + userid + why + "\r\n"] {
      transport->start({});
      transport->send(text);
      transport->close_after_flush();
    });
  };
  // The call's watchers are the call's: they are joined on its loop.
  const bool found =
      !stopping_ &&
      post_to_session(userid, [this, transport, loop, by_sysop, charset, keep = std::move(keep),
                               refuse](Session &s) mutable {
        if (!s.logged_on()) return refuse(" is not on just now.");
        if (!by_sysop && !s.watchable()) return refuse(" does not let others watch.");
        if (!s.add_watcher(transport, loop, charset, std::move(keep)))
          return refuse(" has as many watchers as a call may have.");
        if (by_sysop)
          audit("WATCHED", "the sysop watches " + audit_field(s.userid()) + " on channel " +
                               std::to_string(s.chan()));
      });
  if (!found) refuse(" is not on just now.");
}

bool Server::post_to_session(std::string_view userid, std::function<void(Session &)> fn) {
  std::shared_ptr<Session> found;
  {
    HostLock lock;
    for (const auto &s : sessions_)
      if (s && s->logged_on() && same_userid(s->userid(), userid)) found = s;
  }
  if (!found) return false;
  asio::post(found->io(), [found, fn = std::move(fn)] { fn(*found); });
  return true;
}

std::shared_ptr<Session> Server::session_at(int chan) const {
  return h_valid(chan) ? sessions_[chan] : nullptr;
}

void Server::on_loop_of(const std::shared_ptr<Session> &s, std::function<void()> fn) {
  if (s->io().get_executor().running_in_this_thread())
    fn();
  else
    asio::post(s->io(), std::move(fn));
}

const char *Server::admit_call(const std::string &key, Session::CallStart &start,
                               std::shared_ptr<CallRelay> *relay) {
  if (stopping_) return kBusyNotice;
  // Every channel taken by a logged-on caller: no use logging in now.
  if (logged_on_count_.load() >= settings_.max_callers) return kBusyNotice;
  // A place taken back comes to the session on its own loop.
  *relay = CallRelay::make([](const std::shared_ptr<Session> &s, Eviction why) {
    asio::post(s->io(), [s, why] { s->evicted(why); });
  });
  Admission::Evict evict = (*relay)->evict();
  if (start.place) {
    start.place->set_evict(evict);
    // Taken back while it was handed on: the call is displaced at once.
    if (!start.place->held()) evict(Eviction::kDisplaced);
    return nullptr;
  }
  Refusal why = Refusal::kNone;
  start.place = admission_->admit(Pool::kCalls, key, start.trusted, std::move(evict), Clock::now(),
                                  &why, start.count_address);
  return start.place ? nullptr : notice_for(why);
}

void Server::seat(std::shared_ptr<net::Transport> transport, asio::io_context &loop,
                  Session::CallStart start, const std::shared_ptr<CallRelay> &relay) {
  auto s = std::make_shared<Session>(*this, loop, std::move(transport));
  s->set_place(std::move(start.place));
  const size_t index = loop_index(loop);
  s->set_loop_number(index);
  if (index > 0) loops_.call_began(index);
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    prelogin_.emplace(s.get(), s);
  }
  if (const int fd = s->raw_fd(); fd >= 0) {
    std::lock_guard<std::mutex> lock(fds_mu_);
    fds_.insert(fd);
  }
  relay->attach(s);
  asio::dispatch(loop, [s, start = std::move(start)]() mutable { s->begin(std::move(start)); });
}

void Server::take_call(TcpAccepted accepted) {
  const std::string key = address_key(accepted.address());
  Session::CallStart start;
  std::shared_ptr<CallRelay> relay;
  if (const char *notice = admit_call(key, start, &relay)) {
    accepted.refuse(notice);  // a word and the close, nothing more spent on it
    return;
  }
  const bool proxied = accepted.proxied();
  const std::string address = accepted.address(), peer = accepted.peer_text();
  // The socket belongs to its loop from here: the call is made there.
  tcp::socket socket = telnet_.adopt(accepted);
  asio::io_context &loop = static_cast<asio::io_context &>(socket.get_executor().context());
  net::ConnectionOptions opts;
  opts.bps = settings_.bps;
  if (proxied) {  // a balancer named the caller
    opts.address = address;
    opts.peer = peer;
  }
  seat(std::make_shared<net::TelnetTransport>(std::move(socket), opts), loop, std::move(start),
       relay);
}

void Server::take_web_call(std::shared_ptr<net::Transport> transport) {
  take_transport(std::move(transport), {});
}

void Server::take_transport(std::shared_ptr<net::Transport> transport, Session::CallStart start) {
  asio::io_context *loop = IoLoops::current();
  if (loop == nullptr) loop = &io_;
  std::shared_ptr<CallRelay> relay;
  if (const char *notice = admit_call(address_key(transport->address()), start, &relay)) {
    // Turned away in the caller's own terminal: the notice, then the close.
    transport->start({});
    transport->send(notice);
    transport->close_after_flush();
    return;
  }
  seat(std::move(transport), *loop, std::move(start), relay);
}

void Server::sweep() {
  if (stopping_) return;
  admission_->sweep(Clock::now());
  sweep_timer_.expires_after(kSweepTick);
  sweep_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) sweep();
  });
}

void Server::save_known_logons() {
  std::vector<accounts::KnownLogon> batch = known_.take_pending();
  if (batch.empty() || !store_) return;
  accounts::StoreResult res =
      store_->accounts().note_logons(batch, KnownLogons::kPerAccount, KnownLogons::kMost);
  if (!res.ok()) audit_.write("ACCOUNTS", res.message);
}

void Server::tick_known_logons() {
  if (stopping_) return;
  save_known_logons();
  known_timer_.expires_after(kKnownTick);
  known_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) tick_known_logons();
  });
}

OnlineNow Server::online() const {
  OnlineNow now;
  HostSystem &h = HostSystem::get();
  {
    HostLock lock;
    for (int c = 0; c < static_cast<int>(sessions_.size()); ++c) {
      if (!sessions_[c] || !sessions_[c]->logged_on()) continue;
      ++now.on;
      if (!(h.record(c)->flags & CHF_INGAME)) continue;
      const Session &s = *sessions_[c];
      now.playing.push_back(s.userid());
      now.games.push_back({s.watchable(), s.watchers(), s.screen_cols(), s.screen_rows()});
    }
  }
  // The other hosts' callers, as their last beats told.
  if (presence_) {
    for (const store::OnlineCaller &c : presence_->others()) {
      ++now.on;
      if (!c.playing) continue;
      now.playing.push_back(c.userid);
      now.games.push_back({c.watchable, c.watchers, c.cols, c.rows});
    }
  }
  return now;
}

std::vector<store::OnlineCaller> Server::callers_now() const {
  std::vector<store::OnlineCaller> out;
  HostSystem &h = HostSystem::get();
  HostLock lock;
  for (int c = 0; c < static_cast<int>(sessions_.size()); ++c) {
    if (!sessions_[c] || !sessions_[c]->logged_on()) continue;
    const Session &s = *sessions_[c];
    out.push_back({s.userid(), (h.record(c)->flags & CHF_INGAME) != 0, s.watchable(), s.watchers(),
                   s.screen_cols(), s.screen_rows()});
  }
  return out;
}

const char *Server::claim_userid(const std::string &userid) {
  if (!presence_) return nullptr;
  switch (presence_->claim(userid)) {
    case store::Presence::Claim::kClaimed: return nullptr;
    case store::Presence::Claim::kElsewhere: return kElsewhereNotice;
    case store::Presence::Claim::kDown: break;
  }
  return kStoreDownNotice;
}

const char *Server::store_trouble() {
  return store_ && !store_->reachable() ? kStoreDownNotice : nullptr;
}

std::string Server::host_name() const {
  if (!settings_.host_id.empty()) return settings_.host_id;
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return std::string(name) + ":" + std::to_string(::getpid());
}

bool Server::start_presence(std::string *error) {
  if (!store_->shared()) return true;
  const std::string id = host_name();
  // Where the other hosts reach this host's web page, to relay a watcher.
  std::string web = settings_.host_web;
  if (web.empty() && web_) {
    const tcp::endpoint ep = web_->endpoint();
    std::string a = ep.address().is_unspecified() ? "127.0.0.1" : ep.address().to_string();
    if (ep.address().is_v6() && !ep.address().is_unspecified()) a = "[" + a + "]";
    web = a + ":" + std::to_string(ep.port());
  }
  presence_ = store_->presence(id, web);
  store::Presence::Hooks hooks;
  hooks.callers = [this] { return callers_now(); };
  hooks.on_here = [this](const std::string &u) { return userid_online(u); };
  hooks.chores = [this] { store_chores(); };
  return presence_->start(std::move(hooks), error);
}

void Server::store_chores() {
  // Every few beats: the addresses other hosts' callers logged on from
  // become known here too; old failed logins leave the store.
  static constexpr int kKnownEvery = 10, kPruneEvery = 60;
  ++chores_;
  if (chores_ % kKnownEvery == 0) {
    const std::time_t now = std::time(nullptr);
    const int64_t since = static_cast<int64_t>(now) - 2 * kKnownEvery;
    accounts::StoreResult res;
    std::vector<accounts::KnownLogon> rows = store_->accounts().known_logons(since, &res);
    if (res.ok()) {
      known_.load(rows);
      for (const accounts::KnownLogon &k : rows)
        admission_->note_known(k.address, static_cast<std::time_t>(k.last));
    }
  }
  if (chores_ % kPruneEvery == 0) store_->prune_failures();
  // Every beat: this host's recordings made or removed since, into the
  // store's list.
  if (store::PgRecordings *list = store_->recordings()) list->flush();
}

std::vector<ScoreEntry> Server::high_scores() const {
  {
    // The game's table as its callers see it (entries its file lacks too).
    HostLock lock;
    if (std::optional<std::string> rec = text_variable(kScoreVariable))
      return decode_score_hex(*rec);
  }
  // No game module: what its data file holds, if any.
  return folder_ ? read_high_scores(folder_->path() / kScoreFile) : std::vector<ScoreEntry>{};
}

VersusNow Server::versus() const {
  VersusNow now;
  {
    // The table and the rooms as the game holds them now.
    HostLock lock;
    if (std::optional<std::string> rec = text_variable(kVersusVariable)) {
      now.top = decode_versus_hex(*rec);
      if (std::optional<std::string> rooms = text_variable(kRoomsVariable))
        now.rooms = decode_rooms(*rooms);
      return now;
    }
  }
  // No game module: what its data file holds, if any; no rooms.
  if (folder_) now.top = read_versus(folder_->path() / kVersusFile);
  return now;
}

void Server::open_recordings() {
  // With a shared store the store lists every host's recordings: this
  // host's go in as a whole at its first beat (none when it records
  // nothing), then as it makes and removes them; the others' are read
  // from it whether or not this host records.
  auto row_of = [](const replay::RecordingInfo &info) {
    store::RecordingRow row;
    row.id = info.id;
    row.userid = info.userid;
    row.end_us = info.end_us;
    row.score = info.score;
    row.head = replay::encode_header(info);
    return row;
  };
  // (recordings_ is set here, before presence's beat begins, and not after.)
  store::PgRecordings *list = !store_->shared() ? nullptr
                              : store_->recordings(host_name(), [this, row_of] {
                                  std::vector<store::RecordingRow> rows;
                                  if (recordings_)
                                    for (const replay::RecordingInfo &info : recordings_->all())
                                      rows.push_back(row_of(info));
                                  return rows;
                                });
  if (!settings_.record) return;
  replay::RetentionLimits limits;
  limits.total_bytes = static_cast<uint64_t>(settings_.recordings_kb) * 1024;
  limits.per_player = settings_.recordings_per_player;
  recordings_ = std::make_unique<replay::RecordingStore>(
      folder_->path() / replay::kFolder, limits,
      [this](const std::string &t, const std::string &d) { audit_.write(t, d); });
  recordings_->note_table(high_scores());
  if (list) {
    replay::RecordingStore::Listener tell;
    tell.added = [list, row_of](const replay::RecordingInfo &info) { list->added(row_of(info)); };
    tell.removed = [list](const std::vector<std::string> &ids) { list->removed(ids); };
    recordings_->listen(std::move(tell));
  }
  std::string why;
  if (!recordings_->open(&why)) {
    audit_.write("RECORDINGS", why + "; no game is recorded");
    recordings_.reset();
  }
}

std::shared_ptr<replay::Recorder> Server::recorder_for(asio::any_io_executor loop,
                                                       const std::string &userid, bool hidden) {
  if (!recordings_) return nullptr;
  return std::make_shared<replay::Recorder>(
      *recordings_, std::move(loop), [this] { return high_scores(); }, userid, hidden);
}

std::vector<ReplayChoice> Server::replay_choices() {
  std::vector<ReplayChoice> out;
  const std::vector<ScoreEntry> table = high_scores();
  // The games other hosts of a shared store hold, for the entries this
  // host has no recording of.
  const std::vector<std::optional<replay::RecordingInfo>> far = far_games_for(table);
  for (size_t i = 0; i < table.size(); ++i) {
    const ScoreEntry &e = table[i];
    if (std::optional<replay::RecordingInfo> g = recordings_ ? recordings_->game_of(e) : std::nullopt) {
      if (game_public(*g)) out.push_back({e.rank, e.score, e.userid, g->id, ""});
    } else if (far[i] && game_public(*far[i])) {
      if (std::optional<FarGame> at = far_game(far[i]->id); at && !at->web.empty())
        out.push_back({e.rank, e.score, e.userid, far[i]->id, at->web});
    }
  }
  return out;
}

void Server::fetch_replay_game(const ReplayChoice &choice, asio::any_io_executor loop,
                               std::function<void(std::optional<replay::RecordingRead>)> done) {
  std::optional<FarGame> at = far_game(choice.id);
  if (!at || at->web.empty()) {
    asio::post(loop, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  fetch_replay(loop, at->web, choice.id, replay::RecordingStore::kMaxGameBytes,
               [info = at->info, done = std::move(done)](Fetched f) mutable {
                 if (f.status != 200) return done(std::nullopt);
                 done(replay::RecordingRead{std::move(info), std::move(f.frames)});
               });
}

std::optional<replay::RecordingRead> Server::replay_game(const std::string &id) {
  if (!recordings_ || !recordings_->find(id)) return std::nullopt;
  return replay::read_recording(recordings_->folder(), id);
}

bool Server::game_public(const replay::RecordingInfo &game) const {
  if (game.hidden || !store_) return false;
  std::optional<accounts::StoredAccount> acc = store_->accounts().find(game.userid);
  return acc && term::TermProfile::parse(acc->term).profile.watch;
}

namespace {

// The info of a row of the store's list, when its header is whole.
std::optional<replay::RecordingInfo> info_of(const store::RecordingRow &row) {
  std::optional<replay::RecordingInfo> info = replay::decode_header(row.head);
  if (!info || info->id != row.id) return std::nullopt;
  return info;
}

}  // namespace

std::optional<WebHost::FarGame> Server::far_game(const std::string &id) const {
  store::PgRecordings *list = store_ ? store_->recordings() : nullptr;
  if (!list) return std::nullopt;
  std::optional<store::RecordingRow> row = list->find(id);
  std::optional<replay::RecordingInfo> info = row ? info_of(*row) : std::nullopt;
  if (!info) return std::nullopt;
  return FarGame{std::move(*info), row->web};
}

std::vector<replay::RecordingInfo> Server::far_games_of(const std::string &userid) const {
  std::vector<replay::RecordingInfo> out;
  store::PgRecordings *list = store_ ? store_->recordings() : nullptr;
  if (!list) return out;
  for (const store::RecordingRow &row : list->of_players({userid}))
    if (std::optional<replay::RecordingInfo> info = info_of(row)) out.push_back(std::move(*info));
  return out;
}

std::vector<std::optional<replay::RecordingInfo>> Server::far_games_for(
    const std::vector<ScoreEntry> &entries) const {
  std::vector<std::optional<replay::RecordingInfo>> out(entries.size());
  store::PgRecordings *list = store_ ? store_->recordings() : nullptr;
  if (!list || entries.empty()) return out;
  std::vector<std::string> players;
  for (const ScoreEntry &e : entries) players.push_back(e.userid);
  std::vector<replay::RecordingInfo> games;
  for (const store::RecordingRow &row : list->of_players(players, true))
    if (std::optional<replay::RecordingInfo> info = info_of(row)) games.push_back(std::move(*info));
  for (size_t i = 0; i < entries.size(); ++i)
    for (const replay::RecordingInfo &g : games)
      if (replay::same_game(g, entries[i])) {
        out[i] = g;
        break;
      }
  return out;
}

void Server::session_ended(Session &call) {
  if (const int fd = call.raw_fd(); fd >= 0) {
    std::lock_guard<std::mutex> fl(fds_mu_);
    fds_.erase(fd);
  }
  if (call.loop_number() > 0) loops_.call_ended(call.loop_number());
  std::shared_ptr<Session> s;
  const int chan = call.chan();
  {
    HostLock lock;
    if (h_valid(chan) && sessions_[chan].get() == &call) {
      s = std::move(sessions_[chan]);
      free_chans_.push_back(chan);
      --logged_on_count_;
      loop_calls().calls[chan].reset();
    }
  }
  // Its user-id may log on at another host of the shared store now.
  if (s && presence_) presence_->release(s->userid());
  if (!s) {
    std::lock_guard<std::mutex> lock(calls_mu_);
    auto it = prelogin_.find(&call);
    if (it == prelogin_.end()) return;
    s = std::move(it->second);
    prelogin_.erase(it);
  }
  // The session is in its own call, on its loop: it goes when that call
  // returns.
  asio::post(s->io(), [s] {});
  if (stopping_) asio::post(io_, [this] { finish_if_quiet(); });
}

}  // namespace pilo::server
