// The two-point request over every pair of markers of an F2 intercross of
// 2,000 markers by 300 individuals (and of 1,000, the size of the usual
// comparison), with the pairs of each row estimated on 1, 8 and every core.
// The data are simulated inside the program from a fixed seed.
#include <benchmark/benchmark.h>

#include "benchData.h"
#include "requests/twoPointRequest.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

// Arguments: markers, threads. Rows are delivered to a sink that only reads
// them, as the native does when it copies them into Java arrays.
void BM_twoPointMatrix(benchmark::State &state) {
  int numMarks = (int)state.range(0), threads = (int)state.range(1);
  const int numInds = 300;
  pedigree_t ped;
  simulatePed(&ped, Intercross, numMarks, numInds, 20240612u, 20);  // 20 linkage groups
  double checksum = 0;
  twoPointSink_t sink;
  sink.row = [&](int i, const prob_t *lods, const prob_t *) {
    if (i > 0) checksum += lods[i - 1];
    return true;
  };
  resetPeakHeap();
  for (auto _ : state) {
    checksum = 0;
    computeTwoPoints(&ped, 0, numMarks, sink, threads);
    benchmark::DoNotOptimize(checksum);
  }
  reportPeakHeap(state);
  double pairs = (double)numMarks * (numMarks - 1) / 2;
  state.counters["pairs/s"] = benchmark::Counter(pairs * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = checksum;
}
BENCHMARK(BM_twoPointMatrix)
    ->ArgNames({"marks", "threads"})
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int marks : {1000, 2000})
        for (int64_t t : threadCounts()) b->Args({marks, t});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
