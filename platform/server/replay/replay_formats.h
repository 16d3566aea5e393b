// replay_formats.h -- a recording in the forms others read: its frames,
// asciicast v2 and ttyrec.
//
// The recording's frames are a ttyrec already (recording_file.h): the
// CP437 bytes a CP437 caller's terminal is sent, each frame stamped with
// its wall-clock time.  asciicast v2 is text: a JSON header line
// ({"version":2,"width":..,"height":..,"timestamp":..,"duration":..,
// "title":..}) and a line [seconds since the start, "o", text] a frame,
// the text UTF-8 -- each CP437 byte above 0x7F as its Unicode character,
// the controls as they are, JSON-escaped.
#ifndef PILO_PLATFORM_SERVER_REPLAY_REPLAY_FORMATS_H
#define PILO_PLATFORM_SERVER_REPLAY_REPLAY_FORMATS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/server/replay/recording_file.h"

namespace pilo::server::replay {

struct Frame {
  int64_t at_us = 0;      // wall clock, microseconds since the epoch
  std::string_view data;  // into the ttyrec given
};

// The frames of a ttyrec, in order; a frame cut short at the end is left
// out.  The views point into ttyrec.
std::vector<Frame> frames_of(std::string_view ttyrec);

// The recording as asciicast v2.
std::string asciicast(const RecordingInfo &info, std::string_view ttyrec);

// The recording's title: "USERID's game" and its score when it made one.
std::string title_of(const RecordingInfo &info);

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_REPLAY_FORMATS_H
