// The library's thread pool against a plain loop, on the shape of the
// two-point matrix: row i holds i small items (about a microsecond each, like
// one pair of markers over 300 individuals). Run with --load to see what each
// does on a busy machine: the pool's idle threads sleep and its caller always
// works, so its time should stay near the plain loop's. (The OpenMP teams the
// pool replaced, one parallel region per row, fell far behind when loaded.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "benchData.h"
#include "util/threadPool.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

const int NumRows = 600;  // 179,700 items
const int WorkPerItem = 300;

// A deterministic small workload standing for one pair of markers.
double pairWork(int i, int j) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u;
  double sum = 0;
  for (int k = 0; k < WorkPerItem; k++) {
    x = x * 1664525u + 1013904223u;
    sum += static_cast<double>(x >> 16) * (1.0 / 65536.0);
  }
  return sum;
}

// The rows' entries summed in row order, as the sink of a request sees them.
double rowSum(const std::vector<double> &row, int i) {
  double s = 0;
  for (int j = 0; j < i; j++) s += row[j];
  return s;
}

void report(benchmark::State &state, double checksum) {
  state.counters["checksum"] = checksum;
  double items = (double)NumRows * (NumRows - 1) / 2;
  state.counters["items/s"] = benchmark::Counter(items * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_plainLoop(benchmark::State &state) {
  std::vector<double> row(NumRows);
  double checksum = 0;
  for (auto _ : state) {
    checksum = 0;
    for (int i = 0; i < NumRows; i++) {
      for (int j = 0; j < i; j++) row[j] = pairWork(i, j);
      checksum += rowSum(row, i);
    }
    benchmark::DoNotOptimize(checksum);
  }
  report(state, checksum);
}
BENCHMARK(BM_plainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// One parallelFor over every row, each row summed into its own entry and the
// entries added in row order afterwards: a single join for the whole work.
void BM_parallelFor(benchmark::State &state) {
  int threads = (int)state.range(0);
  std::vector<double> sums(NumRows);
  double checksum = 0;
  for (auto _ : state) {
    parallelFor(NumRows, threads, [&](int64_t i) {
      double s = 0;
      for (int j = 0; j < i; j++) s += pairWork((int)i, j);
      sums[i] = s;
    });
    checksum = 0;
    for (int i = 0; i < NumRows; i++) checksum += sums[i];
    benchmark::DoNotOptimize(checksum);
  }
  report(state, checksum);
}
BENCHMARK(BM_parallelFor)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One parallelFor per row, blocks of 16 items: the current row loops moved
// onto the pool as they are. No spinning, but still a join per row, which
// on a busy machine waits for whichever thread lost its core: the reason the
// row loops are to become pipelines.
void BM_poolRows(benchmark::State &state) {
  int threads = (int)state.range(0);
  std::vector<double> row(NumRows);
  double checksum = 0;
  for (auto _ : state) {
    checksum = 0;
    for (int i = 0; i < NumRows; i++) {
      parallelFor((i + 15) / 16, threads, [&](int64_t b) {
        for (int j = (int)b * 16; j < i && j < (int)b * 16 + 16; j++) row[j] = pairWork(i, j);
      });
      checksum += rowSum(row, i);
    }
    benchmark::DoNotOptimize(checksum);
  }
  report(state, checksum);
}
BENCHMARK(BM_poolRows)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Rows as the items of an ordered pipeline, delivered in order: no join per row.
void BM_poolPipeline(benchmark::State &state) {
  int threads = (int)state.range(0);
  std::vector<std::vector<double>> slots(pipelineSlots(threads), std::vector<double>(NumRows));
  double checksum = 0;
  for (auto _ : state) {
    checksum = 0;
    orderedPipeline(
        NumRows, threads,
        [&](int64_t i, int slot) {
          for (int j = 0; j < i; j++) slots[slot][j] = pairWork((int)i, j);
        },
        [&](int64_t i, int slot) {
          checksum += rowSum(slots[slot], (int)i);
          return true;
        });
    benchmark::DoNotOptimize(checksum);
  }
  report(state, checksum);
}
BENCHMARK(BM_poolPipeline)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
