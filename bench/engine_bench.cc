// engine_bench.cc -- time and bytes sent per piece action: a move down, a
// move left, a turn and a drop from the top, on a test-host channel.
//
// Counters: bytes = bytes sent per action, cells = cell texts per action
// (two characters each), both averaged over every action timed.  The
// cells must be the minimum: four for the square moving down, two for
// the flat straight moving left; a run that sends more fails.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/pilrec.h"
#include "platform/testhost/testhost.h"
#include "screen/pilscr.h"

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

// Cell texts in a stretch of output: everything but escapes, two bytes each.
long cells_in(const std::string &bytes) {
  long chars = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    ++chars;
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

// The T turning anticlockwise in the open: its four cells blank, its four
// new cells drawn.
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
  t.report(state, 8);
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

}  // namespace

BENCHMARK_MAIN();
