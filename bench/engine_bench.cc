// engine_bench.cc -- time and bytes sent per piece action: a move down, a
// move left, a turn and a drop from the top, on a test-host channel; and
// the bytes of a whole scripted game played through the module as a
// caller meets it.
//
// Counters of the actions: bytes = bytes sent per action, cells = cell
// texts per action (two characters each), both averaged over every action
// timed.  The cells must be the minimum: four for the square moving down,
// two for the flat straight moving left, four for the T turning; a run
// that sends more fails.
//
// BM_Game plays a fixed game of 500 landed pieces (games that end are
// started again; their game-over and intro bytes are left out) with the
// key script of the peer harness, a pause and its end every 50th piece,
// and reports for CP437 and UTF-8 the bytes per landed piece (the
// pauses' bytes included), the median bytes per move key (left, right,
// turn, down), the bytes per screen cell changed, the first paint: the
// bytes from the intro's clear screen until the first piece is in play,
// and the bytes of one pause: its notice and the blanks that take it
// away.  Every repetition starts from the same state (the module's
// variables that its start-up leaves alone are cleared), so
// --benchmark_repetitions=N repeats one game.
//
// "Library was built as DEBUG" in the output is Debian's libbenchmark
// (built without NDEBUG) speaking of itself: this program is built as its
// build type says, and the note in the context says so.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "platform/term/outxlt.h"
#include "platform/testhost/testhost.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

namespace {

using pilo::test::TestHost;

constexpr int kChan = 1;
constexpr uint16_t kSquare = 0x0660;
constexpr uint16_t kFlat = 0x0F00;
constexpr uint16_t kT = 0x0720;

pilrec rec;

// Makes rec the engine-side record with only this piece on the board.
void setup(uint16_t mask, int col, int row) {
  int32_t fg = rec.lstfg, bg = rec.lstbg;
  std::memset(&rec, 0, sizeof rec);
  rec.lstfg = fg;
  rec.lstbg = bg;
  rec.opts = OPT_COLOR;
  rec.cur.mask = mask;
  rec.cur.color = 12;
  rec.col = col;
  rec.row = row;
  pilech = kChan;
  pileng = &rec;
  pilput(0);
}

// Cell texts in a stretch of output: everything but escapes and the
// one-byte moves (carriage return, line feed, backspace), two bytes each.
long cells_in(const std::string &bytes) {
  long chars = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    if (static_cast<unsigned char>(bytes[i]) >= ' ') ++chars;
  }
  return chars / 2;
}

struct Tally {
  long bytes = 0, cells = 0, ops = 0;
  void take(TestHost &host) {
    std::string out = host.take_output(kChan);
    bytes += static_cast<long>(out.size());
    cells += cells_in(out);
  }
  void report(benchmark::State &state, long want_cells) {
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) / ops);
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cells) / ops);
    if (want_cells > 0 && cells != want_cells * ops)
      state.SkipWithError(("cells per action above the minimum of " + std::to_string(want_cells)).c_str());
  }
};

// Host with one caller, its output taken away.
void open_host(TestHost &host) {
  pilo::test::AccountSpec player;
  player.userid = "PLAYER";
  host.add_account(player);
  host.connect(kChan, "PLAYER");
  host.take_output(kChan);
}

// The square moving down from row 0 to the floor, again and again.
void BM_MoveDown(benchmark::State &state) {
  TestHost host;
  open_host(host);
  setup(kSquare, 3, 0);
  host.take_output(kChan);
  Tally t;
  for (auto _ : state) {
    if (!pildwn(0)) {
      state.PauseTiming();
      t.take(host);
      setup(kSquare, 3, 0);
      host.take_output(kChan);
      state.ResumeTiming();
      pildwn(0);
    }
    ++t.ops;
  }
  t.take(host);
  t.report(state, 4);
}
BENCHMARK(BM_MoveDown);

// The flat straight moving left from column 6 to the wall, again and again.
void BM_MoveLeft(benchmark::State &state) {
  TestHost host;
  open_host(host);
  setup(kFlat, 6, 10);
  host.take_output(kChan);
  Tally t;
  for (auto _ : state) {
    if (!pillft()) {
      state.PauseTiming();
      t.take(host);
      setup(kFlat, 6, 10);
      host.take_output(kChan);
      state.ResumeTiming();
      pillft();
    }
    ++t.ops;
  }
  t.take(host);
  t.report(state, 2);
}
BENCHMARK(BM_MoveLeft);

// The T turning anticlockwise in the open: the two cells it leaves blank
// and the two it newly covers are drawn.
void BM_Turn(benchmark::State &state) {
  TestHost host;
  open_host(host);
  setup(kT, 3, 8);
  host.take_output(kChan);
  Tally t;
  for (auto _ : state) {
    piltrn(TRN_LEFT);
    if (++t.ops % 64 == 0) {
      state.PauseTiming();
      t.take(host);
      state.ResumeTiming();
    }
  }
  t.take(host);
  t.report(state, 4);
}
BENCHMARK(BM_Turn);

// The square dropped from its entry place (row -2, half above the board)
// to the floor, and landed: two cells blanked, four drawn.
void BM_DropFromTop(benchmark::State &state) {
  TestHost host;
  open_host(host);
  Tally t;
  for (auto _ : state) {
    state.PauseTiming();
    setup(kSquare, 3, -2);
    host.take_output(kChan);
    state.ResumeTiming();
    pildrp();
    state.PauseTiming();
    t.take(host);
    ++t.ops;
    state.ResumeTiming();
  }
  t.report(state, 6);
}
BENCHMARK(BM_DropFromTop);

// ---- A whole game through the module ----------------------------------

using pilo::term::Charset;
using pilo::term::Music;
using pilo::term::OutputAdapter;

constexpr int kPieces = 500;       // landed pieces of the scripted game
constexpr int kPassesPerSlot = 2;  // timer passes (55 ms each) between two key slots, as 0.1 s
constexpr int kDropEvery = 10;     // every tenth key slot is a drop
constexpr int kShifts[] = {-4, 4, -2, 2, 0, -3, 3, -1, 1, -5, 5};  // sideways shift of piece p, p mod 11
constexpr int kPauseEvery = 50;    // piece p begins with a pause when p mod 50 is 0

std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one charset's caller was sent.
struct Wire {
  Charset charset;
  OutputAdapter adapter;
  pilo::test::Screen screen;
  long play = 0;                  // bytes of play
  long first = 0;                 // bytes of the first paint
  long changed = 0;               // screen cells changed during play
  long pause = 0;                 // bytes of the pauses (notices and their blanks)
  int pauses = 0;                 // pauses made
  std::vector<long> moves;        // bytes of each move key's answer
  explicit Wire(Charset c)
      : charset(c), adapter(c, Music::kNone),
        screen(24, 80, c == Charset::kUtf8 ? pilo::test::ScreenBytes::kUtf8 : pilo::test::ScreenBytes::kCp437) {}
  // Takes bytes the module sent; returns how many reached the caller.
  long take(const std::string &sent, bool count_cells) {
    std::string out = adapter.adapt(sent);
    if (count_cells) {
      std::vector<pilo::test::Cell> before(24 * 80);
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c) before[r * 80 + c] = screen.cell(r + 1, c + 1);
      screen.feed(out);
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c) {
          const pilo::test::Cell a = before[r * 80 + c], b = screen.cell(r + 1, c + 1);
          changed += a.ch != b.ch || a.fg != b.fg || a.bg != b.bg;
        }
    } else {
      screen.feed(out);
    }
    return static_cast<long>(out.size());
  }
};

// The module-wide variables that its start-up does not set: a game after
// an earlier one (a repetition) starts from the same state as the first.
bool forget_earlier_game() {
  piltab = nullptr;  // the earlier host's areas
  pilthh = nullptr;
  pileng = pilusr = nullptr;
  pilech = -1;
  rndsed = rndidx = 0;  // the pieces dealt afresh from the clock
  return true;
}

// The caller on channel kChan with the module loaded from its shipped files.
struct Game {
  bool fresh = forget_earlier_game();
  pilo::test::TestHost host;
  int modno = 0;
  Wire cp437{Charset::kCp437}, utf8{Charset::kUtf8};
  Wire *const wires[2] = {&cp437, &utf8};
  Game() {
    const std::filesystem::path files = PILO_TRENKO_FILES;
    for (const char *f : {"TRENKO.MCV", "TRENKO.MDF", "TRENKO.INS"}) host.write_file(f, slurp(files / f));
    host.write_file("GCVIRDAT/TRENKO.VIR", slurp(files / "GCVIRDAT" / "TRENKO.VIR"));
    host.set_clock(1773532800);
    modno = host.load(_init__trenko, MODLIB);
    host.kick();
    host.add_account({.userid = "PLAYER"});
    host.connect(kChan, "PLAYER");
    host.enter(kChan, modno);
    host.take_output(kChan);
  }
  ~Game() { pilstp(); }
  pilrec *rec() { return static_cast<pilrec *>(host.area(kChan)); }
  // The game has ended: game over, or back at the menu after it.
  bool over() { return (rec()->gflags & GF_OVER) || host.chan(kChan)->substt != SUB_PLAYING; }
  // Hands what the module sent since the last call to every wire; its
  // bytes count in tally, and in also as well when that is given.
  void send(long Wire::*tally, bool count_cells, bool move = false, long Wire::*also = nullptr) {
    const std::string sent = host.take_output(kChan);
    for (Wire *w : wires) {
      const long n = w->take(sent, count_cells);
      if (tally) w->*tally += n;
      if (also) w->*also += n;
      if (move) w->moves.push_back(n);
    }
  }
  // A game at level 0: the intro runs, the first piece enters.
  void start(long Wire::*tally) {
    host.line(kChan, "P 0");
    std::string sent = host.take_output(kChan);
    const size_t clear = sent.find(ESC_RESET ESC_CLEAR);
    for (Wire *w : wires) w->take(sent.substr(0, clear), false);
    host.settle();
    while (rec()->gflags & (GF_ENTER | GF_DRAIN)) {
      pilrti();
      host.settle();
    }
    sent = sent.substr(clear) + host.take_output(kChan);
    for (Wire *w : wires) {
      const long n = w->take(sent, false);
      if (tally) w->*tally += n;
    }
  }
  // One key slot: the timer's passes, then the key (dropped while the
  // game is busy, as a caller's would be).  The key's answer counts in
  // also too, when that is given.
  void slot(const char *key, bool move, long Wire::*also = nullptr) {
    for (int i = 0; i < kPassesPerSlot; ++i) {
      pilrti();
      host.settle();
    }
    send(&Wire::play, true);
    if (key == nullptr) return;
    host.type(kChan, key);
    host.settle();
    send(&Wire::play, true, move, also);
  }
  // A pause and its end, as a caller makes them while a piece falls: P,
  // a moment paused, then P again.  Counted when the pause was taken
  // (the keys were free for it).
  void pause() {
    if (!(rec()->gflags & GF_LIVE) || (rec()->gflags & GF_BUSY)) return;
    slot("p", false, &Wire::pause);
    if (!(rec()->gflags & GF_PAUSED)) return;
    slot(nullptr, false);
    slot("p", false, &Wire::pause);
    for (Wire *w : wires) ++w->pauses;
  }
};

void BM_Game(benchmark::State &state) {
  for (auto _ : state) {
    Game g;
    g.start(&Wire::first);
    int landed = 0, piece = 0, games = 1;
    long slots = 0;
    while (landed + g.rec()->pieces < kPieces) {
      if (g.over()) {  // game over: its second's wait, a key for the menu, a new game
        landed += g.rec()->pieces;
        g.host.settle();
        for (int i = 0; i <= RT_OVRPASSES && (g.rec()->gflags & (GF_OVER | GF_BUSY)) == (GF_OVER | GF_BUSY);
             ++i) {
          pilrti();
          g.host.settle();
        }
        if (g.rec()->gflags & GF_OVER) g.host.type(kChan, " ");
        g.host.settle();
        g.send(nullptr, false);
        g.start(nullptr);
        ++games;
        continue;
      }
      // The piece's script: p mod 4 turns, its shift, then down until
      // its drop on every tenth slot, and one idle slot after the drop.
      const int turns = piece % 4, shift = kShifts[piece % 11];
      if (piece % kPauseEvery == 0) g.pause();
      int done = 0;
      for (; !g.over(); ++done) {
        ++slots;

        if (slots % kDropEvery == 0) {
          g.slot(" ", false);
          g.slot(nullptr, false);
          ++slots;
          break;
        }
        if (done < turns)
          g.slot("9", true);
        else if (done < turns + (shift < 0 ? -shift : shift))
          g.slot(shift < 0 ? "4" : "6", true);
        else
          g.slot("5", true);
      }
      ++piece;
    }
    landed += g.rec()->pieces;
    for (const Wire *wp : g.wires) {
      const Wire &w = *wp;
      const std::string name = w.charset == Charset::kUtf8 ? "utf8_" : "cp437_";
      std::vector<long> m = w.moves;
      std::nth_element(m.begin(), m.begin() + m.size() / 2, m.end());
      state.counters[name + "bytes_per_piece"] = static_cast<double>(w.play) / landed;
      state.counters[name + "bytes_per_move"] = static_cast<double>(m[m.size() / 2]);
      state.counters[name + "bytes_per_cell"] = static_cast<double>(w.play) / static_cast<double>(w.changed);
      state.counters[name + "first_paint"] = static_cast<double>(w.first);
      state.counters[name + "bytes_per_pause"] = w.pauses ? static_cast<double>(w.pause) / w.pauses : 0;
    }
    state.counters["pieces"] = landed;
    state.counters["games"] = games;
    state.counters["pauses"] = g.cp437.pauses;
  }
}
BENCHMARK(BM_Game)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Debian's libbenchmark is built without NDEBUG and says "Library was
  // built as DEBUG": that is the library's own code, not this program's.
  benchmark::AddCustomContext("note",
                              "the DEBUG warning is about Debian's libbenchmark itself; this "
                              "benchmark's code is built as the build type says");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
