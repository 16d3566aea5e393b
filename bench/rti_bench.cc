// The timer pass over many channels, as built: the stamped log line (in
// the test host's temporary data folder, set aside at the default 1 MiB
// limit) and every channel's share.  Time per pass and bytes sent per
// pass, for 1,000 and 10,000 channels all playing and for 10,000 channels
// none of which is in the module.  Goals on one core: 10,000 playing in
// under 5 ms, 10,000 elsewhere in under 0.5 ms.
//
// Playing channels hold a live piece at levels 0..9 in turn, at heights
// spread over the board, so the passes mix plain ticks with falls; a
// piece that lands is put back at the top between passes (outside the
// timing) so that every pass sees all channels in play.  Nobody drains:
// the bytes each pass queues are counted from the channels' outstanding
// output.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "platform/testhost/testhost.h"
#include "module/realtime/pilrtm.h"
#include "module/support/pilsup.h"

namespace {

using pilo::test::TestHost;
using pilo::test::TestHostOptions;

int bench_input(void) { return 1; }

modrec bench_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Pilo", sizeof m.descrp);
  m.input = bench_input;
  return m;
}();
modrec other_record = [] {
  modrec m{};
  stzcpy(m.descrp, "Other", sizeof m.descrp);
  m.input = bench_input;
  return m;
}();

void bench_init(void) {
  pilmno = register_module(&bench_record);
  dclvda(sizeof(struct pilrec));
  rtkick(1, pilkck);
}
void other_init(void) { register_module(&other_record); }

const uint16_t kShapes[] = {0x0660, 0x0720, 0x4444, 0x0F00, 0x0360, 0x0740, 0x2720, 0x0570};

// A live piece at the top of an empty board, or lower down.
void put_live(int chan, int row) {
  pilrec *rec = piltab[chan];
  pilech = chan;
  pileng = rec;
  for (auto &r : rec->board)
    for (auto &c : r) c = 0;
  rec->cur.mask = kShapes[chan % std::size(kShapes)];
  rec->cur.color = 1 + chan % 15;
  rec->col = 3;
  rec->row = row;
  rec->ticks = chan % RT_PERIOD(rec->level);
  rec->gflags = GF_LIVE;
  pilput(0);
}

// A host of n channels; playing says whether they are all in a game of
// this module, or all in another module.
std::unique_ptr<TestHost> make_host(int n, bool playing) {
  piltab = nullptr;
  pilthh = nullptr;
  auto host = std::make_unique<TestHost>(TestHostOptions{.channels = n, .rows = 2, .cols = 2});
  int modno = host->load(bench_init, "TRENKO.DLL");
  host->load(other_init, "OTHER.DLL");
  int other = nmods - 1;
  host->kick();
  host->add_account({.userid = "PLAYER"});
  for (int chan = 0; chan < n; ++chan) {
    host->connect(chan, "PLAYER");
    host->enter(chan, playing ? modno : other);
    if (!playing) continue;
    __atomic_store_n(&host->chan(chan)->substt, SUB_PLAYING, __ATOMIC_RELAXED);
    pilrec *rec = piltab[chan];
    rec->level = chan % (LEVEL_MAX + 1);
    rec->opts = OPT_COLOR;
    rec->lstcol = rec->lstrow = rec->lstfg = rec->lstbg = -1;
    put_live(chan, chan % 18);
  }
  return host;
}

long long outstanding(TestHost &host, int n) {
  long long sum = 0;
  for (int chan = 0; chan < n; ++chan) sum += host.pending(chan);
  return sum;
}

void pass(benchmark::State &state, bool playing) {
  const int n = static_cast<int>(state.range(0));
  auto host = make_host(n, playing);
  long long bytes = 0;
  long long passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long long before = outstanding(*host, n);
    state.ResumeTiming();
    pilrti();
    state.PauseTiming();
    bytes += outstanding(*host, n) - before;
    ++passes;
    if (playing)
      for (int chan = 0; chan < n; ++chan)
        if (piltab[chan]->gflags & GF_HOLD) put_live(chan, 0);
    if (passes % 64 == 0) host->take_output(0);  // the queues emptied, all channels at once
    state.ResumeTiming();
  }
  state.counters["bytes_per_pass"] = passes ? static_cast<double>(bytes) / passes : 0;
  pilstp();
}

void BM_PassPlaying(benchmark::State &state) { pass(state, true); }
void BM_PassElsewhere(benchmark::State &state) { pass(state, false); }

// The log line alone: one open, append and close of PILO.LOG.
void BM_LogLine(benchmark::State &state) {
  TestHost host;
  for (auto _ : state) pillog(RT_LOGTXT, RT_LOGNAM, "", 1, RT_LOGMAX);
}

}  // namespace

BENCHMARK(BM_PassPlaying)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassElsewhere)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
