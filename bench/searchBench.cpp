// The map search with the request's fit (the fast engine): buildMap of 50
// markers on 1, 8 and every core (the candidates of each step fitted side by
// side, one per thread) and improveMap of 30 markers from a fixed seed, each
// of an F2 intercross of 300 individuals. The data are simulated inside the
// program from a fixed seed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "benchData.h"
#include "map/mapLlhdFast.h"
#include "search/SFMT.h"
#include "search/build.h"
#include "search/improve.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

const int NumInds = 300;

// The markers in a scrambled order, as a user's list comes.
std::vector<marker_t *> scrambled(pedigree_t *ped, int numMarks) {
  std::vector<marker_t *> marks;
  for (int i = 0; i < numMarks; i++) marks.push_back(&ped->markers[(i * 17) % numMarks]);
  return marks;
}

std::string orderOf(const map_t &map) {
  std::string s;
  for (int i = 0; i < map.numMarks; i++) s += map.order[i]->name + " ";
  return s;
}

// Arguments: threads.
void BM_buildMap(benchmark::State &state) {
  const int numMarks = 50;
  int threads = (int)state.range(0);
  pedigree_t ped;
  simulatePed(&ped, Intercross, numMarks, NumInds, 20240613u);
  std::vector<marker_t *> marks = scrambled(&ped, numMarks);
  std::vector<mapLlhdWork_t> works(threads);
  for (mapLlhdWork_t &w : works) reserveMapLlhdWork(&w, numMarks, NumInds);
  threadFit_t fit = [&works](map_t *m, int t) { computeMapLlhdFast(m, &works[t], 1); };
  resetPeakHeap();
  prob_t llhd = 0;
  for (auto _ : state) {
    map_t map;
    buildMapParallel(&map, &ped, numMarks, marks.data(), 0, threads, fit);
    llhd = map.logLlhd;
    state.SetLabel(orderOf(map).substr(0, 40) + "...");
    freeMap(&map);
  }
  reportPeakHeap(state);
  state.counters["logLlhd"] = llhd;
}
BENCHMARK(BM_buildMap)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The improvement from one seed, its proposals drawn ahead and fitted side
// by side (one workspace per thread), the serial run's result at every
// thread count; `fits/s` counts the fits the serial run makes, so the
// proposals dropped behind accepted ones count as lost time, and `made`
// is the fits made per fit of the serial run.
void BM_improveMap(benchmark::State &state) {
  const int numMarks = 30;
  int threads = (int)state.range(0);
  pedigree_t ped;
  simulatePed(&ped, Intercross, numMarks, NumInds, 20240614u);
  std::vector<marker_t *> marks = scrambled(&ped, numMarks);
  std::vector<mapLlhdWork_t> works(threads);
  for (mapLlhdWork_t &w : works) reserveMapLlhdWork(&w, numMarks, NumInds);
  std::atomic<long> made{0};
  threadFit_t fit = [&](map_t *m, int worker) {
    computeMapLlhdFast(m, &works[worker], 1);
    made++;
  };
  resetPeakHeap();
  prob_t llhd = 0;
  for (auto _ : state) {
    map_t map;
    allocMap(&map, &ped, numMarks, 0);
    for (int i = 0; i < numMarks; i++) map.order[i] = marks[i];
    fit(&map, 0);
    sfmt_t rng;
    init_gen_rand(&rng, 1234);
    improveMapParallel(&map, &rng, threads, fit);
    llhd = map.logLlhd;
    freeMap(&map);
  }
  reportPeakHeap(state);
  state.counters["logLlhd"] = llhd;
  double serialFits = (1.0 + 400 * numMarks) * state.iterations();
  state.counters["fits/s"] = benchmark::Counter(serialFits, benchmark::Counter::kIsRate);
  state.counters["made"] = (double)made / serialFits;
}
// 1, 4, 8 and every core: the speed-up is judged at 8 threads. The CPU
// time is the process's, every thread's together: on a busy machine, where
// the wall time depends on what the others do, it still shows the work the
// threads made beyond the serial run's.
BENCHMARK(BM_improveMap)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      std::vector<int64_t> counts = threadCounts();
      for (int64_t t : {int64_t(4), int64_t(8)})
        if (t < resolveThreads(0) && std::find(counts.begin(), counts.end(), t) == counts.end())
          counts.push_back(t);
      std::sort(counts.begin(), counts.end());
      for (int64_t t : counts) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
