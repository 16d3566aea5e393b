// pg_recordings.h -- every host's recorded games, as the shared store
// lists them (the table recordings, pg_schema.h).
//
// Each host keeps its recordings' files in its own data folder; what the
// store holds is a row a whole recording: its id, the host that holds the
// file (its id as presence knows it), the player, the end, the score it
// entered in the table and the file's header (recording_file.h, whose text a page decodes).  So a host finds
// another's game, and where that host's web page is -- the hosts table's
// row of a live host; none while it is down, so its games are "not
// available now" rather than gone.
//
// The host's writer of recordings never waits for the store: what
// changes (a recording added, some removed) is queued here, and flush()
// sends it, on presence's beat.  A queue past kMaxQueued, a store that
// could not take it, and the start make the next flush put this host's
// rows in step with its index as a whole instead (resync): its rows
// replaced by what it holds, and a row of its files another id of this
// host left taken over.  A removal goes by the id alone (ids are drawn
// at random: no two hosts have one), so it also takes out a row such an
// earlier id left.
//
// The readers (the web pages) ask for other hosts' rows only; an answer
// is reused for kFresh, as PgDataFile's reads are, so a page asked for
// again and again costs the store a read a quarter-second at most.
//
// Threads: any; the queue and the answers kept behind mu_, taken alone;
// the connection serialises the round trips.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_STORE_PG_RECORDINGS_H
#define PILO_PLATFORM_STORE_PG_RECORDINGS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/pg_connection.h"

namespace pilo::store {

// One recording's row.
struct RecordingRow {
  std::string id;
  std::string userid;  // the player (CP437, as stored); a row read carries it in head
  int64_t end_us = 0;  // the game's end: the newest first
  int32_t score = 0;   // the table entry the game made; 0: none
  std::string head;    // the file's header, as the file holds it
  std::string host;    // the host that holds the file
  std::string web;     // where that host's page listens; "" while it is down
};

class PgRecordings {
 public:
  static constexpr std::chrono::milliseconds kFresh{250};
  static constexpr size_t kMaxQueued = 4096;  // changes waiting; past it a resync
  static constexpr int kMostRows = 200;       // rows one answer gives at most

  // This host's rows go in as host_id; all() gives its whole index (for
  // a resync), from the thread that flushes.
  PgRecordings(std::shared_ptr<PgConnection> db, std::string host_id,
               std::function<std::vector<RecordingRow>()> all);

  // A recording is whole here, or recordings are gone (their files
  // removed): queued for the next flush.
  void added(RecordingRow row);
  void removed(std::vector<std::string> ids);
  // Sends what is queued (or the whole index, when a resync is due).
  // Nothing while the store is away: the queue waits.
  void flush();

  // Another host's recording of id.
  std::optional<RecordingRow> find(const std::string &id);
  // Other hosts' recordings of these players (the user-ids case-blind),
  // the newest first, at most kMostRows; only those that made an entry
  // in the high-score table when scored.
  std::vector<RecordingRow> of_players(const std::vector<std::string> &userids, bool scored = false);

 private:
  // A change of this host's rows: a row in, or out (only its id).
  struct Change {
    bool in = true;
    RecordingRow row;
  };
  bool resync_all();
  bool send(const std::vector<Change> &changes);
  bool put(const std::vector<const RecordingRow *> &rows);

  const std::shared_ptr<PgConnection> db_;
  const std::string host_id_;
  const std::function<std::vector<RecordingRow>()> all_;
  std::mutex mu_;  // guards what follows
  bool resync_ = true;
  std::vector<Change> queued_;
  // The last answer of each kind, and when.
  struct Kept {
    std::string key;
    std::vector<RecordingRow> rows;
    std::chrono::steady_clock::time_point at{};
  };
  Kept found_, players_;
};

}  // namespace pilo::store

#endif  // PILO_PLATFORM_STORE_PG_RECORDINGS_H
