// phasingVary of an outbred full-sib family of 300 markers by 200
// individuals in 10 linkage groups, every other run of four markers coded in
// the opposite phase, with the two-point estimates of the relation graphs
// and of the final linking on 1, 8 and every core. The exact searches over
// the graphs run on one thread. The data are simulated inside the program
// from a fixed seed; each iteration phases a fresh copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "benchData.h"
#include "phasing/Phasing.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

// Arguments: threads.
void BM_phasingVary(benchmark::State &state) {
  const int numMarks = 300, numInds = 200;
  int threads = (int)state.range(0);
  pedigree_t ped;
  simulatePed(&ped, Outbred, numMarks, numInds, 20240615u, 10, true);
  std::vector<obs_t> original(ped.obsBlock.get(), ped.obsBlock.get() + (size_t)numMarks * numInds);
  std::vector<swap_t> swaps(numMarks);
  resetPeakHeap();
  double thresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(ped.obsBlock.get(), original.data(), original.size() * sizeof(obs_t));
    state.ResumeTiming();
    thresh = phasingVary(&ped, swaps.data(), threads);
  }
  reportPeakHeap(state);
  int swapped = 0;
  for (swap_t s : swaps) swapped += (s & (SwapMoth | SwapFath)) != 0;
  state.counters["thresh"] = thresh;
  state.counters["swapped"] = swapped;
}
BENCHMARK(BM_phasingVary)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

QORV_BENCH_MAIN()
