// web_parts_test.cc -- the web page's parsers and pages, without a socket:
// the window-size messages, the static files' paths, the Host, Origin and
// X-Forwarded-For rules, the high-score record and the JSON and HTML made
// of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

#include "platform/data/datafile.h"
#include "platform/net/input_line_ends.h"
#include "platform/net/web_control.h"
#include "platform/server/ops/settings.h"
#include "platform/server/web/static_files.h"
#include "platform/server/web/web_pages.h"
#include "platform/server/web/web_server.h"
#include "tests/server/test_support.h"

namespace pilo::server {
namespace {

namespace fs = std::filesystem;
using net::WindowSize;

// Runs the web page's functions on fixed text and records and compares what they give back.
// Request text goes through parsers that return a value or nothing; hosts and origins are added to
// a Settings, from which the names the page answers to are worked out. For the tables, helpers
// build raw records byte by byte, which are decoded directly, from hex or from a data file, then
// turned into JSON or HTML. The helpers therefore fix the record layouts: a change of layout in
// the game must be made there too.
TEST(WebControl, WindowMessages) {
  struct Case {
    const char *text;
    std::optional<WindowSize> size;
  };
  // Both keys must be present once, in either order, with nothing beside them but blanks. A number
  // is one to four plain digits: 9999 passes and 10000 does not. The parser judges form alone, so
  // a height of 0 is accepted here.
  const Case cases[] = {
      {"{\"cols\":80,\"rows\":24}", WindowSize{80, 24}},
      {"{\"rows\":50,\"cols\":132}", WindowSize{132, 50}},
      {" { \"cols\" : 100 ,\n \"rows\" : 30 } ", WindowSize{100, 30}},
      {"{\"cols\":9999,\"rows\":0}", WindowSize{9999, 0}},  // sanity is the session's
      {"{\"cols\":10000,\"rows\":24}", std::nullopt},       // five digits
      {"{\"cols\":-80,\"rows\":24}", std::nullopt},
      {"{\"cols\":80.5,\"rows\":24}", std::nullopt},
      {"{\"cols\":\"80\",\"rows\":24}", std::nullopt},
      {"{\"cols\":80}", std::nullopt},
      {"{\"cols\":80,\"cols\":24}", std::nullopt},
      {"{\"cols\":80,\"rows\":24,\"x\":1}", std::nullopt},
      {"{\"cols\":80,\"rows\":24}x", std::nullopt},
      {"{\"cols\":80 \"rows\":24}", std::nullopt},
      {"[80,24]", std::nullopt},
      {"", std::nullopt},
      {"hello", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::parse_window_message(c.text), c.size);
  }
  // Past the bound nothing is read, blanks or not.
  std::string big = "{\"cols\":80,\"rows\":24" + std::string(net::kMaxControlMessage, ' ') + "}";
  // The blanks would be legal JSON, and a short message with them reads as 80 by 24; it is the
  // length alone that refuses this one.
  EXPECT_EQ(net::parse_window_message(big), std::nullopt);
}

TEST(WebControl, WindowQueries) {
  struct Case {
    const char *query;
    std::optional<WindowSize> size;
  };
  // Unlike the message, a query may carry other parameters, which are skipped. A number that is
  // empty, has a letter after it or is too long refuses the whole query.
  const Case cases[] = {
      {"cols=80&rows=24", WindowSize{80, 24}},
      {"rows=30&x=1&cols=100", WindowSize{100, 30}},
      {"cols=80", std::nullopt},
      {"cols=80&rows=", std::nullopt},
      {"cols=80&rows=2x", std::nullopt},
      {"cols=123456&rows=24", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(net::parse_window_query(c.query), c.size);
  }
}

TEST(InputLineEnds, EveryLineEndIsOneCr) {
  struct Case {
    std::vector<std::string> reads;
    std::string out;
  };
  // The string with the NUL is given its length, 4, or it would end after the CR. Two CRs in a row
  // stay two, since they are two line ends.
  const Case cases[] = {
      {{"a\r\nb"}, "a\rb"}, {{std::string("a\r\0b", 4)}, "a\rb"}, {{"a\nb"}, "a\rb"},
      {{"a\r", "\nb"}, "a\rb"}, {{"\r\r"}, "\r\r"}, {{"a\r", "b"}, "a\rb"},
  };
  for (const Case &c : cases) {
    // One object serves all reads of a case, because it must remember a CR that ended the last
    // read: in {"a\r", "\nb"} the LF opening the second read belongs to that CR and is dropped.
    net::InputLineEnds ends;
    std::string out;
    for (const std::string &r : c.reads) ends.take(r, out);
    EXPECT_EQ(out, c.out);
  }
}

// Makes a small web folder for each test, with one example of each thing that may or may not be
// served. The file outside.txt lies beside the web folder, not in it, so reaching it takes a ".."
// or a link.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical because the lookup returns a path with its links resolved. Were the temporary
    // folder itself reached through a link, the expected paths would otherwise differ.
    root_ = fs::canonical(folder_.path()) / "web";
    fs::create_directories(root_ / "vendor");
    // A folder with a script's name, to show that the ending alone does not make something a file.
    fs::create_directories(root_ / "sub.js");
    write(root_ / "index.html", "<p>hi</p>");
    write(root_ / "app.js", "x()");
    write(root_ / "vendor" / "xterm.css", "a{}");
    write(root_ / ".secret.txt", "hidden");
    write(root_ / "notes.md", "no type");
    write(folder_.path() / "outside.txt", "outside");
    fs::create_symlink(folder_.path() / "outside.txt", root_ / "link.txt");
    fs::create_symlink(root_ / "app.js", root_ / "inner.js");
  }
  // The stream is a temporary, so the file is closed and complete when the statement ends.
  static void write(const fs::path &p, const std::string &text) { std::ofstream(p) << text; }

  test::Folder folder_;
  fs::path root_;
};

TEST_F(StaticFiles, OnlyRegularFilesBelowTheFolder) {
  struct Case {
    const char *path;
    int status;
    const char *file;  // with 200
    const char *type;
  };
  // 400 is for a path whose form is refused, 404 for a well-formed one that leads to nothing
  // served. Escapes are decoded before the rules apply, so "%2e%2e" counts as ".." and "%61pp.js"
  // as "app.js". A ".." is refused even where it would stay inside, as in "/vendor/../app.js".
  const Case cases[] = {
      {"/", 200, "index.html", "text/html; charset=utf-8"},
      {"/index.html", 200, "index.html", "text/html; charset=utf-8"},
      {"/app.js", 200, "app.js", "text/javascript; charset=utf-8"},
      {"/vendor/xterm.css", 200, "vendor/xterm.css", "text/css; charset=utf-8"},
      {"/%61pp.js", 200, "app.js", "text/javascript; charset=utf-8"},
      {"/inner.js", 200, "app.js", "text/javascript; charset=utf-8"},  // a link inside
      {"/../outside.txt", 400, "", ""},
      {"/vendor/../app.js", 400, "", ""},
      {"/%2e%2e/outside.txt", 400, "", ""},
      {"/%2E%2E/outside.txt", 400, "", ""},
      {"/vendor/%2e%2e/app.js", 400, "", ""},
      {"/..%2foutside.txt", 400, "", ""},
      {"/%2fetc/passwd", 400, "", ""},
      {"/..\\outside.txt", 400, "", ""},
      {"/app.js%00.html", 400, "", ""},
      {"/%zz", 400, "", ""},
      {"/%4", 400, "", ""},
      {"//etc/passwd", 400, "", ""},
      {"/./app.js", 400, "", ""},
      {"/.secret.txt", 400, "", ""},
      {"/vendor/", 400, "", ""},
      {"app.js", 400, "", ""},
      {"/link.txt", 404, "", ""},   // a link out of the folder
      {"/vendor", 404, "", ""},     // a folder: no listing
      {"/sub.js", 404, "", ""},     // a folder, whatever its name
      {"/notes.md", 404, "", ""},   // a type not served
      {"/missing.html", 404, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    StaticLookup found = find_static(root_, c.path);
    EXPECT_EQ(found.status, c.status);
    // A refused path has no file or type to compare.
    if (c.status != 200) continue;
    EXPECT_EQ(found.file, root_ / c.file);
    EXPECT_EQ(found.content_type, c.type);
  }
}

TEST(WebRules, Origins) {
  const std::vector<std::string> extra = {"https://bbs.example.org"};
  struct Case {
    const char *origin, *host;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://play.example.org", "play.example.org", true},
      {"HTTP://Play.Example.ORG", "play.example.org", true},
      {"https://bbs.example.org", "127.0.0.1:8080", true},
      {"", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"http://evil.example", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
      {"ftp://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " on " + c.host);
    EXPECT_EQ(origin_allowed(c.origin, c.host, extra), c.allowed);
  }
}

TEST(WebRules, HostNames) {
  struct Case {
    std::string text;
    // False for places where a bare name is wanted: then even an empty port, "bbs.example.org:",
    // is refused.
    bool port_allowed;
    std::optional<std::string> name;
  };
  // The result is a form that can be compared as text: lower case, no port, and IPv6 shortened in
  // its brackets, so "[0:0:0:0:0:0:0:1]" and "[::1]:8080" both become "[::1]". The limits are
  // tested on both sides: 253 characters and port 65535 pass, 254 and 65536 do not.
  const Case cases[] = {
      {"localhost", true, "localhost"},
      {"LocalHost:8080", true, "localhost"},
      {"Play.Example.ORG", true, "play.example.org"},
      {"xn--bcher-kva.example", true, "xn--bcher-kva.example"},
      {"my_host-1", true, "my_host-1"},
      {"127.0.0.1:8080", true, "127.0.0.1"},
      {"localhost:", true, "localhost"},  // an empty port is the scheme's
      {"localhost:65535", true, "localhost"},
      {"[::1]", true, "[::1]"},
      {"[::1]:8080", true, "[::1]"},
      {"[::1]:", true, "[::1]"},
      {"[0:0:0:0:0:0:0:1]", true, "[::1]"},
      {"[2001:DB8::A]:443", true, "[2001:db8::a]"},
      {"[::ffff:127.0.0.1]", true, "[::ffff:127.0.0.1]"},
      {std::string(253, 'a'), true, std::string(253, 'a')},
      {std::string(254, 'a'), true, std::nullopt},
      {"", true, std::nullopt},
      {":8080", true, std::nullopt},
      {"localhost:65536", true, std::nullopt},
      {"localhost:123456", true, std::nullopt},
      {"localhost:http", true, std::nullopt},
      {"localhost:80:80", true, std::nullopt},
      {"localhost:-1", true, std::nullopt},
      {"local host", true, std::nullopt},
      {"user@localhost", true, std::nullopt},
      {"localhost/x", true, std::nullopt},
      {"caf\xc3\xa9.example", true, std::nullopt},
      {"::1", true, std::nullopt},  // IPv6 only in brackets
      {"[::1", true, std::nullopt},
      {"[::1]8080", true, std::nullopt},
      {"[]", true, std::nullopt},
      {"[127.0.0.1]", true, std::nullopt},
      {"[fe80::1%25eth0]", true, std::nullopt},
      {"[" + std::string(60, '1') + "]", true, std::nullopt},
      {"bbs.example.org", false, "bbs.example.org"},
      {"[2001:db8::1]", false, "[2001:db8::1]"},
      {"bbs.example.org:443", false, std::nullopt},
      {"bbs.example.org:", false, std::nullopt},
      {"[::1]:80", false, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text + (c.port_allowed ? "" : " (no port)"));
    EXPECT_EQ(web_host_name(c.text, c.port_allowed), c.name);
  }
}

TEST(WebRules, HostSettings) {
  Settings s;
  EXPECT_EQ(add_web_hosts("Play.Example.net, [2001:DB8::2],", s), "");
  // A second call adds to the list and does not replace it. The comma ending the first call's text
  // made no empty entry.
  EXPECT_EQ(add_web_hosts("bbs.example.org", s), "");
  EXPECT_EQ(s.web_hosts,
            (std::vector<std::string>{"play.example.net", "[2001:db8::2]", "bbs.example.org"}));
  for (const char *bad : {"a.example:80", "a b", "[zz]", "http://a.example", "2001:db8::2"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(add_web_hosts(bad, s), "");
  }
}

// Every address of the machine's interfaces, as a Host names it.
std::vector<std::string> interface_hosts() {
  std::vector<std::string> out;
  ifaddrs *list = nullptr;
  // On failure the list is empty, and the test using it then checks fewer names instead of
  // failing.
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    // An interface can be listed without an address.
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = i->ifa_addr->sa_family;
    if (family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text,
                sizeof text);
    else if (family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text,
                sizeof text);
    else
      continue;
    // IPv6 goes in brackets, the form web_host_name gives, so the texts can be compared directly.
    out.push_back(family == AF_INET6 ? "[" + std::string(text) + "]" : text);
  }
  freeifaddrs(list);
  return out;
}

TEST(WebRules, TheNamesThePageAnswersTo) {
  // One byte more than gethostname is told of, and zeroed, so the name is ended even if it was
  // cut.
  char self[256] = {};
  ASSERT_EQ(gethostname(self, sizeof self - 1), 0);
  std::string machine = self;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &c : machine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Settings s;
  s.http_address = "192.0.2.7";
  ASSERT_EQ(add_web_hosts("play.example.net", s), "");
  // An origin also makes its host a name of the page: without scheme and port, and in lower case,
  // it is expected below as "bbs.example.org".
  ASSERT_EQ(add_web_origins("https://BBS.example.org:8443", s), "");
  std::vector<std::string> names = web_host_names(s);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Finds equal neighbours, which proves there are no duplicates only because the list is sorted.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Holds names by reference, so it looks into the new list each time the loop below assigns one.
  auto has = [&names](const std::string &n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (const std::string &n : {std::string("localhost"), std::string("127.0.0.1"),
                               std::string("[::1]"), std::string("192.0.2.7"),
                               std::string("play.example.net"), std::string("bbs.example.org"),
                               machine}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(has(n));
  }
  EXPECT_FALSE(has("evil.example"));
  // Listening on every address, the page answers to every one of them.
  struct Case {
    const char *listen;
    std::vector<std::string> more;  // named besides the defaults
    // The listening address as written is not a name in these rows: the two wildcards stand for
    // other addresses, and a bare IPv6 address counts only in brackets.
    std::vector<std::string> not_named;
  };
  const Case cases[] = {
      {"0.0.0.0", interface_hosts(), {"0.0.0.0"}},
      {"::", interface_hosts(), {"[::]"}},
      {"2001:db8::7", {"[2001:db8::7]"}, {"2001:db8::7"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.listen);
    s.http_address = c.listen;
    names = web_host_names(s);
    for (const std::string &n : c.more) EXPECT_TRUE(has(n)) << n;
    for (const std::string &n : c.not_named) EXPECT_FALSE(has(n)) << n;
    // The address set before must be gone, which shows the list is worked out anew from the
    // settings on each call.
    EXPECT_FALSE(has("192.0.2.7"));
  }
}

TEST(WebRules, ForwardedAddresses) {
  struct Case {
    const char *header, *address;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"10.0.0.1, 203.0.113.7", "203.0.113.7"},  // the proxy's own is the last
      {" 2001:db8::1 ", "2001:db8::1"},
      {"", ""},
      {"unknown", ""},
      {"203.0.113.7, evil", ""},
      {"203.0.113.7:4711", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(forwarded_address(c.header), c.address);
  }
}

TEST(WebRules, OriginSettings) {
  Settings s;
  EXPECT_EQ(add_web_origins("https://a.example, HTTP://B.example:8443", s), "");
  // Scheme and host are put in lower case and the port is kept, so an origin is stored in one
  // spelling.
  EXPECT_EQ(s.web_origins, (std::vector<std::string>{"https://a.example", "http://b.example:8443"}));
  // An origin is a scheme, a host and perhaps a port; a missing scheme, one other than http or
  // https, a path, an empty host or a blank refuses it.
  for (const char *bad : {"a.example", "ftp://a.example", "https://a.example/path",
                          "https://", "https://a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(add_web_origins(bad, s), "");
  }
}

// A high-score record as the game module writes it.
std::string score_record(const std::vector<std::pair<int32_t, std::string>> &entries) {
  // Zero-filled, so rows not given have score 0, which ends the list for the decoder. There is
  // room for ten rows: scores from byte 4, names from 44, dates from 344, times from 364. More
  // entries than that would run into the next section.
  std::string rec(kScoreRecordSize, '\0');
  std::memcpy(rec.data(), "key", 3);
  for (size_t i = 0; i < entries.size(); ++i) {
    int32_t v = entries[i].first;
    // Lowest byte first, whatever the machine's own order: 1200 is 0x04B0 and is stored as B0 04
    // 00 00.
    for (int b = 0; b < 4; ++b) rec[4 + 4 * i + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    std::memcpy(rec.data() + 44 + 30 * i, entries[i].second.data(),
                std::min<size_t>(30, entries[i].second.size()));
    // DOS packing: the year counts from 1980 and seconds go in twos. 45, 3, 14 is 2025-03-14, and
    // 13, 5, 21 is 13:05:42, the texts expected in the JSON.
    uint16_t date = (45 << 9) | (3 << 5) | 14, time = (13 << 11) | (5 << 5) | 21;
    rec[344 + 2 * i] = static_cast<char>(date & 0xFF);
    rec[345 + 2 * i] = static_cast<char>(date >> 8);
    rec[364 + 2 * i] = static_cast<char>(time & 0xFF);
    rec[365 + 2 * i] = static_cast<char>(time >> 8);
  }
  return rec;
}

TEST(WebPages, ScoresAsJsonAndHtml) {
  // The second name holds the characters that HTML must escape, and its quotes need escaping in
  // JSON too. Ghost has a name but score 0, so it must not show.
  std::string rec = score_record({{1200, "Alice"}, {300, "<b>\"Bob\" & 'co'</b>"}, {0, "Ghost"}});
  std::vector<ScoreEntry> e = decode_score_record(rec);
  ASSERT_EQ(e.size(), 2u);  // the list stops at the first empty entry
  EXPECT_EQ(scores_json(e),
            "[{\"rank\":1,\"userid\":\"Alice\",\"score\":1200,\"level\":null,\"rows\":null,"
            "\"date\":\"2025-03-14\",\"time\":\"13:05:42\"},"
            "{\"rank\":2,\"userid\":\"<b>\\\"Bob\\\" & 'co'</b>\",\"score\":300,\"level\":null,"
            "\"rows\":null,\"date\":\"2025-03-14\",\"time\":\"13:05:42\"}]");
  std::string html = scores_html(e);
  EXPECT_NE(html.find("<td>&lt;b&gt;&quot;Bob&quot; &amp; &#39;co&#39;&lt;/b&gt;</td>"),
            std::string::npos)
      << html;
  // Holds only while the table's own markup uses no <b>.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(decode_score_record(rec.substr(1)).size(), 0u);  // not a record
}

// The game gives its record as hex; anything but the hex of one whole
// record gives no table.
TEST(WebPages, ScoresFromTheGamesRecordInHex) {
  const std::string rec = score_record({{700, "Dora"}});
  std::string upper, lower;
  // Unsigned, since a negative char would be widened and print as eight digits instead of two.
  for (unsigned char b : rec) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    upper += two;
    std::snprintf(two, sizeof two, "%02x", b);
    lower += two;
  }
  std::vector<ScoreEntry> e = decode_score_hex(upper);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].userid, "Dora");
  EXPECT_EQ(e[0].score, 700);
  EXPECT_EQ(decode_score_hex(lower).size(), 1u);
  std::string bad_digit = upper;
  bad_digit[9] = 'G';
  // In turn: nothing, one byte short, one byte over, an odd number of digits, a letter just past
  // F, and the right length with no digits at all. A wrong record is dropped whole, never read in
  // part.
  for (const std::string &bad : {std::string(), upper.substr(2), upper + "00", upper.substr(1),
                                 bad_digit, std::string(2 * kScoreRecordSize, ' ')})
    EXPECT_TRUE(decode_score_hex(bad).empty()) << bad.size() << " characters";
}

TEST(WebPages, JsonEscapesEveryByte) {
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("\x01\n\x7f"), "\"\\u0001\\u000a\\u007f\"");
  EXPECT_EQ(json_string("\xdb"), "\"\xe2\x96\x88\"");  // CP437's full block
  EXPECT_EQ(html_escape("\xdb<"), "\xe2\x96\x88&lt;");
  // Names and games are separate lists joined by position: the first game's settings go with
  // "Ann", the second's with the other name.
  EXPECT_EQ(online_json({2, {"Ann", "B\"x"}, {{true, 2, 80, 24}, {false, 0, 100, 30}}}),
            "{\"on\":2,\"playing\":[\"Ann\",\"B\\\"x\"],\"games\":["
            "{\"userid\":\"Ann\",\"watch\":true,\"watchers\":2,\"cols\":80,\"rows\":24},"
            "{\"userid\":\"B\\\"x\",\"watch\":false,\"watchers\":0,\"cols\":100,\"rows\":30}]}");
  EXPECT_EQ(online_json({}), "{\"on\":0,\"playing\":[],\"games\":[]}");
}

TEST(WebPages, AWatchPathNamesOneUserid) {
  // Escapes are decoded before the name is judged, so "%2F" is refused like a plain '/' and "%1b"
  // like a raw control byte. The last two rows hold 29 and 30 characters, the longest user-id and
  // one too many.
  const struct {
    const char *path;
    const char *userid;  // nullptr: none
  } kCases[] = {
      {"/watch/tom", "tom"},
      {"/watch/Joe%20Bloggs", "Joe Bloggs"},
      {"/watch/HALL:amy", "HALL:amy"},
      {"/watch/%41%62", "Ab"},
      {"/watch/", nullptr},
      {"/watch", nullptr},
      {"/watchtom", nullptr},
      {"/watch/a/b", nullptr},
      {"/watch/a%2Fb", nullptr},
      {"/watch/%1b[2J", nullptr},
      {"/watch/a%0d", nullptr},
      {"/watch/bad%", nullptr},
      {"/watch/bad%4", nullptr},
      {"/watch/bad%zz", nullptr},
      {"/watch/caf\xc3\xa9", nullptr},
      {"/watch/12345678901234567890123456789", "12345678901234567890123456789"},
      {"/watch/123456789012345678901234567890", nullptr},
  };
  for (const auto &c : kCases) {
    std::optional<std::string> got = watch_userid(c.path);
    if (c.userid == nullptr)
      EXPECT_FALSE(got) << c.path;
    else
      EXPECT_EQ(got.value_or("<none>"), c.userid) << c.path;
  }
}

TEST(WebPages, ScoreFileReadWithoutChangingIt) {
  test::Folder folder;
  fs::path file = folder.path() / kScoreFile;
  EXPECT_TRUE(read_high_scores(file).empty());  // missing
  EXPECT_FALSE(fs::exists(file));               // and not made
  ASSERT_EQ(create_data_file(file, kScoreRecordSize), "");
  EXPECT_TRUE(read_high_scores(file).empty());  // no record
  {
    // Opened in a block of its own, so that the owner has closed the file before its time is noted
    // below. A write at closing could otherwise be blamed on the reader.
    DataFile::Opened o = DataFile::open(file, kScoreRecordSize);
    ASSERT_TRUE(o.file);
    std::string rec = score_record({{500, "Carol"}});
    ASSERT_EQ(o.file->insert(rec.data()), DataStatus::kDone);
    // Read while the owner holds it open.
    std::vector<ScoreEntry> e = read_high_scores(file);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].userid, "Carol");
    EXPECT_EQ(e[0].score, 500);
  }
  const auto before = fs::last_write_time(file);
  EXPECT_EQ(read_high_scores(file).size(), 1u);
  EXPECT_EQ(fs::last_write_time(file), before);
  // A valid data file whose records are 100 bytes long, not those of the score table, gives an
  // empty list rather than an error.
  ASSERT_EQ(create_data_file(folder.path() / "OTHER.DAT", 100), "");
  EXPECT_TRUE(read_high_scores(folder.path() / "OTHER.DAT").empty());  // another length
}

// The game's table of the best versus players: its record, in hex, and
// as JSON with the rooms.
std::string versus_record(const std::vector<std::tuple<std::string, int32_t, int32_t>> &rows) {
  // Eight bytes for the key, then rows of 40: the name at 0, wins at 32, games at 36. The second
  // row starts at 48, so its wins are at 80 and its games at 84. The name is cut at 30 bytes,
  // which leaves two zeros to end it.
  std::string rec(kVersusRecordSize, '\0');
  std::memcpy(rec.data(), kVersusKey, std::strlen(kVersusKey));
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto &[uid, wins, games] = rows[i];
    std::memcpy(rec.data() + 8 + 40 * i, uid.data(), std::min<size_t>(uid.size(), 30));
    std::memcpy(rec.data() + 8 + 40 * i + 32, &wins, 4);
    std::memcpy(rec.data() + 8 + 40 * i + 36, &games, 4);
  }
  return rec;
}

TEST(WebPages, VersusTableAndRoomsAsJson) {
  const std::string rec = versus_record({{"Ann", 5, 7}, {"B\"x", 1, 9}});
  std::string hex;
  for (unsigned char b : rec) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  VersusNow now;
  now.top = decode_versus_hex(hex);
  ASSERT_EQ(now.top.size(), 2u);
  EXPECT_EQ(decode_versus_record(rec).size(), 2u);
  for (const std::string &bad : {hex.substr(2), hex + "00", std::string()})
    EXPECT_TRUE(decode_versus_hex(bad).empty()) << bad.size();
  // A line is the room's number, a letter for its state, the seconds, then the players as
  // userid=place. Seconds of -1 and a place of 0 mean none and come out as null.
  now.rooms = decode_rooms("1 G 12 Ann=0,B\"x=0\n3 P -1 DOOR:joe=0,ALPHA:joe=2\n");
  // A name is escaped twice in different ways: for JSON as the userid, and with percent signs in
  // the watch path, where ':' becomes %3A and the quote %22.
  EXPECT_EQ(versus_json(now),
            "{\"top\":[{\"rank\":1,\"userid\":\"Ann\",\"wins\":5,\"games\":7},"
            "{\"rank\":2,\"userid\":\"B\\\"x\",\"wins\":1,\"games\":9}],"
            "\"rooms\":[{\"room\":1,\"state\":\"gathering\",\"seconds\":12,\"players\":["
            "{\"userid\":\"Ann\",\"place\":null,\"watch\":\"/watch/Ann\"},"
            "{\"userid\":\"B\\\"x\",\"place\":null,\"watch\":\"/watch/B%22x\"}]},"
            "{\"room\":3,\"state\":\"playing\",\"seconds\":null,\"players\":["
            "{\"userid\":\"DOOR:joe\",\"place\":null,\"watch\":\"/watch/DOOR%3Ajoe\"},"
            "{\"userid\":\"ALPHA:joe\",\"place\":2,\"watch\":\"/watch/ALPHA%3Ajoe\"}]}]}");
  EXPECT_EQ(versus_json({}), "{\"top\":[],\"rooms\":[]}");
}

// Lines of the rooms' text that do not read as a room are left out, and
// so is what goes past the bounds: rooms, players in a room, a user-id.
TEST(WebPages, RoomsTextPastItsBoundsIsLeftOut) {
  struct Case {
    const char *what;
    std::string text;
    size_t rooms;
  };
  std::string many;
  for (size_t i = 0; i < kMaxRooms + 5; ++i) many += std::to_string(i + 1) + " P -1 a=0\n";
  // Seven players, p0 to p6, one too many. The expected count of 0 shows that the whole room is
  // dropped, not just the last player.
  std::string seven = "1 P -1 ";
  for (int i = 0; i < 7; ++i) seven += (i ? ",p" : "p") + std::to_string(i) + "=0";
  const Case cases[] = {
      {"a good line", "2 O -1 a=1,b=2", 1},
      {"no players", "2 G 5 ", 0},
      {"an unknown state", "2 X 5 a=0", 0},
      {"no number", "x G 5 a=0", 0},
      {"a huge number", "12345678901 G 5 a=0", 0},
      {"a negative room", "-2 G 5 a=0", 0},
      {"a player without place", "2 G 5 a", 0},
      {"an empty user-id", "2 G 5 =0", 0},
      {"a user-id past 29 characters", "2 G 5 " + std::string(30, 'u') + "=0", 0},
      {"seven players", seven, 0},
      {"too few fields", "2 G", 0},
      {"more rooms than the game has", many, kMaxRooms},
  };
  // Counts rooms alone: a bad line gives 0, and the text with five lines too many gives kMaxRooms.
  for (const Case &c : cases) EXPECT_EQ(decode_rooms(c.text).size(), c.rooms) << c.what;
}

TEST(WebPages, VersusFileReadWithoutTheGame) {
  test::Folder folder;
  const fs::path file = folder.path() / kVersusFile;
  EXPECT_TRUE(read_versus(file).empty());
  ASSERT_EQ(create_data_file(file, kVersusRecordSize), "");
  {
    DataFile::Opened o = DataFile::open(file, kVersusRecordSize);
    ASSERT_TRUE(o.file);
    // A player's record goes in first, with the same length but another key. The reader must find
    // the table by its key and not take whatever record it meets.
    std::string player(kVersusRecordSize, '\0');
    std::memcpy(player.data(), "Zed", 3);
    ASSERT_EQ(o.file->insert(player.data()), DataStatus::kDone);
    std::string rec = versus_record({{"Carol", 3, 4}});
    ASSERT_EQ(o.file->insert(rec.data()), DataStatus::kDone);
  }
  // The block above has closed the file, so this reads what is stored with no owner holding it.
  std::vector<VersusEntry> e = read_versus(file);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].userid, "Carol");
  EXPECT_EQ(e[0].wins, 3);
  EXPECT_EQ(e[0].games, 4);
}

}  // namespace
}  // namespace pilo::server
