// game_output_test.cc -- the module's real output through the output
// adapter: a scripted game with sound on, its every tune, painted on an
// xterm-like UTF-8 screen and on a CP437 music terminal's.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/host/cp437.h"
#include "platform/term/outxlt.h"
#include "platform/term/screen_model.h"
#include "tests/engine/engine_fixture.h"

namespace pilo::test {
namespace {

using pilo::term::Charset;
using pilo::term::Music;
using pilo::term::OutputAdapter;

constexpr int kPieces = 120;  // pieces of the scripted game

class GameOutputTest : public EngineTest {
 protected:
  // A seeded game with sound on: turns, moves, gravity and drops, the
  // board cleared at game over.  Returns every byte the caller was sent.
  std::string play_game() {
    std::string sent;
    host.set_clock(1773532800);
    pilrng(-1);
    std::mt19937 rng(20260316);
    chious(kChan, "\x1b[0;37;40m");
    for (int r = 0; r < BRDROWS; ++r) {
      chious(kChan, cup(43, r + 2).c_str());
      chious(kChan, std::string(20, ' ').c_str());
    }
    rec.lstfg = 7;
    rec.lstbg = 0;
    rec.opts |= OPT_SOUND;
    pilnew();
    for (int piece = 0; piece < kPieces; ++piece) {
      if (!spawn()) {
        pilclb();
        pilfrg();
        for (int r = 0; r < BRDROWS; ++r)
          for (int c = 0; c < BRDCOLS; ++c) pilclr(1, c, r);
        EXPECT_TRUE(spawn());
      }
      const int target = static_cast<int>(rng() % BRDCOLS) - 1;
      for (int t = static_cast<int>(rng() % 3); t > 0; --t) piltrn(TRN_RIGHT);
      bool landed = false;
      for (int step = 0; step < 30 && !landed; ++step) {
        if (rng() % 6 == 0) {
          if (!pildwn(0)) {
            pillnd();
            landed = true;
          }
        } else if (rec.col != target) {
          if (!(rec.col > target ? pillft() : pilrgt())) break;
        }
      }
      if (!landed) pildrp();
      drain_all();
      host.drain(kChan);
      host.deliver();
      sent += host.take_output(kChan);
    }
    return sent;
  }
};

// Feeds bytes through an adapter in pieces of varying size.
std::string adapt_in_pieces(OutputAdapter &a, const std::string &bytes) {
  std::mt19937 rng(5);
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const size_t len = 1 + rng() % 97;
    a.write(std::string_view(bytes).substr(at, len), out);
    at += len;
  }
  a.flush(out);
  return out;
}

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(GameOutputTest, XtermSeesTheGameAsACp437TerminalDoesAndNoTune) {
  const std::string sent = play_game();
  if (HasFailure()) return;
  const Screen &reference = screen();  // CP437, plays the tunes
  ASSERT_GT(reference.tunes().size(), 50u);

  OutputAdapter adapter(Charset::kUtf8, Music::kNone);
  const std::string out = adapt_in_pieces(adapter, sent);
  EXPECT_EQ(adapter.tunes(), reference.tunes().size());
  EXPECT_EQ(out.find('\x0e'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[M"), std::string::npos);
  EXPECT_EQ(out.find("MLO"), std::string::npos);

  Screen xterm(24, 80, ScreenBytes::kUtf8);
  xterm.feed(out);
  int wrong = 0;
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) {
      const Cell a = reference.cell(r, c), b = xterm.cell(r, c);
      if ((a.ch != b.ch || a.fg != b.fg || a.bg != b.bg) && ++wrong <= 5)
        ADD_FAILURE() << "(" << r << "," << c << ") U+" << std::hex << a.ch << " vs U+" << b.ch;
    }
  EXPECT_EQ(wrong, 0) << xterm.dump();
  EXPECT_EQ(xterm.cursor(), reference.cursor());
  bool blocks = false;
  for (int r = 2; r <= 23; ++r) blocks = blocks || xterm.cell(r, 43).ch == kFullBlock || xterm.cell(r, 61).ch == kFullBlock;
  EXPECT_TRUE(blocks) << xterm.dump();

  // Every tune of the game, played on the finished screen: nothing sent,
  // nothing changed.
  const std::string before = xterm.dump();
  for (int n = SND_FALL; n <= SND_TURN; ++n) {
    pilsnd(n);
    const std::string tune = host.take_output(kChan);
    ASSERT_EQ(tune, pilo::test::tune(n));
    const std::string adapted = adapter.adapt(tune);
    EXPECT_EQ(adapted, "") << "tune " << n;
    xterm.feed(adapted);
    EXPECT_EQ(xterm.dump(), before) << "tune " << n;
  }
}

TEST_F(GameOutputTest, CTermGetsEveryTuneInItsFormAndAllElseAsSent) {
  const std::string sent = play_game();
  if (HasFailure()) return;
  OutputAdapter adapter(Charset::kCp437, Music::kCTerm);
  const std::string out = adapt_in_pieces(adapter, sent);
  EXPECT_EQ(count(out, "\x1b[|M"), screen().tunes().size());
  EXPECT_EQ(count(out, "\x0e\x0f"), screen().tunes().size());
  // Undo the rewriting: the module's own bytes come back.
  std::string undone = out;
  for (size_t at; (at = undone.find("\x1b[|")) != std::string::npos;) undone.erase(at + 2, 1);
  for (size_t at; (at = undone.find("\x0e\x0f")) != std::string::npos;) undone.erase(at + 1, 1);
  EXPECT_EQ(undone, sent);
  for (int n = SND_FALL; n <= SND_TURN; ++n)
    EXPECT_EQ(adapter.adapt(pilo::test::tune(n)), "\x1b[|" + std::string(kTunes[n]) + "\x0e\x0f");
}

// The price of UTF-8: bytes per landed piece for the same scripted game.
TEST_F(GameOutputTest, BytesPerLandedPiece) {
  const std::string sent = play_game();
  if (HasFailure()) return;
  struct Form {
    const char *name;
    Charset charset;
    Music music;
  };
  const Form forms[] = {
      {"cp437_as_sent", Charset::kCp437, Music::kAsSent},
      {"cp437_cterm", Charset::kCp437, Music::kCTerm},
      {"cp437_no_music", Charset::kCp437, Music::kNone},
      {"utf8_no_music", Charset::kUtf8, Music::kNone},
  };
  size_t cp437 = 0, utf8 = 0;
  for (const Form &f : forms) {
    OutputAdapter a(f.charset, f.music);
    const size_t bytes = adapt_in_pieces(a, sent).size();
    if (f.charset == Charset::kCp437 && f.music == Music::kNone) cp437 = bytes;
    if (f.charset == Charset::kUtf8) utf8 = bytes;
    RecordProperty(f.name, static_cast<int>(bytes / kPieces));
    std::printf("%-15s %8zu bytes, %6.1f per landed piece\n", f.name, bytes,
                static_cast<double>(bytes) / kPieces);
  }
  // UTF-8 costs the extra bytes of each translated character: two for a
  // block character.
  size_t extra = 0, high = 0;
  for (unsigned char c : sent)
    if (c >= 0x80) {
      std::string u;
      pilo::append_utf8(u, pilo::cp437_to_unicode(c));
      extra += u.size() - 1;
      ++high;
    }
  EXPECT_EQ(utf8, cp437 + extra);
  EXPECT_GT(count(sent, "\xDB"), 0u);
  std::printf("%zu translated characters, %zu of them full blocks\n", high, count(sent, "\xDB"));
}

// A watcher who joins at any point of the game -- the host's copy of the
// screen repainted, then the rest of the output -- sees the caller's
// screen, cell for cell.
TEST_F(GameOutputTest, AWatcherJoiningAnywhereSeesTheCallersScreen) {
  const std::string sent = play_game();
  if (HasFailure()) return;
  const Screen &reference = screen();  // the caller's CP437 music terminal
  auto adapter = [] {
    OutputAdapter a(Charset::kCp437, Music::kNone);
    a.set_screen(true, true);
    return a;
  };
  for (size_t cut = 0; cut < sent.size(); cut += 1 + sent.size() / 40) {
    OutputAdapter caller_side = adapter();  // the host's way into its copy
    term::ScreenModel model(80, 24);
    model.feed(caller_side.adapt(std::string_view(sent).substr(0, cut)));
    OutputAdapter watcher_side(Charset::kUtf8, Music::kNone);
    watcher_side.set_screen(true, true);
    Screen watcher(24, 80, ScreenBytes::kUtf8);
    watcher.feed(watcher_side.adapt(model.render()));
    watcher.feed(watcher_side.adapt(caller_side.adapt(std::string_view(sent).substr(cut))));
    int wrong = 0;
    for (int r = 1; r <= 24; ++r)
      for (int c = 1; c <= 80; ++c) {
        const Cell a = reference.cell(r, c), b = watcher.cell(r, c);
        if ((a.ch != b.ch || a.bg != b.bg || (a.ch != ' ' && a.fg != b.fg)) && ++wrong <= 3)
          ADD_FAILURE() << "cut " << cut << " (" << r << "," << c << ")";
      }
    ASSERT_EQ(wrong, 0) << watcher.dump();
    EXPECT_EQ(watcher.cursor(), reference.cursor()) << "cut " << cut;
  }
}

}  // namespace
}  // namespace pilo::test
