// web_pages.cc -- the high scores and who is on, as JSON and HTML.
#include "platform/server/web/web_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/data/datafile.h"
#include "platform/host/cp437.h"

namespace pilo::server {
namespace {

// The record's layout (the module's high-score record).
constexpr int kEntries = 10;
constexpr size_t kScoresAt = 4, kUseridsAt = 44, kDatesAt = 344, kTimesAt = 364;
constexpr size_t kUseridSize = 30;  // 29 characters and NUL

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

std::string date_text(uint16_t d) {
  const unsigned month = (d >> 5) & 0x0Fu, day = d & 0x1Fu;
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", 1980u + (d >> 9), month ? month : 1, day ? day : 1);
  return b;
}

std::string time_text(uint16_t t) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", t >> 11u, (t >> 5) & 0x3Fu, (t & 0x1Fu) * 2);
  return b;
}

}  // namespace

std::vector<ScoreEntry> decode_score_record(std::string_view rec) {
  std::vector<ScoreEntry> out;
  if (rec.size() != kScoreRecordSize) return out;
  for (int i = 0; i < kEntries; ++i) {
    auto score = static_cast<int32_t>(le32(rec, kScoresAt + 4 * i));
    if (score <= 0) break;
    ScoreEntry e;
    e.rank = i + 1;
    std::string_view id = rec.substr(kUseridsAt + kUseridSize * i, kUseridSize - 1);
    e.userid = std::string(id.substr(0, id.find('\0')));
    e.score = score;
    e.date = le16(rec, kDatesAt + 2 * i);
    e.time = le16(rec, kTimesAt + 2 * i);
    out.push_back(std::move(e));
  }
  return out;
}

// The bytes of a record given in hex, or "" unless it is the hex of size
// bytes.
std::string unhex(std::string_view hex, size_t size) {
  if (hex.size() != 2 * size) return {};
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string rec(size, '\0');
  for (size_t i = 0; i < rec.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    rec[i] = static_cast<char>(hi << 4 | lo);
  }
  return rec;
}

std::vector<ScoreEntry> decode_score_hex(std::string_view hex) {
  return decode_score_record(unhex(hex, kScoreRecordSize));
}

std::vector<VersusEntry> decode_versus_record(std::string_view rec) {
  constexpr size_t kFirstAt = 8, kEntrySize = 40, kWinsAt = 32, kGamesAt = 36;
  std::vector<VersusEntry> out;
  if (rec.size() != kVersusRecordSize) return out;
  for (int i = 0; i < kEntries; ++i) {
    const size_t at = kFirstAt + kEntrySize * i;
    std::string_view id = rec.substr(at, kUseridSize - 1);
    id = id.substr(0, id.find('\0'));
    if (id.empty()) break;
    VersusEntry e;
    e.rank = i + 1;
    e.userid = std::string(id);
    e.wins = static_cast<int32_t>(le32(rec, at + kWinsAt));
    e.games = static_cast<int32_t>(le32(rec, at + kGamesAt));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<VersusEntry> decode_versus_hex(std::string_view hex) {
  return decode_versus_record(unhex(hex, kVersusRecordSize));
}

std::vector<VersusEntry> read_versus(const std::filesystem::path &file) {
  DataRecordRead r = read_data_record(file, kVersusRecordSize, kVersusKey);
  if (!r.found) return {};
  return decode_versus_record(r.rec);
}

std::vector<VersusRoom> decode_rooms(std::string_view text) {
  std::vector<VersusRoom> out;
  // A whole number of at most nine digits, with a minus sign if neg.
  auto number = [](std::string_view w, bool neg, int *n) {
    const bool minus = neg && !w.empty() && w[0] == '-';
    if (minus) w.remove_prefix(1);
    if (w.empty() || w.size() > 9) return false;
    int v = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *n = minus ? -v : v;
    return true;
  };
  while (!text.empty() && out.size() < kMaxRooms) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "ROOM STATE SECONDS PLAYERS"
    const size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1), s3 = line.find(' ', s2 + 1);
    if (s1 == std::string_view::npos || s2 == std::string_view::npos || s3 == std::string_view::npos)
      continue;
    VersusRoom room;
    const std::string_view state = line.substr(s1 + 1, s2 - s1 - 1);
    if (!number(line.substr(0, s1), false, &room.number) || state.size() != 1 ||
        std::strchr("GPO", state[0]) == nullptr ||
        !number(line.substr(s2 + 1, s3 - s2 - 1), true, &room.seconds))
      continue;
    room.state = state[0];
    std::string_view players = line.substr(s3 + 1);
    bool good = true;
    while (!players.empty() && good) {
      const size_t comma = players.find(',');
      const std::string_view p = players.substr(0, comma);
      players = comma == std::string_view::npos ? std::string_view() : players.substr(comma + 1);
      const size_t eq = p.rfind('=');
      VersusRoom::Player pl;
      good = eq != std::string_view::npos && eq > 0 && eq < kUseridSize &&
             number(p.substr(eq + 1), false, &pl.place) && room.players.size() < kMaxSeats;
      if (good) {
        pl.userid = std::string(p.substr(0, eq));
        room.players.push_back(std::move(pl));
      }
    }
    if (good && !room.players.empty()) out.push_back(std::move(room));
  }
  return out;
}

std::vector<ScoreEntry> read_high_scores(const std::filesystem::path &file) {
  DataRecordRead r = read_data_record(file, kScoreRecordSize, kScoreKey);
  if (!r.found) return {};
  return decode_score_record(r.rec);
}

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

std::string scores_json(const std::vector<ScoreEntry> &entries,
                        const std::vector<std::string> &replays) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScoreEntry &e = entries[i];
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
  for (size_t i = 0; i < now.playing.size() && i < now.games.size(); ++i) {
    const OnlineNow::Game &g = now.games[i];
    out += std::string(i ? "," : "") + "{\"userid\":" + json_string(now.playing[i]) +
           ",\"watch\":" + (g.watchable ? "true" : "false") +
           ",\"watchers\":" + std::to_string(g.watchers) + ",\"cols\":" + std::to_string(g.cols) +
           ",\"rows\":" + std::to_string(g.rows) + "}";
  }
  return out + "]}";
}

std::string versus_json(const VersusNow &now) {
  std::string out = "{\"top\":[";
  for (size_t i = 0; i < now.top.size(); ++i) {
    const VersusEntry &e = now.top[i];
    out += std::string(i ? "," : "") + "{\"rank\":" + std::to_string(e.rank) +
           ",\"userid\":" + json_string(e.userid) + ",\"wins\":" + std::to_string(e.wins) +
           ",\"games\":" + std::to_string(e.games) + "}";
  }
  out += "],\"rooms\":[";
  for (size_t i = 0; i < now.rooms.size(); ++i) {
    const VersusRoom &r = now.rooms[i];
    const char *state = r.state == 'G' ? "gathering" : r.state == 'P' ? "playing" : "over";
    out += std::string(i ? "," : "") + "{\"room\":" + std::to_string(r.number) + ",\"state\":\"" +
           state + "\",\"seconds\":" + (r.seconds >= 0 ? std::to_string(r.seconds) : "null") +
           ",\"players\":[";
    for (size_t k = 0; k < r.players.size(); ++k) {
      const VersusRoom::Player &p = r.players[k];
      // The watch page's address: the user-id as one path segment.
      std::string watch = "/watch/";
      for (char ch : p.userid) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          watch += ch;
        } else {
          char b[4];
          std::snprintf(b, sizeof b, "%%%02X", c);
          watch += b;
        }
      }
      out += std::string(k ? "," : "") + "{\"userid\":" + json_string(p.userid) +
             ",\"place\":" + (p.place > 0 ? std::to_string(p.place) : "null") +
             ",\"watch\":" + json_string(watch) + "}";
    }
    out += "]}";
  }
  return out + "]}";
}

}  // namespace pilo::server
