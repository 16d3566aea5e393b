// replay_relay.h -- a recorded game another host of the shared store
// holds, fetched from that host's web page to be served here.
//
// The recording's file stays in the data folder of the host that
// recorded it; a page on any other host that asks for its .cast or
// .ttyrec is answered with the frames this host fetches from the holding
// host's /replay/ID.ttyrec (where its row in the store says its web page
// listens: host-web), the same bytes that host serves.  The holding host
// checks the game as it checks any request, so a player who allows no
// watchers is not replayed by way of another host either.  The fetch is
// bounded: kTime in all, and at most limit bytes of body; past either, or
// when the holding host does not answer, it fails.
//
// Threads: the loop given; done is called there, once.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_WEB_REPLAY_RELAY_H
#define PILO_PLATFORM_SERVER_WEB_REPLAY_RELAY_H

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pilo::server {

struct Fetched {
  int status = 0;      // the holding host's answer (200, 404, ...); 0: none
  std::string frames;  // the body of a 200
};

inline constexpr std::chrono::seconds kReplayFetchTime{30};

// Fetches the frames of the recording id from the host whose web page is
// at web ("address:port"), on loop.
void fetch_replay(boost::asio::any_io_executor loop, const std::string &web, const std::string &id,
                  uint64_t limit, std::function<void(Fetched)> done);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WEB_REPLAY_RELAY_H
