// recording.h -- one game being recorded: the frames its call's loop
// appends, waiting for the store's writer to put them on disk.
//
// The call's loop appends each piece of the caller's screen stream as a
// ttyrec frame to a buffer in memory, and never waits for the disk: the
// writer (recording_store.h) takes what is there every few hundred
// milliseconds and writes it.  The buffer is bounded (max_pending): when
// the writer falls that far behind (a disk that stalls), the recording
// gives way -- it is dropped, its buffer freed, and the game goes on as
// if it were not recorded.  The loop ends the recording with finish(),
// giving the table entry the game made, if any.
//
// Memory: what waits for the writer -- at a game's pace a few hundred
// bytes to a few KiB between two of its passes -- and the info (some
// hundred bytes); at most max_pending.
//
// Threads: append(), finish() and drop() on the call's loop; take() on
// the writer; everything behind mu_.  The writer's own fields (fd, the
// bytes written) are the writer's alone.
// (The host's thread contract: docs/host.md, Threads.)
#ifndef PILO_PLATFORM_SERVER_REPLAY_RECORDING_H
#define PILO_PLATFORM_SERVER_REPLAY_RECORDING_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/server/replay/recording_file.h"

namespace pilo::server::replay {

class Recording {
 public:
  Recording(RecordingInfo info, size_t max_pending);

  // The call's loop: data shown at at_us (wall clock, microseconds).
  // Past max_pending waiting, the recording is dropped.
  void append(int64_t at_us, std::string_view data);
  // The call's loop: the game is over at end_us (end_stamp in the table's
  // form); score and score_stamp name the table entry it made (0: none).
  void finish(int64_t end_us, uint32_t end_stamp, int32_t score, uint32_t score_stamp);
  // Either side: the recording gives way (kept nowhere).
  void drop();

  // The writer: what waits, swapped out, and the state with it.
  struct Taken {
    std::string frames;
    bool finished = false;  // the info is final: the file may be closed
    bool dropped = false;   // give it up: the file is removed
    RecordingInfo info;     // as of now
  };
  Taken take();

  const std::string &id() const { return id_; }
  const std::string &userid() const { return userid_; }

  // The writer's own state of the file.
  int fd = -1;
  uint64_t written = 0;  // bytes of the file written, header included

 private:
  const std::string id_;
  const std::string userid_;
  const size_t max_pending_;
  std::mutex mu_;
  RecordingInfo info_;     // guarded by mu_
  std::string pending_;    // guarded by mu_: frames not yet taken
  bool finished_ = false;  // guarded by mu_
  bool dropped_ = false;   // guarded by mu_
};

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RECORDING_H
