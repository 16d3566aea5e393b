// recording_file.h -- one recorded game on disk: what it says of itself,
// its name, and the frames of its screen.
//
// A recording is one file of the recordings folder (recordings/ in the
// data folder), named after its id: ID.rec once the game is over and the
// file is whole, ID.part while the game is being written.  The file is
//
//   a header of kHeaderSize bytes: text, "PILOREC 1\n" and one
//     "name value\n" line for each field of RecordingInfo, padded with
//     spaces and ending in "\n" (see encode_header);
//   the frames: ttyrec's, each a 12-byte header (seconds, microseconds
//     of the frame's wall-clock time, and the length of its data, three
//     little-endian 32-bit numbers) and the data: the stream the caller's
//     screen was drawn from (CP437 and ANSI, as the watchers get it).
//
// So the file less its header is a ttyrec as it is, and the host's index
// of recordings is rebuilt from the headers alone.  The header is written
// whole when the game is over (a pwrite of one block, then fdatasync, then
// the rename of ID.part to ID.rec), so a file named .rec is always whole;
// a .part is a game a stopped host never finished, and is removed.
//
// An id is kIdLength characters of [a-z2-7] (base32's letters), drawn at
// random (libsodium): about 100 bits, so ids of games nobody was shown
// cannot be guessed.  Anything else is no id (valid_id): ids come in the
// web page's paths and on the command line.
#ifndef PILO_PLATFORM_SERVER_REPLAY_RECORDING_FILE_H
#define PILO_PLATFORM_SERVER_REPLAY_RECORDING_FILE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pilo::server::replay {

inline constexpr size_t kHeaderSize = 512;
inline constexpr size_t kFrameHeader = 12;  // a ttyrec frame's header
inline constexpr size_t kIdLength = 20;
inline constexpr const char *kFolder = "recordings";  // in the data folder
inline constexpr const char *kDoneSuffix = ".rec";
inline constexpr const char *kPartSuffix = ".part";

// What a recording says of its game.
struct RecordingInfo {
  std::string id;            // kIdLength characters (valid_id)
  std::string userid;        // the player, as stored (CP437), at most 29 bytes
  int cols = 80, rows = 24;  // the player's screen as the watchers get it
  int64_t start_us = 0;      // the game's first byte, microseconds since the epoch
  int64_t end_us = 0;        // game over (the last byte of the game)
  uint32_t start_stamp = 0;  // the same two in the high-score table's form: the
  uint32_t end_stamp = 0;    //   module's packed date << 16 | packed time (local)
  int32_t score = 0;         // the table entry this game made; 0: it made none
  uint32_t score_stamp = 0;  // ... and that entry's date << 16 | time
  bool versus = false;       // a versus game (kept a day whatever else)
  bool hidden = false;       // the player allowed no watchers: the sysop's only
  uint64_t size = 0;         // bytes of the file, header included
};

// The header for info (kHeaderSize bytes).  The user-id is written in hex,
// so no byte of it can end a line.
std::string encode_header(const RecordingInfo &info);
// The info of a header; nothing when text is not a whole header of this
// format (any field missing, out of range or not a number).
std::optional<RecordingInfo> decode_header(std::string_view text);

// Whether text is an id: kIdLength characters of [a-z2-7].
bool valid_id(std::string_view text);
// A new random id.
std::string new_id();

// A ttyrec frame: its header for data stamped at_us, then data.
void append_frame(std::string &out, int64_t at_us, std::string_view data);

// The module's packed date << 16 | time for a time of the host's clock
// (pilo::clock_tm's zone: the table's).
uint32_t table_stamp(int64_t seconds);

// A whole recording read back: its info and its frames (the ttyrec).
struct RecordingRead {
  RecordingInfo info;
  std::string frames;
};
// Reads the recording of id in folder (ID.rec): nothing when id is not
// one, the file is missing, or it is not a whole recording.
std::optional<RecordingRead> read_recording(const std::filesystem::path &folder,
                                            std::string_view id);

}  // namespace pilo::server::replay

#endif  // PILO_PLATFORM_SERVER_REPLAY_RECORDING_FILE_H
