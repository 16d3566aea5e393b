// replay_pages.cc -- the paths of recorded games and the players' pages.
#include "platform/server/web/replay_pages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/server/replay/replay_formats.h"
#include "platform/server/replay/recording_store.h"
#include "platform/server/web/web_pages.h"
#include "platform/server/web/web_server.h"

namespace pilo::server {
namespace {

// Maps replay paths to recordings, builds a player's page of games, and decides which recordings
// may be shown. Games come from this host's own store or, through WebHost, from elsewhere as far
// games. The lookups ask the local store first, and its answer stands even when the game is not
// public. Either kind must pass game_public() before it is listed, linked or read. A null host or
// a missing store is treated as having no local games.
constexpr std::string_view kPrefix = "/replay/";

// Takes microseconds since the epoch, drops the fraction and prints the host's local time.
// localtime_r() fills the caller's own tm, so threads do not share a buffer.
std::string when(int64_t us) {
  const auto t = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

// Minutes are not carried into hours: 125,900,000 us is 125 s and gives "2:05", while 3,725 s
// gives "62:05".
std::string minutes(int64_t us) {
  const int64_t s = us / 1000000;
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return b;
}

}  // namespace

std::optional<ReplayPath> parse_replay_path(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  ReplayPath r;
  // At most one suffix is removed, and 5 and 7 are the suffix lengths. "/replay/x.cast" leaves "x"
  // with form kCast; with neither suffix the form keeps its default.
  if (rest.ends_with(".cast")) {
    r.form = ReplayPath::Form::kCast;
    rest.remove_suffix(5);
  } else if (rest.ends_with(".ttyrec")) {
    r.form = ReplayPath::Form::kTtyrec;
    rest.remove_suffix(7);
  }
  // Checked after the suffix is gone, so only the bare id has to be valid. Callers use the id to
  // find recordings, so nothing else may get through.
  if (!replay::valid_id(rest)) return std::nullopt;
  r.id = std::string(rest);
  return r;
}

std::string replay_link(std::string_view id) { return std::string(kPrefix) + std::string(id); }

std::string games_html(std::string_view userid, const std::vector<replay::RecordingInfo> &games) {
  const std::string who = html_escape(userid);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Pilo -- " +
      who +
      "'s games</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n"
      "</head>\n<body>\n<h1>" +
      who + "'s games</h1>\n";
  if (games.empty()) {
    out += "<p>No recorded games.</p>\n";
  } else {
    out +=
        "<table class=\"games\">\n<thead><tr><th>Played</th><th>Length</th><th>Score</th>"
        "<th></th></tr></thead>\n<tbody>\n";
    for (const replay::RecordingInfo &g : games) {
      const std::string link = replay_link(g.id);
      // A versus game shows "versus" whatever its score; otherwise a score of 0 or less shows "-".
      // The .cast and .ttyrec endings must match those parse_replay_path() accepts.
      out += "<tr><td>" + when(g.start_us) + "</td><td>" + minutes(g.end_us - g.start_us) +
             "</td><td>" +
             (g.versus ? std::string("versus") : g.score > 0 ? std::to_string(g.score) : "-") +
             "</td><td><a class=\"replay\" href=\"" + link + "\">Replay</a> <a href=\"" + link +
             ".cast\">cast</a> <a href=\"" + link + ".ttyrec\">ttyrec</a></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  return out + "<p><a href=\"/\">Play</a></p>\n</body>\n</html>\n";
}

bool game_shown(const WebHost *host, const std::string &id) {
  const replay::RecordingStore *store = host ? host->recordings() : nullptr;
  if (std::optional<replay::RecordingInfo> info = store ? store->find(id) : std::nullopt)
    return host->game_public(*info);
  return far_public_game(host, id).has_value();
}

std::optional<replay::RecordingRead> public_game(const WebHost *host, const std::string &id) {
  const replay::RecordingStore *store = host ? host->recordings() : nullptr;
  // Requires a local recording before asking game_shown(), which would also say yes to a far game
  // that has no file in this store's folder.
  if (!store || !store->find(id) || !game_shown(host, id)) return std::nullopt;
  return replay::read_recording(store->folder(), id);
}

std::optional<WebHost::FarGame> far_public_game(const WebHost *host, const std::string &id) {
  if (!host) return std::nullopt;
  const replay::RecordingStore *store = host->recordings();
  // Returns nothing even when the local game is private, so a far copy cannot stand in for one
  // this host withholds.
  if (store && store->find(id)) return std::nullopt;  // this host's own
  std::optional<WebHost::FarGame> far = host->far_game(id);
  if (!far || !host->game_public(far->info)) return std::nullopt;
  return far;
}

std::vector<replay::RecordingInfo> public_games_of(const WebHost *host, const std::string &userid) {
  if (!host) return {};
  const replay::RecordingStore *store = host->recordings();
  std::vector<replay::RecordingInfo> games = store ? store->games_of(userid)
                                                   : std::vector<replay::RecordingInfo>{};
  std::vector<replay::RecordingInfo> far = host->far_games_of(userid);
  // The store's order is kept unless far games join in; then the latest end comes first. Local
  // ends 30 and 10 with a far 20 give 30, 20, 10, and on a tie the stable sort leaves the local
  // game ahead.
  if (!far.empty()) {
    games.insert(games.end(), far.begin(), far.end());
    std::stable_sort(games.begin(), games.end(),
                     [](const replay::RecordingInfo &a, const replay::RecordingInfo &b) {
                       return a.end_us > b.end_us;
                     });
  }
  std::erase_if(games, [host](const replay::RecordingInfo &g) { return !host->game_public(g); });
  return games;
}

// The result has one string per entry, in the same order, empty where there is no game to link.
std::vector<std::string> replays_of(const WebHost *host, const std::vector<ScoreEntry> &entries) {
  std::vector<std::string> out(entries.size());
  if (!host) return out;
  const replay::RecordingStore *store = host->recordings();
  std::vector<ScoreEntry> rest;  // the entries this host holds no game of
  std::vector<size_t> at;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::optional<replay::RecordingInfo> g = store ? store->game_of(entries[i]) : std::nullopt) {
      if (host->game_public(*g)) out[i] = replay_link(g->id);
      // A local game settles the entry even when it is not public, so it is not asked for
      // elsewhere.
      continue;
    }
    rest.push_back(entries[i]);
    // Remembers where each leftover entry came from. If entries 0 and 2 of four are local, at
    // holds 1 and 3, and far[1] fills out[3].
    at.push_back(i);
  }
  if (rest.empty()) return out;
  const std::vector<std::optional<replay::RecordingInfo>> far = host->far_games_for(rest);
  // Bounded by both lengths, so an answer shorter or longer than the question is not read or
  // written past its end.
  for (size_t k = 0; k < far.size() && k < at.size(); ++k)
    if (far[k] && host->game_public(*far[k])) out[at[k]] = replay_link(far[k]->id);
  return out;
}

}  // namespace pilo::server
