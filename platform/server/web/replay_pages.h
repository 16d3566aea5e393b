// replay_pages.h -- the web page's recorded games: the paths that name
// one, its forms, and the page of a player's games.
//
//   /replay/ID          the page that plays the game (replay.html of the
//                       web folder, which finds the id in its address)
//   /replay/ID.cast     the recording as asciicast v2 (replay_formats.h)
//   /replay/ID.ttyrec   ... as ttyrec: the CP437 bytes
//   /games/USERID       the player's recent games, as a page
//
// An ID is exactly replay::kIdLength characters of [a-z2-7]; a path with
// anything else (longer, shorter, another character, an escape) names no
// game and is answered 404.  A game another host of the shared store
// holds is shown as this host's own (its file relayed, replay_relay.h).
// A game whose player allows no watchers -- when it was played, or now,
// by their terminal profile -- is not the public's: 404 as if it were not
// there, and it is left out of the lists.
#ifndef PILO_PLATFORM_SERVER_WEB_REPLAY_PAGES_H
#define PILO_PLATFORM_SERVER_WEB_REPLAY_PAGES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/replay/recording_file.h"
#include "platform/server/web/web_pages.h"
#include "platform/server/web/web_server.h"

namespace pilo::server {

// What a /replay/ path asks for.
struct ReplayPath {
  enum class Form { kPage, kCast, kTtyrec };
  std::string id;
  Form form = Form::kPage;
};
// The request a path under /replay/ makes; nothing when it names no game.
std::optional<ReplayPath> parse_replay_path(std::string_view path);

// The page listing the games of userid (CP437), newest first, each
// linked to its replay.
std::string games_html(std::string_view userid, const std::vector<replay::RecordingInfo> &games);

// The path of a game's replay page.
std::string replay_link(std::string_view id);

// What the recorded games give the public (host null: nothing), the
// host's own and, with a shared store, those other hosts hold: whether
// the game of id may be shown (the indexes alone: no file is read); the
// game of id read whole, when this host holds it; the game of id another
// host holds, when this host holds none; the player's games, newest
// first; the replay page of each table entry's game, or "".
bool game_shown(const WebHost *host, const std::string &id);
std::optional<replay::RecordingRead> public_game(const WebHost *host, const std::string &id);
std::optional<WebHost::FarGame> far_public_game(const WebHost *host, const std::string &id);
std::vector<replay::RecordingInfo> public_games_of(const WebHost *host, const std::string &userid);
std::vector<std::string> replays_of(const WebHost *host, const std::vector<ScoreEntry> &entries);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WEB_REPLAY_PAGES_H
