// Unit tests of the parsers the BBS ways in read: the RLogin handshake's
// fields, its terminal field and window-change control, the config's
// peers and their user-ids, and the door drop files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/accounts/account_store.h"
#include "platform/net/door_transport.h"
#include "platform/net/rlogin_codec.h"
#include "platform/server/ops/drop_file.h"
#include "platform/server/ways/rlogin_peers.h"

namespace pilo {
namespace {

using namespace std::string_literals;
using net::NulFields;

// Feeds fixed inputs to the RLogin, drop-file and door-hello parsers and compares the results,
// with no socket opened. Several tests walk a table whose rows hold an input and its expected
// outcome; where a parser answers with a problem text, an empty string means the input was read.
// The peer tests first fill an RloginPeer with parse_rlogin_peer, then hand it to the address
// lookup, the secret check or the user-id maker. The hello tests build a line, strip its newline
// and parse it back, so writer and reader are held to the same format.
TEST(NulFields, ReadsBoundedFieldsAndLeavesWhatFollows) {
  struct Case {
    std::string in;
    NulFields::State state;
    std::vector<std::string> fields;
    // Bytes feed() took, which tells the caller where the session's own data begins. In the second
    // row 1 + 4 + 7 + 5 = 17 bytes make the four fields, and "keys" stays with the caller.
    size_t used;
  };
  const std::string f64(64, 'a'), f65(65, 'a');
  // The s suffix keeps the NUL bytes, which a plain C string would end at. The last two rows stand
  // on either side of the limit: 64 characters fit, while the 65th is consumed (1 + 65 = 66) and
  // turns the state to kTooLong, leaving the unfinished field out of the list.
  const Case cases[] = {
      {"\0joe\0secret\0ansi-bbs/38400\0"s,
       NulFields::State::kDone,
       {"", "joe", "secret", "ansi-bbs/38400"},
       27},
      {"\0joe\0secret\0ansi\0keys"s, NulFields::State::kDone, {"", "joe", "secret", "ansi"}, 17},
      {"\0joe\0sec"s, NulFields::State::kMore, {"", "joe"}, 8},
      {"\0\0\0\0"s, NulFields::State::kDone, {"", "", "", ""}, 4},
      {"\0"s + f64 + "\0"s + "\0\0"s, NulFields::State::kDone, {"", f64, "", ""}, 68},
      {"\0"s + f65, NulFields::State::kTooLong, {""}, 66},
  };
  for (const Case &c : cases) {
    // Four fields of at most 64 bytes. The reader keeps its place between feeds, so every row
    // needs a fresh one.
    NulFields f(4, 64);
    EXPECT_EQ(f.feed(c.in), c.used) << c.in.size();
    EXPECT_EQ(f.state(), c.state);
    EXPECT_EQ(f.fields(), c.fields);
  }
  // Byte by byte the same.
  NulFields f(4, 64);
  for (char ch : "\0joe\0secret\0ansi\0"s) f.feed(std::string(1, ch));
  EXPECT_EQ(f.state(), NulFields::State::kDone);
  EXPECT_EQ(f.fields()[1], "joe");
}

// The two halves stand or fall separately: "an si/300" loses its type for the blank but keeps 300,
// and "ansi/fast" keeps its type with speed 0. A speed that is negative or has ten digits also
// becomes 0 rather than an error.
TEST(RloginTerminal, SplitsTypeAndSpeed) {
  struct Case {
    const char *in;
    net::RloginTerminal want;
  };
  const Case cases[] = {
      {"ansi-bbs/38400", {"ansi-bbs", 38400}},
      {"xterm", {"xterm", 0}},
      {"ansi/", {"ansi", 0}},
      {"/9600", {"", 9600}},
      {"xtrn=GAME", {"", 0}},
      {"ansi/fast", {"ansi", 0}},
      {"ansi/1234567890", {"ansi", 0}},
      {"ansi/-5", {"ansi", 0}},
      {"an si/300", {"", 300}},
      {"", {"", 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(net::parse_terminal_field(c.in), c.want) << c.in;
}

TEST(WindowFilter, TakesOutWindowControlsWholeOrSplit) {
  // Twelve bytes: two 0xFF, "ss", then four 16-bit numbers, high byte first. 0x0019 is 25 rows and
  // 0x0084 is 132 columns; the two pixel sizes are zero. The s suffix keeps the zeros in the
  // string.
  const std::string ctl = "\xFF\xFFss\x00\x19\x00\x84\x00\x00\x00\x00"s;  // 25 rows, 132 cols
  net::WindowFilter f;
  auto out = f.feed("ab" + ctl + "cd");
  EXPECT_EQ(out.data, "abcd");
  ASSERT_TRUE(out.window);
  // The struct takes columns first, the reverse of the order on the wire.
  EXPECT_EQ(*out.window, (net::RloginWindow{132, 25}));
  // Split over reads: held back, at most a control's length.
  for (size_t cut = 1; cut < ctl.size(); ++cut) {
    // A new filter for each cut, so that nothing held from the last round leaks in. The cuts run
    // from 1 to 11 and so split the control at every inner place, between the two 0xFF bytes as
    // well as inside a number.
    net::WindowFilter g;
    auto a = g.feed("x" + ctl.substr(0, cut));
    EXPECT_EQ(a.data, "x") << cut;
    EXPECT_FALSE(a.window) << cut;
    // The second read completes the control: the held bytes vanish, the window is reported now,
    // and "y" comes through alone.
    auto b = g.feed(ctl.substr(cut) + "y");
    EXPECT_EQ(b.data, "y") << cut;
    EXPECT_TRUE(b.window) << cut;
  }
  // A 0xFF that begins no control is the caller's.
  net::WindowFilter h;
  // The literal is cut after \xFF because the compiler would otherwise take the "a" as a further
  // hex digit. The pair of 0xFF followed by "x" starts like a control, so the filter must give
  // back what it had matched, in order.
  EXPECT_EQ(h.feed("\xFF"
                   "a\xFF\xFFx"s)
                .data,
            "\xFF"
            "a\xFF\xFFx"s);
}

TEST(RloginPeers, ConfigLinesAreReadOrRefused) {
  struct Case {
    const char *line;
    const char *problem;  // a part of why it is refused; "" = read
  };
  // Refused rows are sound but for one fault, so the fragment shows which rule spoke. The bounds
  // seen here: a prefix of 33 is too long for IPv4, a tag of 13 letters or one starting with a
  // digit is refused, and a pattern needs one ':' and one %u.
  const Case cases[] = {
      {"127.0.0.1 BBS s3cretpass", ""},
      {"10.0.0.0/8 BBS s3cretpass order=secret-first pattern=X:%u", ""},
      {"::1 BBS s3cretpass order=standard", ""},
      {"127.0.0.1 BBS", "ADDRESS[/PREFIX] TAG SECRET"},
      {"bbs.example.org BBS s3cretpass", "not an address"},
      {"10.0.0.0/33 BBS s3cretpass", "prefix"},
      {"10.0.0.0/ BBS s3cretpass", "prefix"},
      {"127.0.0.1 1BBS s3cretpass", "a tag has"},
      {"127.0.0.1 ABCDEFGHIJKLM s3cretpass", "a tag has"},
      {"127.0.0.1 BBS short", "8 to 64"},
      {"127.0.0.1 BBS s3cretpass order=other", "unknown option"},
      {"127.0.0.1 BBS s3cretpass pattern=%u", "one ':'"},
      {"127.0.0.1 BBS s3cretpass pattern=A:%u%u", "%u once"},
      {"127.0.0.1 BBS s3cretpass pattern=A:B:%u", "one ':'"},
  };
  for (const Case &c : cases) {
    server::RloginPeer p;
    std::string why = server::parse_rlogin_peer(c.line, &p);
    // A fragment is compared, not the whole message, so the wording around it can change without
    // breaking the test.
    if (*c.problem == '\0')
      EXPECT_EQ(why, "") << c.line;
    else
      EXPECT_NE(why.find(c.problem), std::string::npos) << c.line << ": " << why;
    EXPECT_EQ(why.find("s3cretpass"), std::string::npos) << why;  // never shown
  }
}

TEST(RloginPeers, AddressesMatchTheirNetworkAndSecretsCompareExactly) {
  // Sized before parsing, since the parser writes through pointers to the elements.
  std::vector<server::RloginPeer> peers(2);
  ASSERT_EQ(server::parse_rlogin_peer("10.1.0.0/16 ONE secret-one", &peers[0]), "");
  ASSERT_EQ(server::parse_rlogin_peer("2001:db8::/32 TWO secret-two", &peers[1]), "");
  // Turns the lookup into a string: the tag of the peer found, or "-" when the lookup gives null,
  // so that a miss is compared like a hit.
  auto at = [&](const char *a) {
    const server::RloginPeer *p = server::find_rlogin_peer(peers, boost::asio::ip::make_address(a));
    return p ? p->tag : std::string("-");
  };
  EXPECT_EQ(at("10.1.2.3"), "ONE");
  // An IPv4 address in its IPv6-mapped form must match the IPv4 network, or the same peer would be
  // unknown when its address arrives in that form.
  EXPECT_EQ(at("::ffff:10.1.2.3"), "ONE");
  EXPECT_EQ(at("10.2.0.1"), "-");
  EXPECT_EQ(at("2001:db8:1::5"), "TWO");
  // The /32 covers the first two groups, 2001:db8, so db9 lies just outside while 2001:db8:1::5
  // above is inside.
  EXPECT_EQ(at("2001:db9::5"), "-");
  EXPECT_TRUE(server::secret_matches(peers[0], "secret-one"));
  // Near misses: nothing, one character short, a blank too many, other case, and the secret of the
  // other peer.
  for (const char *wrong : {"", "secret-on", "secret-one ", "SECRET-ONE", "secret-two"})
    EXPECT_FALSE(server::secret_matches(peers[0], wrong)) << wrong;
}

TEST(RloginPeers, UserNamesMakePeerUseridsWithinTheRules) {
  server::RloginPeer p;
  ASSERT_EQ(server::parse_rlogin_peer("127.0.0.1 BBS s3cretpass", &p), "");
  struct Case {
    std::string name;
    const char *userid;  // "" = refused
  };
  // With no pattern in the config line the user-id is the tag, ':' and the name. "BBS:" takes 4 of
  // the 29 characters allowed, so a name of 25 fits and one of 26 is refused, not cut. Doubled or
  // leading blanks, a ':' in the name, control bytes and non-ASCII bytes are refused too.
  const Case cases[] = {
      {"joe", "BBS:joe"},
      {"2much", "BBS:2much"},
      {"Mary Ann", "BBS:Mary Ann"},
      {"abcdefghijklmnopqrstuvwxy", "BBS:abcdefghijklmnopqrstuvwxy"},  // 29
      {"abcdefghijklmnopqrstuvwxyz", ""},                              // 30
      {"", ""},
      {"jo:e", ""},
      {"jo  e", ""},
      {" joe", ""},
      {"jo\x1b[2Je", ""},
      {"j\xc3\xb6rg", ""},
  };
  for (const Case &c : cases) {
    std::string id;
    std::string why = server::peer_userid(p, c.name, &id);
    if (*c.userid) {
      EXPECT_EQ(why, "") << c.name;
      EXPECT_EQ(id, c.userid);
    } else {
      EXPECT_NE(why, "") << c.name;
    }
  }
  // No local user-id holds a ':'; only a peer's does.
  EXPECT_NE(accounts::userid_problem("BBS:joe"), "");
  // The peer's rule asks for text on both sides of the ':', as the three refusals below show.
  EXPECT_EQ(accounts::peer_userid_problem("BBS:joe"), "");
  EXPECT_NE(accounts::peer_userid_problem("joe"), "");
  EXPECT_NE(accounts::peer_userid_problem(":joe"), "");
  EXPECT_NE(accounts::peer_userid_problem("BBS:"), "");
}

// A DOOR32.SYS of the given lines 1..11.
std::string door32(const std::string &comm, const std::string &handle, const std::string &alias,
                   const std::string &minutes, const std::string &emulation) {
  return comm + "\r\n" + handle + "\r\n38400\r\nSome BBS 1.0\r\n7\r\nJoe Real\r\n" + alias +
         "\r\n30\r\n" + minutes + "\r\n" + emulation + "\r\n1\r\n";
}

// A DOOR.SYS of 52 lines with the given alias, seconds, minutes, graphics.
std::string door_sys(const std::string &alias, const std::string &secs, const std::string &mins,
                     const std::string &graphics, size_t lines = 52) {
  std::vector<std::string> l(lines, "0");
  l[0] = "COM0:";
  if (lines > 9) l[9] = "Joe Real";
  if (lines > 17) l[17] = secs;
  if (lines > 18) l[18] = mins;
  if (lines > 19) l[19] = graphics;
  if (lines > 20) l[20] = "25";
  if (lines > 35) l[35] = alias;
  std::string out;
  for (const std::string &s : l) out += s + "\r\n";
  return out;
}

TEST(DropFile, ReadsDoor32AndDoorSysOrSaysWhichLine) {
  struct Case {
    const char *what;
    std::string text;
    const char *problem;  // part of why it is refused; "" = read
    std::string alias;
    bool ansi;
    int seconds;
    int handle;
  };
  const std::string long_line(129, 'x');
  // Time is expected in seconds: 45 minutes give 2700. A DOOR.SYS uses its seconds field, and
  // falls back to the minutes when that is 0, so 12 gives 720. With no alias the real name is
  // taken. In refused rows the last four values are fillers that are not compared.
  const Case cases[] = {
      {"door32 stdio", door32("0", "-1", "joe", "45", "1"), "", "joe", true, 2700, -1},
      {"door32 socket", door32("2", "5", "joe", "10", "0"), "", "joe", false, 600, 5},
      {"door32 lf only", "2\n5\n0\nB\n1\nR\nann\n1\n3\n4\n", "", "ann", true, 180, 5},
      {"door32 no alias", door32("0", "-1", "", "5", "1"), "", "Joe Real", true, 300, -1},
      {"door32 comm 3", door32("3", "-1", "joe", "5", "1"), "line 1", "", true, 0, 0},
      {"door32 minutes", door32("0", "-1", "joe", "-5", "1"), "line 9", "", true, 0, 0},
      {"door32 minutes past a week", door32("0", "-1", "joe", "99999", "1"), "line 9", "", true, 0,
       0},
      {"door32 emulation 7", door32("0", "-1", "joe", "5", "7"), "line 10", "", true, 0, 0},
      {"door32 short", "0\n-1\n0\n", "11 lines", "", true, 0, 0},
      {"door32 control in alias",
       door32("0", "-1",
              "jo\x1b"
              "e",
              "5", "1"),
       "control", "", true, 0, 0},
      {"door sys", door_sys("joe", "1800", "30", "GR"), "", "joe", true, 1800, -1},
      {"door sys minutes only", door_sys("joe", "0", "12", "NG"), "", "joe", false, 720, -1},
      {"door sys 7-bit", door_sys("joe", "60", "1", "7E"), "", "joe", false, 60, -1},
      {"door sys short, name", door_sys("", "60", "1", "GR", 25), "", "Joe Real", true, 60, -1},
      {"door sys graphics", door_sys("joe", "60", "1", "XX"), "line 20", "", true, 0, 0},
      {"door sys too short", door_sys("joe", "60", "1", "GR", 12), "52 lines", "", true, 0, 0},
      {"long line", door32("0", "-1", long_line, "5", "1"), "line 7: longer than 128", "", true, 0,
       0},
      {"past the size", std::string(server::kMaxDropFile + 1, '\n'), "longer than", "", true, 0, 0},
      {"empty", "", "empty", "", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server::DropParse r = server::parse_drop_file(c.text);
    if (*c.problem != '\0') {
      EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
      continue;
    }
    // Stops the test here, since the fields of a file that was not read mean nothing.
    ASSERT_TRUE(r.ok()) << r.problem;
    EXPECT_EQ(r.file.alias, c.alias);
    EXPECT_EQ(r.file.ansi, c.ansi);
    EXPECT_EQ(r.file.seconds_left, c.seconds);
    EXPECT_EQ(r.file.handle, c.handle);
  }
}

TEST(DoorHello, MakesAndReadsTheLineWithinItsBounds) {
  net::DoorHello h;
  h.alias = "Joe Bloggs";
  h.ansi = false;
  h.seconds_left = 1800;
  h.cols = 132;
  h.rows = 50;
  const std::string line = net::door_hello_line(h);
  EXPECT_EQ(line, "alias=Joe Bloggs\temu=ascii\tleft=1800\tcols=132\trows=50\n");
  net::DoorHello back;
  // The newline ends the line on the wire but is not part of what the parser takes, so it is cut
  // off first.
  ASSERT_EQ(net::parse_door_hello(std::string_view(line).substr(0, line.size() - 1), &back), "");
  EXPECT_EQ(back.alias, "Joe Bloggs");
  EXPECT_FALSE(back.ansi);
  EXPECT_EQ(back.seconds_left, 1800);
  EXPECT_EQ(back.cols, 132);
  EXPECT_EQ(back.rows, 50);
  // An alias that would break the line, or one past the bound, makes none.
  h.alias = "jo\te";
  EXPECT_EQ(net::door_hello_line(h), "");
  // The alias alone fills the whole bound, so the line with its field names must go past it.
  h.alias = std::string(net::kMaxHello, 'x');
  EXPECT_EQ(net::door_hello_line(h), "");
  // Unknown fields are skipped; bad values and missing fields refused.
  EXPECT_EQ(net::parse_door_hello("alias=a\temu=ansi\tleft=0\tnode=3", &back), "");
  // 604801 is one second more than a week (7 * 86400 = 604800). The other rows lack a required
  // field or hold an empty, negative, zero or malformed value, or a word without '='.
  for (const char *bad : {"alias=a\temu=ansi", "alias=\temu=ansi\tleft=1",
                          "alias=a\temu=ansi\tleft=-1", "alias=a\temu=ansi\tleft=604801",
                          "alias=a\temu=ansi\tleft=1\tcols=0", "alias=a\temu=ansi\tleft=1x",
                          "alias=a\temu=ansi\tleft=1\tjunk"})
    EXPECT_NE(net::parse_door_hello(bad, &back), "") << bad;
}

TEST(DoorHello, TheSysopsWatchHelloNamesTheCallerAndTheCharset) {
  const std::string line = net::watch_hello_line("Joe Bloggs", false);
  EXPECT_EQ(line, "watch=Joe Bloggs\tcharset=cp437\n");
  net::DoorHello back;
  ASSERT_EQ(net::parse_door_hello(std::string_view(line).substr(0, line.size() - 1), &back), "");
  EXPECT_EQ(back.watch, "Joe Bloggs");
  EXPECT_FALSE(back.utf8);
  // A tab would start a new field, and the escape sequence would reach a terminal. Thirty
  // characters are one more than a user-id may have.
  for (const std::string &bad : {std::string("jo\te"), std::string(""), std::string(30, 'x'),
                                 std::string("a\x1b[2J")})
    EXPECT_EQ(net::watch_hello_line(bad, true), "") << bad;
  for (const char *bad : {"watch=", "watch=a\tcharset=latin1", "watch=a\x1b", "charset=utf8",
                          "watch=123456789012345678901234567890"})
    EXPECT_NE(net::parse_door_hello(bad, &back), "") << bad;
}

}  // namespace
}  // namespace pilo
