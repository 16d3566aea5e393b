// Unit tests of the recorded games' parts (platform/server/replay and the
// web page's paths of them): the file's header and ids, the retention,
// the formats, and the store with its writer on a folder of the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/server/replay/line_player.h"
#include "platform/server/replay/recording_index.h"
#include "platform/server/replay/recording_store.h"
#include "platform/server/replay/replay_formats.h"
#include "platform/server/web/replay_pages.h"
#include "tests/server/test_support.h"

namespace pilo::server::replay {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 1000000;

// Makes a game of one minute that ends at end_s. Times are kept in microseconds, while the tests
// count in seconds.
RecordingInfo game(std::string userid, int64_t end_s, uint64_t size = 1000) {
  static int n = 0;
  RecordingInfo r;
  r.id = new_id();
  r.userid = std::move(userid);
  r.start_us = (end_s - 60) * kSecond;
  // The counter runs on through all the tests of the process, so of two games given the same
  // second the one made later is the newer, and an order by age has no ties.
  r.end_us = end_s * kSecond + ++n;  // never two at the same moment
  r.size = size;
  return r;
}

TEST(RecordingFile, TheHeaderSaysWhatItWasToldAndNothingElseIsOne) {
  // The user-id has a space and bytes outside ASCII, which must come back unchanged from a header
  // made of text lines.
  RecordingInfo i = game("Tom \x84\xDB", 1000);
  // The size is not the 80 by 24 a game has by default, so a decoder that skipped these fields
  // would be noticed.
  i.cols = 132;
  i.rows = 50;
  i.start_stamp = 0x5b9a1234;
  i.end_stamp = 0x5b9a1240;
  i.score = 12345;
  i.score_stamp = 0x5b9a123f;
  i.versus = true;
  i.hidden = true;
  const std::string h = encode_header(i);
  ASSERT_EQ(h.size(), kHeaderSize);
  std::optional<RecordingInfo> back = decode_header(h);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, i.id);
  EXPECT_EQ(back->userid, i.userid);
  EXPECT_EQ(back->cols, 132);
  EXPECT_EQ(back->rows, 50);
  EXPECT_EQ(back->start_us, i.start_us);
  EXPECT_EQ(back->end_us, i.end_us);
  EXPECT_EQ(back->end_stamp, i.end_stamp);
  EXPECT_EQ(back->score, 12345);
  EXPECT_EQ(back->score_stamp, i.score_stamp);
  EXPECT_TRUE(back->versus);
  EXPECT_TRUE(back->hidden);

  // Swaps one piece of a good header, then pads or cuts it to kHeaderSize with the newline at its
  // end. The size stays right, so the changed field must be what gets it refused. If from is not
  // in the header, replace throws, so a row that no longer fits the format cannot pass unnoticed.
  auto with = [&h](const std::string &from, const std::string &to) {
    std::string t = h;
    const size_t at = t.find(from);
    t.replace(at, from.size(), to);
    t.resize(kHeaderSize - 1, ' ');
    t += '\n';
    return t;
  };
  // The first three rows are a byte short, a byte long and blank. The others each break one field:
  // a number out of range or not a number, a flag other than 0 or 1, an id of 19 letters, another
  // format number, a spoilt user-id and a missing line.
  for (const std::string &bad :
       {h.substr(1), h + " ", std::string(kHeaderSize, ' '), with("cols 132", "cols 1001"),
        with("cols 132", "cols -1"), with("rows 50", "rows x"), with("score 12345", "score -5"),
        with("versus 1", "versus 2"), with("id " + i.id, "id " + i.id.substr(1)),
        with("PILOREC 1", "PILOREC 2"), with("userid ", "userid zz"), with("hidden 1\n", "")})
    EXPECT_FALSE(decode_header(bad)) << bad;
}

TEST(RecordingFile, AnIdIsTwentyBase32LettersAndNewOnesDiffer) {
  const std::string id = new_id();
  EXPECT_TRUE(valid_id(id));
  EXPECT_NE(new_id(), id);
  // These are one letter short, one too long, a capital, the digits 1 and 8 that base32 lacks, and
  // characters with a meaning in paths and URLs. Ids become file names and page paths, so none of
  // these may pass.
  for (const char *bad : {"", "abcdefghijklmnopqrs", "abcdefghijklmnopqrstu",
                          "Abcdefghijklmnopqrst", "abcdefghijklmnopqrs1", "abcdefghijklmnopqrs8",
                          "abcdefghijklmnopqr/t", "abcdefghijklmnopqr.t", "abcdefghijklmnopqr%t"})
    EXPECT_FALSE(valid_id(bad)) << bad;
  // The digits of base32 run from 2 to 7; both ends are taken.
  EXPECT_TRUE(valid_id("abcdefghijklmnopqr27"));
}

TEST(ReplayPaths, OnlyAnIdAndAFormNameAGame) {
  const std::string id = new_id();
  struct Case {
    std::string path;
    bool game;
    ReplayPath::Form form;
  };
  // The %61 row would be a good id if the escape were decoded to "a", so it shows that the parser
  // takes the path as it is written. The form of a refused row is only a filler and is not
  // compared.
  for (const Case &c : std::vector<Case>{
           {"/replay/" + id, true, ReplayPath::Form::kPage},
           {"/replay/" + id + ".cast", true, ReplayPath::Form::kCast},
           {"/replay/" + id + ".ttyrec", true, ReplayPath::Form::kTtyrec},
           {"/replay/" + id + ".cast.cast", false, {}},
           {"/replay/" + id + ".json", false, {}},
           {"/replay/" + id + "/", false, {}},
           {"/replay/" + id.substr(1), false, {}},
           {"/replay/%61" + id.substr(1), false, {}},
           {"/replay/" + std::string(100000, 'a'), false, {}},
           {"/replay/", false, {}},
           {"/replays/" + id, false, {}},
       }) {
    std::optional<ReplayPath> r = parse_replay_path(c.path);
    EXPECT_EQ(r.has_value(), c.game) << c.path.substr(0, 60);
    if (r && c.game) {
      EXPECT_EQ(r->id, id);
      EXPECT_EQ(r->form, c.form) << c.path;
    }
  }
}

TEST(Retention, KeepsTheTablesGamesEachPlayersLastAndTheDaysVersusWithinTheTotal) {
  // In seconds; it is multiplied by kSecond where the retention wants microseconds.
  const int64_t now = 1'000'000;
  std::vector<RecordingInfo> all;
  for (int i = 0; i < 5; ++i) all.push_back(game("ann", now - 1000 + i));  // 0..4, 4 the last
  all[1].score = 500;
  // The stamp holds the table entry's two last numbers, 0x1234 in the high half and 0x0000 in the
  // low half. Together with the score of 500 and the user-id in any case, it ties game 1 to the
  // entry.
  all[1].score_stamp = 0x12340000;
  std::vector<ScoreEntry> table{{1, "ANN", 500, 0x1234, 0x0000}};
  all.push_back(game("bob", now - 5000));  // 5: a versus game of today
  all.back().versus = true;
  all.push_back(game("bob", now - 100));         // 6: his last
  all.push_back(game("bob", now - 200));         // 7
  all.push_back(game("bob", now - 86400 - 30));  // 8: a versus game of yesterday
  all.back().versus = true;
  RetentionLimits two;
  two.per_player = 2;
  // The nine games take 1000 bytes each, 9000 in all, so this total removes nothing and only the
  // other rules are seen.
  two.total_bytes = 100 * 1000;
  // Gives the places in all of the games to be removed, in rising order, whatever order
  // choose_removals named them in. It holds table by reference, so later changes to the table
  // count.
  auto gone_of = [&](const RetentionLimits &l) {
    std::vector<std::string> gone = choose_removals(all, table, l, now * kSecond);
    std::vector<int> which;
    for (size_t i = 0; i < all.size(); ++i)
      if (std::find(gone.begin(), gone.end(), all[i].id) != gone.end())
        which.push_back(static_cast<int>(i));
    return which;
  };
  // ann: her last two and the table's game; bob: his last two, and his
  // versus game of today.
  EXPECT_EQ(gone_of(two), (std::vector<int>{0, 2, 8}));
  // Within a total: the oldest go first, the table's game last.
  RetentionLimits tight = two;
  // The rules above leave games 1, 3, 4, 5, 6 and 7, or 6000 bytes. Taking the oldest first, 5, 3
  // and 4 go and 3000 bytes stay. Game 1 is older than 3 and 4 but is spared as the table's.
  tight.total_bytes = 3500;
  EXPECT_EQ(gone_of(tight), (std::vector<int>{0, 2, 3, 4, 5, 8}));
  tight.total_bytes = 1500;
  EXPECT_EQ(gone_of(tight), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8}));
  // Not even one game fits, so the table's game goes too: the total is stronger than every other
  // rule.
  tight.total_bytes = 500;
  EXPECT_EQ(gone_of(tight), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // The index takes the same total over all: the oldest first, the
  // table's game last.
  RecordingIndex index;
  // The index gets all nine games, as it knows nothing of what choose_removals picked.
  for (const RecordingInfo &r : all) index.add(r);
  EXPECT_EQ(index.bytes(), 9000u);
  // A total that is just reached is not passed.
  EXPECT_EQ(index.over(9000, table), std::vector<std::string>{});
  // Here the order counts as well, from the oldest, game 8, to game 7. Seven removals leave games
  // 6 and 1, 2000 bytes; six would leave 3000, over the 2500.
  EXPECT_EQ(index.over(2500, table),
            (std::vector<std::string>{all[8].id, all[5].id, all[0].id, all[2].id, all[3].id,
                                      all[4].id, all[7].id}));
  EXPECT_EQ(index.over(0, table).back(), all[1].id);
  // A player's games come newest first, and the name matches in any case.
  EXPECT_EQ(index.of_player("BOB").front().id, all[6].id);
  ASSERT_TRUE(index.game_of(table[0]));
  EXPECT_EQ(index.game_of(table[0])->id, all[1].id);
  index.remove(all[1].id);
  EXPECT_FALSE(index.game_of(table[0]));
  EXPECT_EQ(index.bytes(), 8000u);
  // The table's entry names the game by user-id, score and time.
  table[0].score = 501;
  // With a score of 501 in the table, game 1 no longer matches the entry. It is not among ann's
  // last two either, so it goes as well.
  EXPECT_EQ(gone_of(two), (std::vector<int>{0, 1, 2, 8}));
}

TEST(ReplayFormats, AsciicastIsUtf8TextAndTtyrecTheBytes) {
  RecordingInfo i = game("tom", 1000);
  i.score = 42;
  std::string t;
  append_frame(t, i.start_us, "\x1b[0m\x1b[2J");
  append_frame(t, i.start_us + 1500000, std::string("\xDB\xDC \"q\\\x7f\x01", 8));
  const std::vector<Frame> f = frames_of(t);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].at_us - f[0].at_us, 1500000);
  EXPECT_EQ(f[1].data, std::string_view("\xDB\xDC \"q\\\x7f\x01", 8));
  // One byte missing from the last frame drops that whole frame, while the one before it is still
  // read.
  EXPECT_EQ(frames_of(t.substr(0, t.size() - 1)).size(), 1u);  // a frame cut short
  // The timestamp is the start in seconds, 1000 - 60 = 940. The duration comes from the last
  // frame, 1.5 s after the start, and not from the minute between the game's start and end. CP437
  // blocks become UTF-8, and quotes, backslashes and control characters are escaped for JSON.
  EXPECT_EQ(asciicast(i, t),
            "{\"version\":2,\"width\":80,\"height\":24,\"timestamp\":940,\"duration\":1.500000,"
            "\"title\":\"tom's game, 42 points\",\"env\":{\"TERM\":\"xterm-256color\"}}\n"
            "[0.000000,\"o\",\"\\u001b[0m\\u001b[2J\"]\n"
            "[1.500000,\"o\",\"\xE2\x96\x88\xE2\x96\x84 \\\"q\\\\\\u007f\\u0001\"]\n");
}

// Waits (up to 10 s) for the file.
bool appears(const fs::path &f) {
  // A thousand looks 10 ms apart make the 10 s; the last look below decides.
  for (int i = 0; i < 1000 && !fs::exists(f); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(f);
}

TEST(RecordingStore, WritesAWholeGameFindsItAgainAndDropsOneThatOutgrowsItsBuffer) {
  test::Folder dir;
  const fs::path folder = dir.path() / "recordings";
  std::vector<std::string> said;
  std::string first;
  {
    // Keeps only the first text of each notice; the second is not checked.
    RecordingStore store(folder, RetentionLimits{},
                         [&said](const std::string &t, const std::string &) { said.push_back(t); });
    std::string why;
    ASSERT_TRUE(store.open(&why)) << why;
    RecordingInfo i = game("tom", 2000);
    first = i.id;
    std::shared_ptr<Recording> r = store.begin(i);
    ASSERT_TRUE(r);
    r->append(i.start_us, "\x1b[0m\x1b[2J");
    r->append(i.start_us + 10, "hello");
    r->finish(i.start_us + 20, 7, 99, 8);
    ASSERT_TRUE(appears(folder / (i.id + ".rec")));
    // The file can be there before the store lists the game, so the listing is waited for
    // separately.
    for (int n = 0; n < 1000 && !store.find(i.id); ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::optional<RecordingRead> back = read_recording(folder, i.id);
    ASSERT_TRUE(back);
    // The score was not known at begin(); finish() gave it, and it must have reached the header on
    // disk.
    EXPECT_EQ(back->info.score, 99);
    EXPECT_EQ(frames_of(back->frames).size(), 2u);
    // The folder did not exist before, so open() made it, with no rights for anyone but its owner.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A game whose writer falls behind by more than the buffer gives way.
    RecordingInfo big = game("tom", 2001);
    std::shared_ptr<Recording> b = store.begin(big);
    const std::string chunk(64 * 1024, 'x');
    // The condition is tested before each append, so the last chunk takes the sum past
    // kMaxPending, even where that is a whole number of chunks.
    for (size_t n = 0; n * chunk.size() <= RecordingStore::kMaxPending; ++n)
      b->append(big.start_us, chunk);
    b->finish(big.start_us + 1, 0, 0, 0);
    for (int n = 0; n < 1000 && store.totals().dropped == 0; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(store.totals().dropped, 1u);
    EXPECT_FALSE(store.find(big.id));
    // The store is stopped before the folder and the notices are looked at, so they are seen in
    // their final state.
    store.stop();
    EXPECT_FALSE(fs::exists(folder / (big.id + ".part")));
    EXPECT_FALSE(fs::exists(folder / (big.id + ".rec")));
    // One notice in all: the game that was written whole caused none.
    EXPECT_EQ(said, std::vector<std::string>{"RECORDING DROPPED"});
  }
  // A new store finds the game in the folder; a .part and a file that is
  // no recording are removed.
  std::ofstream(folder / (new_id() + ".part")) << "half a game";
  const std::string broken = new_id();
  // The name is a good one, so only the content can tell the store that this is no recording.
  std::ofstream(folder / (broken + ".rec")) << "not a recording";
  // The notice function may be null.
  RecordingStore again(folder, RetentionLimits{}, nullptr);
  std::string why;
  ASSERT_TRUE(again.open(&why));
  EXPECT_TRUE(again.find(first));
  EXPECT_EQ(again.totals().games, 1u);
  EXPECT_EQ(again.games_of("TOM").size(), 1u);
  size_t left = 0;
  // Counts every file but the first game's, so leftovers under any name would show.
  for (const auto &e : fs::directory_iterator(folder))
    left += e.path().filename() != first + ".rec";
  EXPECT_EQ(left, 0u);
}

// A caller's replay waits for the caller's line: no frame is written while
// the line still carries the ones before, and every frame comes, in order.
TEST(LinePlayer, WritesAFrameOnlyOnceTheLineHasTakenTheOnesBefore) {
  boost::asio::io_context io;
  RecordingRead g;
  append_frame(g.frames, 1000, "a");
  append_frame(g.frames, 2000, "b");
  append_frame(g.frames, 3000, "c");
  std::string sent;
  // A send makes the line busy for three looks, and each call of busy() uses up one of them. A
  // player that writes without asking finds busy_left above 0 in send.
  int busy_left = 0, looks_while_busy = 0;
  bool done = false;
  LinePlayer::Line line;
  line.send = [&](std::string_view b) {
    EXPECT_EQ(busy_left, 0) << "written while the line was busy";
    sent += b;
    busy_left = 3;
  };
  line.busy = [&] {
    if (busy_left == 0) return false;
    --busy_left;
    ++looks_while_busy;
    return true;
  };
  line.done = [&] { done = true; };
  auto p = std::make_shared<LinePlayer>(io, g, line, 1000);
  p->start();
  // run() returns when nothing is left to wait for, so the player must have finished by itself.
  io.run();
  EXPECT_EQ(sent, "abc");
  EXPECT_TRUE(done);
  EXPECT_TRUE(p->ended());
  // Three looks after "a" and three after "b" must come before the next frame may go. Looks after
  // "c" may add to the six.
  EXPECT_GE(looks_while_busy, 6);

  // Stopped, it writes nothing more and says nothing.
  boost::asio::io_context io2;
  RecordingRead slow;
  append_frame(slow.frames, 0, "x");
  // The second frame is due an hour later, so only stop() can end this replay within the test.
  append_frame(slow.frames, 3600 * kSecond, "never");
  sent.clear();
  done = false;
  // The same line is used again and its functions refer to these variables, so they are all set
  // back first; a count left over from "c" would hold up the first frame.
  busy_left = 0;
  auto q = std::make_shared<LinePlayer>(io2, slow, line);
  q->start();
  // Long enough for the first frame to go out, while the wait for the second is still pending.
  io2.run_for(std::chrono::milliseconds(50));
  q->stop();
  // This returns at once only if stop() gave up the pending wait; otherwise the test would hang
  // here for the hour.
  io2.run();
  EXPECT_EQ(sent, "x");
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace pilo::server::replay
