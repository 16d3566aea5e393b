// web_pages.cc -- the high scores and who is on, as JSON and HTML.
#include "platform/server/web/web_pages.h"

#include <cstdio>
#include <cstring>

#include "platform/data/datafile.h"
#include "platform/host/cp437.h"

namespace pilo::server {
namespace {

// The record's layout (the module's high-score record).
constexpr int kEntries = 10;
// Byte offsets of four arrays that lie end to end, ten items each: scores of 4 bytes (4 to 43),
// user-ids of 30 (44 to 343), dates of 2 (344 to 363) and times of 2 (from 364).
constexpr size_t kScoresAt = 4, kUseridsAt = 44, kDatesAt = 344, kTimesAt = 364;
constexpr size_t kUseridSize = 30;  // 29 characters and NUL

// Little-endian whatever the machine's own order. Each byte goes through unsigned char, or one of
// 0x80 and up would be sign-extended over the higher bits. There is no bounds check: the caller
// must have checked the record's size.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// The packed DOS date: the year since 1980 in the top 7 bits, then 4 bits of month and 5 of day.
// 0x5A21 is 45, 1 and 1, so 2025-01-01. A month or day of 0 is shown as 1, so 0 gives 1980-01-01.
std::string date_text(uint16_t d) {
  const unsigned month = (d >> 5) & 0x0Fu, day = d & 0x1Fu;
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", 1980u + (d >> 9), month ? month : 1, day ? day : 1);
  return b;
}

// The packed DOS time: 5 bits of hour, 6 of minute and 5 of seconds halved. 0x6DAF is 13, 45 and
// 15, so 13:45:30; odd seconds cannot occur.
std::string time_text(uint16_t t) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", t >> 11u, (t >> 5) & 0x3Fu, (t & 0x1Fu) * 2);
  return b;
}

}  // namespace

// The size check comes first, as the reads below use fixed offsets. A record of any other size
// gives an empty list.
std::vector<ScoreEntry> decode_score_record(std::string_view rec) {
  std::vector<ScoreEntry> out;
  if (rec.size() != kScoreRecordSize) return out;
  for (int i = 0; i < kEntries; ++i) {
    auto score = static_cast<int32_t>(le32(rec, kScoresAt + 4 * i));
    // The first score of zero or less ends the table, even if later slots are filled, so the ranks
    // returned run from 1 without a gap.
    if (score <= 0) break;
    ScoreEntry e;
    e.rank = i + 1;
    // At most 29 characters, so an id without a NUL cannot run into the next slot; find() then
    // gives npos and all 29 are kept.
    std::string_view id = rec.substr(kUseridsAt + kUseridSize * i, kUseridSize - 1);
    e.userid = std::string(id.substr(0, id.find('\0')));
    e.score = score;
    e.date = le16(rec, kDatesAt + 2 * i);
    e.time = le16(rec, kTimesAt + 2 * i);
    out.push_back(std::move(e));
  }
  return out;
}

// Takes digits of either case. One bad digit, or a wrong length, drops the whole record rather
// than decoding part of it.
std::vector<ScoreEntry> decode_score_hex(std::string_view hex) {
  if (hex.size() != 2 * kScoreRecordSize) return {};
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string rec(kScoreRecordSize, '\0');
  for (size_t i = 0; i < rec.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    // The first digit is the high half: "4F" is 4 << 4 | 15, or 79.
    rec[i] = static_cast<char>(hi << 4 | lo);
  }
  return decode_score_record(rec);
}

std::vector<ScoreEntry> read_high_scores(const std::filesystem::path &file) {
  DataRecordRead r = read_data_record(file, kScoreRecordSize, kScoreKey);
  if (!r.found) return {};
  return decode_score_record(r.rec);
}

// Returns the literal with its quotes, so callers add none. Bytes from 0x80 up are turned from
// CP437 into UTF-8, since the raw bytes would not be valid JSON text.
std::string json_string(std::string_view cp437) {
  std::string out = "\"";
  for (char ch : cp437) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else if (c < 0x80) {
      out += ch;
    } else {
      append_utf8(out, cp437_to_unicode(c));
    }
  }
  return out + "\"";
}

// Both kinds of quote are escaped too, so the result can stand in an attribute, as the href in
// scores_html() needs, as well as in text. Control bytes become spaces.
std::string html_escape(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += ' ';
        else if (c < 0x80)
          out += ch;
        else
          append_utf8(out, cp437_to_unicode(c));
    }
  }
  return out;
}

// replays goes with entries by index. Where it is shorter, or holds an empty string, the entry
// simply has no replay, cast or ttyrec member.
std::string scores_json(const std::vector<ScoreEntry> &entries,
                        const std::vector<std::string> &replays) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScoreEntry &e = entries[i];
    // Only "[" is there before the first entry, so the comma starts with the second.
    if (out.size() > 1) out += ",";
    out += "{\"rank\":" + std::to_string(e.rank) + ",\"userid\":" + json_string(e.userid) +
           ",\"score\":" + std::to_string(e.score) + ",\"level\":null,\"rows\":null,\"date\":\"" +
           date_text(e.date) + "\",\"time\":\"" + time_text(e.time) + "\"";
    if (i < replays.size() && !replays[i].empty())
      out += ",\"replay\":" + json_string(replays[i]) +
             ",\"cast\":" + json_string(replays[i] + ".cast") +
             ",\"ttyrec\":" + json_string(replays[i] + ".ttyrec");
    out += "}";
  }
  return out + "]";
}

std::string scores_html(const std::vector<ScoreEntry> &entries,
                        const std::vector<std::string> &replays) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Pilo high scores</title>\n<link rel=\"icon\" href=\"/favicon.svg\" "
      "type=\"image/svg+xml\">\n<link rel=\"stylesheet\" href=\"/style.css\">\n"
      "</head>\n<body>\n<main class=\"sheet\">\n<h1>Pilo high scores</h1>\n";
  if (entries.empty()) {
    out += "<p>No scores yet.</p>\n";
  } else {
    out += "<table class=\"scores\">\n<thead><tr><th>#</th><th>Score</th><th>Player</th>"
           "<th>Date</th><th>Game</th></tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      const ScoreEntry &e = entries[i];
      // The same index rule as in scores_json(); a game without a replay keeps its table cell,
      // left empty, so the columns still line up.
      const bool recorded = i < replays.size() && !replays[i].empty();
      out += "<tr><td>" + std::to_string(e.rank) + "</td><td>" + std::to_string(e.score) +
             "</td><td>" + html_escape(e.userid) + "</td><td>" + date_text(e.date) + " " +
             time_text(e.time) + "</td><td>" +
             (recorded ? "<a href=\"" + html_escape(replays[i]) + "\">Replay</a>" : std::string()) +
             "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  return out + "<p class=\"buttons\"><a href=\"/\">Play</a></p>\n</main>\n</body>\n</html>\n";
}

std::string online_json(const OnlineNow &now) {
  std::string out = "{\"on\":" + std::to_string(now.on) + ",\"playing\":[";
  for (size_t i = 0; i < now.playing.size(); ++i)
    out += (i ? "," : "") + json_string(now.playing[i]);
  out += "],\"games\":[";
  // games describes the player at the same index of playing, so the loop stops at the shorter of
  // the two. A player without details is still named in "playing".
  for (size_t i = 0; i < now.playing.size() && i < now.games.size(); ++i) {
    const OnlineNow::Game &g = now.games[i];
    out += std::string(i ? "," : "") + "{\"userid\":" + json_string(now.playing[i]) +
           ",\"watch\":" + (g.watchable ? "true" : "false") +
           ",\"watchers\":" + std::to_string(g.watchers) + ",\"cols\":" + std::to_string(g.cols) +
           ",\"rows\":" + std::to_string(g.rows) + "}";
  }
  return out + "]}";
}

}  // namespace pilo::server
