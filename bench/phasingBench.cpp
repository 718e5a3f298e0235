// phasingVary of outbred full-sib families.
//
// BM_phasingVary: 300 markers by 200 individuals in 10 linkage groups, every
// other run of four markers coded in the opposite phase, on 1, 8 and every
// core.
//
// BM_phasingLarge: families of 500 x 200, 2,000 x 300 and 5,000 x 300 in 10
// linkage groups of 150 cM each (largeMapData.h: half the markers fully
// informative, 3% missing, 0.5% wrong observations), every marker's
// maternal and paternal phase coded at random and the markers stored in a
// random order, on 1 thread and every core.
//   counters: cpuSec (CPU seconds of the whole process, every thread),
//   thresh (the threshold the phases were settled at), trials
//   (exact searches run), swapped (markers with a phase swapped), codes (a
//   checksum of the phase codes), peakMiB. thresh, trials, swapped and codes
//   are results: the same at every thread count and on every run.
//
// The data are simulated inside the program from a fixed seed; each
// iteration phases a fresh copy.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "benchData.h"
#include "data/ped.h"
#include "largeMapData.h"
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

// numGroups groups of numMarks / numGroups markers, 150 cM each, stored in a
// random order, each marker's phases coded at random.
void simulateLargeFamily(pedigree_t *ped, int numMarks, int numInds, int numGroups, uint32_t seed) {
  int perGroup = numMarks / numGroups;
  std::vector<std::vector<obs_t>> rows;
  for (int g = 0; g < numGroups; g++) {
    largeDesign_t d;
    d.numMarks = g + 1 < numGroups ? perGroup : numMarks - perGroup * (numGroups - 1);
    d.numInds = numInds;
    d.outbred = true;
    d.seed = seed + static_cast<uint32_t>(g);
    pedigree_t group;
    largeTruth_t truth;
    simulateLargeGroup(&group, &truth, d);
    for (int i = 0; i < group.numMarks; i++)
      rows.emplace_back(group.markers[i].obs, group.markers[i].obs + numInds);
  }
  std::mt19937 rng(seed);
  std::shuffle(rows.begin(), rows.end(), rng);
  *ped = pedigree_t();
  ped->numMarks = numMarks;
  ped->numInds = numInds;
  ped->obsBlock.reset(new obs_t[static_cast<size_t>(numMarks) * numInds]);
  ped->markers.resize(numMarks);
  for (int i = 0; i < numMarks; i++) {
    marker_t &m = ped->markers[i];
    m.name = "p" + std::to_string(i);
    m.obs = ped->obsBlock.get() + static_cast<size_t>(i) * numInds;
    std::copy(rows[i].begin(), rows[i].end(), m.obs);
    if (rng() & 1) swapMaternalPhase(&m, numInds);
    if (rng() & 1) swapPaternalPhase(&m, numInds);
  }
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Arguments: markers, individuals, threads.
void BM_phasingLarge(benchmark::State &state) {
  int numMarks = static_cast<int>(state.range(0));
  int numInds = static_cast<int>(state.range(1));
  int threads = static_cast<int>(state.range(2));
  pedigree_t ped;
  simulateLargeFamily(&ped, numMarks, numInds, 10, 4242u);
  std::vector<obs_t> original(ped.obsBlock.get(),
                              ped.obsBlock.get() + static_cast<size_t>(numMarks) * numInds);
  std::vector<swap_t> swaps(numMarks);
  std::vector<phasingTry_t> tries;
  resetPeakHeap();
  double thresh = 0, cpuSec = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(ped.obsBlock.get(), original.data(), original.size() * sizeof(obs_t));
    tries.clear();
    state.ResumeTiming();
    double cpu0 = processCpuSeconds();
    thresh = phasingVaryWith(&ped, swaps.data(), MaxNumFrontier, &tries, threads);
    cpuSec = processCpuSeconds() - cpu0;
  }
  reportPeakHeap(state);
  int swapped = 0;
  uint32_t codes = 0;
  for (swap_t s : swaps) {
    swapped += (s & (SwapMoth | SwapFath)) != 0;
    codes = codes * 31u + s;
  }
  state.counters["cpuSec"] = cpuSec;
  state.counters["thresh"] = thresh;
  state.counters["trials"] = static_cast<double>(tries.size());
  state.counters["swapped"] = swapped;
  state.counters["codes"] = codes % 1000000u;
}
BENCHMARK(BM_phasingLarge)
    ->ArgNames({"marks", "inds", "threads"})
    ->Apply([](benchmark::internal::Benchmark *b) {
      int cores = resolveThreads(0);
      for (auto [marks, inds] : {std::pair<int, int>{500, 200}, {2000, 300}, {5000, 300}}) {
        b->Args({marks, inds, 1});
        if (cores > 1) b->Args({marks, inds, cores});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

QORV_BENCH_MAIN()
