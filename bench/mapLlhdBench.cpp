// Fits per second of the likelihood engines on generated maps: the plain
// engine (computeMapLlhd) and the fast one (computeMapLlhdFast), intercross
// and outbred families, shared and split parameters; how the cost grows with
// the number of markers; and one large map whose individuals the fast engine
// splits across threads. The data are simulated inside the program from a
// fixed seed, so every run fits the same maps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "benchData.h"
#include "map/mapLlhd.h"
#include "map/mapLlhdFast.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

// The seed of the data set of a population (the same maps as ever).
uint32_t seedOf(population_t pop) { return 20240611u + (unsigned)pop; }

std::string labelOf(population_t pop, int split) {
  return std::string(pop == Intercross ? "intercross" : "outbred") + (split ? " split" : " shared");
}

// EM steps of a fit, counted by running the plain engine's loop step by step
// (the fast engine makes the same steps, since it gives the same numbers).
int countSteps(map_t *map) {
  const prob_t MinGain = 0.001;
  int n = map->numMarks;
  for (int i = 0; i + 1 < n; i++) map->recombsMoth[i] = map->recombsFath[i] = 0.1;
  for (int i = 0; i < n; i++) map->errorsMoth[i] = map->errorsFath[i] = i > 0 && i < n - 1 ? 0.1 : 0;
  emStep(map);
  int steps = 1;
  prob_t before;
  do {
    before = map->logLlhd;
    emStep(map);
    steps++;
  } while (map->logLlhd - before > MinGain);
  return steps;
}

// Arguments: population, split (0 or 1), markers, individuals; the fast
// engine also the number of threads.
void runFits(benchmark::State &state, bool fast) {
  population_t pop = (population_t)state.range(0);
  int split = (int)state.range(1);
  int numMarks = (int)state.range(2), numInds = (int)state.range(3);
  int threads = fast ? (int)state.range(4) : 1;
  pedigree_t ped;
  simulatePed(&ped, pop, numMarks, numInds, seedOf(pop));
  map_t map;
  allocMap(&map, &ped, numMarks, split);
  for (int i = 0; i < numMarks; i++) map.order[i] = &ped.markers[i];
  mapLlhdWork_t work;  // once per request, as the map requests do
  resetPeakHeap();
  for (auto _ : state) {
    if (fast)
      computeMapLlhdFast(&map, &work, threads);
    else
      computeMapLlhd(&map);
    // Through a const copy: the read-write form of DoNotOptimize in some
    // versions of the library overwrites a double it is given.
    const prob_t llhd = map.logLlhd;
    benchmark::DoNotOptimize(llhd);
    benchmark::ClobberMemory();
  }
  reportPeakHeap(state);
  state.counters["fits/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["logLlhd"] = map.logLlhd;
  state.SetComplexityN(numMarks);
  state.SetLabel(labelOf(pop, split));
  freeMap(&map);
}

void BM_computeMapLlhd(benchmark::State &state) { runFits(state, false); }
void BM_computeMapLlhdFast(benchmark::State &state) { runFits(state, true); }

// The reference size: 100 markers by 300 individuals.
BENCHMARK(BM_computeMapLlhd)
    ->ArgNames({"pop", "split", "marks", "inds"})
    ->Args({Intercross, 0, 100, 300})
    ->Args({Intercross, 1, 100, 300})
    ->Args({Outbred, 0, 100, 300})
    ->Args({Outbred, 1, 100, 300})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_computeMapLlhdFast)
    ->ArgNames({"pop", "split", "marks", "inds", "threads"})
    ->Args({Intercross, 0, 100, 300, 1})
    ->Args({Intercross, 1, 100, 300, 1})
    ->Args({Outbred, 0, 100, 300, 1})
    ->Args({Outbred, 1, 100, 300, 1})
    ->Unit(benchmark::kMillisecond);

// Growth with the number of markers (intercross, shared, 300 individuals).
// A step costs time linear in the markers, but the stop rule works on the
// total log-likelihood, so longer maps also take more steps.
void BM_computeMapLlhdMarkers(benchmark::State &state) { runFits(state, false); }
BENCHMARK(BM_computeMapLlhdMarkers)
    ->ArgNames({"pop", "split", "marks", "inds"})
    ->ArgsProduct({{Intercross}, {0}, benchmark::CreateRange(25, 200, 2), {300}})
    ->Complexity(benchmark::oAuto)
    ->Unit(benchmark::kMillisecond);
void BM_computeMapLlhdFastMarkers(benchmark::State &state) { runFits(state, true); }
BENCHMARK(BM_computeMapLlhdFastMarkers)
    ->ArgNames({"pop", "split", "marks", "inds", "threads"})
    ->ArgsProduct({{Intercross}, {0}, benchmark::CreateRange(25, 200, 2), {300}, {1}})
    ->Complexity(benchmark::oAuto)
    ->Unit(benchmark::kMillisecond);

// One large map of numMarks markers by 300 individuals (intercross, shared),
// fitted to convergence by the fast engine on 1, 8 and every core (the
// default thread count), or `asRequest` on the threads a map request would
// split that fit across (fitThreadsFor); ms/step is the time of one EM step
// (forward and backward pass and every update).
void fitLargeMap(benchmark::State &state, int numMarks, bool asRequest) {
  const int numInds = 300;
  int threads = (int)state.range(0);
  if (asRequest) threads = fitThreadsFor(threads, numMarks, numInds);
  state.counters["fitThreads"] = threads;
  pedigree_t ped;
  simulatePed(&ped, Intercross, numMarks, numInds, seedOf(Intercross));
  map_t map;
  allocMap(&map, &ped, numMarks, 0);
  for (int i = 0; i < numMarks; i++) map.order[i] = &ped.markers[i];
  static std::map<int, int> stepsOf;  // counted once per size, with the plain engine, outside the timings
  int &steps = stepsOf[numMarks];
  if (!steps) steps = countSteps(&map);
  mapLlhdWork_t work;
  resetPeakHeap();
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    computeMapLlhdFast(&map, &work, threads);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const prob_t llhd = map.logLlhd;
    benchmark::DoNotOptimize(llhd);
  }
  reportPeakHeap(state);
  state.counters["steps"] = steps;
  state.counters["ms/step"] = 1000 * seconds / ((double)state.iterations() * steps);
  state.counters["logLlhd"] = map.logLlhd;
  state.SetLabel("intercross shared");
  freeMap(&map);
}
void BM_largeMapFast(benchmark::State &state) { fitLargeMap(state, 1000, false); }
void BM_mapFit300(benchmark::State &state) { fitLargeMap(state, 300, true); }
// The same fit split across exactly the given threads, to show what a split
// costs and gains at this size whatever fitThreadsFor decides.
void BM_mapFit300Split(benchmark::State &state) { fitLargeMap(state, 300, false); }
BENCHMARK(BM_mapFit300)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_mapFit300Split)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
      b->Arg(2);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Where a split starts to pay: maps of 50 to 300 markers by 300
// individuals on 1 thread and split across the given threads (fitThreads
// shows how many fitThreadsFor would give the map).
void BM_mapFitSizes(benchmark::State &state) {
  state.counters["fitThreadsFor"] = fitThreadsFor(0, (int)state.range(1), 300);
  fitLargeMap(state, (int)state.range(1), false);
}
BENCHMARK(BM_mapFitSizes)
    ->ArgNames({"threads", "marks"})
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t marks : {50, 100, 200})
        for (int64_t t : threadCounts()) b->Args({t, marks});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_largeMapFast)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int64_t t : threadCounts()) b->Arg(t);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
