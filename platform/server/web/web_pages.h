// web_pages.h -- what the host tells anyone over the web: the game's high
// scores and who is on.
//
// The high scores are the game module's own table: one record of ten
// entries, each a score, a user-id and the packed date and time it was
// made (the layout below, byte for byte the module's).  The host reads
// it from the module's text variable TRENKO_HSCREC, the record in hex as
// the module holds it in memory -- the table every caller sees, also an
// entry its data file could not take (a full disk).  Without the game
// module, what its data file (TRENKO.DAT in the data folder) holds is
// read without touching the file.  Entries whose score is not positive
// are empty, and the list stops at the first one.  The table keeps no
// level and no rows for an entry, so the JSON gives null for both.
//
// Everything a caller chose (user-ids) is escaped for where it goes:
// HTML-escaped in the page, JSON-escaped in the API; bytes above 0x7F are
// CP437, as the module stores them, and are given as Unicode.  No account
// data beyond the user-id ever goes out.
#ifndef PILO_PLATFORM_SERVER_WEB_PAGES_H
#define PILO_PLATFORM_SERVER_WEB_PAGES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pilo::server {

// The game's high-score data file, in the data folder, and its record.
inline constexpr const char *kScoreFile = "TRENKO.DAT";
inline constexpr unsigned kScoreRecordSize = 504;
inline constexpr const char *kScoreKey = "key";
// The game's text variable that gives the record, two hex digits a byte.
inline constexpr const char *kScoreVariable = "TRENKO_HSCREC";

struct ScoreEntry {
  int rank = 0;          // 1 = the best
  std::string userid;    // as stored (CP437), cut at its NUL or at 29 characters
  int32_t score = 0;     // positive
  uint16_t date = 0;     // packed: year-1980 << 9 | month << 5 | day
  uint16_t time = 0;     // packed: hour << 11 | minute << 5 | second / 2
};

// The filled entries of a high-score record (kScoreRecordSize bytes; any
// other length gives none).
std::vector<ScoreEntry> decode_score_record(std::string_view rec);

// The filled entries of a high-score record given in hex (two digits a
// byte, capitals or not); text that is not the hex of a whole record
// gives none.
std::vector<ScoreEntry> decode_score_hex(std::string_view hex);

// The entries of the high-score file, or none when it is missing or holds
// no table.
std::vector<ScoreEntry> read_high_scores(const std::filesystem::path &file);

// Who is on now.
struct OnlineNow {
  int on = 0;                         // callers logged on
  std::vector<std::string> playing;   // user-ids of those in a game now
  // Each of them: whether others may watch, who watches, the screen's size.
  struct Game {
    bool watchable = true;
    size_t watchers = 0;
    int cols = 80, rows = 24;
  };
  std::vector<Game> games;            // by the order of playing
};

// [{"rank":1,"userid":"...","score":N,"level":null,"rows":null,
//   "date":"YYYY-MM-DD","time":"HH:MM:SS"}, ...]; an entry whose game was
// recorded (replays, by the entries' order: its replay page's path, or
// "") also carries "replay":"/replay/ID","cast":"/replay/ID.cast",
// "ttyrec":"/replay/ID.ttyrec".
std::string scores_json(const std::vector<ScoreEntry> &entries,
                        const std::vector<std::string> &replays = {});
// A small HTML page with the table, each recorded game linked.
std::string scores_html(const std::vector<ScoreEntry> &entries,
                        const std::vector<std::string> &replays = {});
// {"on":N,"playing":["...", ...],"games":[{"userid":"...","watch":true,
//  "watchers":N,"cols":N,"rows":N}, ...]}
std::string online_json(const OnlineNow &now);

// text as a JSON string, quotes included; CP437 bytes above 0x7F as Unicode.
std::string json_string(std::string_view cp437);
// text with & < > " ' escaped; CP437 bytes above 0x7F as UTF-8.
std::string html_escape(std::string_view cp437);

}  // namespace pilo::server

#endif  // PILO_PLATFORM_SERVER_WEB_PAGES_H
