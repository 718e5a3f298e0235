// The ordering search for large groups on simulated backcrosses and outbred
// families of known order: time (pair matrix included), Kendall tau against
// the true order, map length against the realised one, and the log10
// likelihood of the order found against that of the true order.
//   counters: tau; tauSep, tauCeil and tiedConc (see runGroupMap); lenRatio (found /
//   realised Kosambi length, maternal);
//   dLlhd (found minus true order's log10 likelihood, both fitted the same
//   way); pairSec (seconds of the pair matrix); startDLlhd (the start path's
//   fit against the truth); peakMiB.
// Environment, read by this benchmark only (unset: the default run):
//   QORV_BENCH_SEED=N  simulates the groups from seed N instead of 7, so that
//                      several data sets can be compared with one binary;
//   QORV_BENCH_SKIP_CONVERGED=1  skips the untimed fits to convergence of
//                      BM_GroupMap* (minutes at 2,000 markers): their
//                      counters dLlhdConv, lenRatioConv, trueLenRatio and
//                      trueSteps are then left out.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>

#include "benchData.h"
#include "largeMapData.h"
#include "map/mapConverge.h"
#include "map/mapLlhdFast.h"
#include "requests/largeMapRequest.h"
#include "search/bins.h"
#include "search/largeOrder.h"

namespace qorv::bench {
namespace {

// The simulated group of a benchmark's arguments: markers (range 0) and
// threads (range 1).
struct simulatedGroup_t {
  largeDesign_t design;
  int threads = 1;
  pedigree_t ped;
  largeTruth_t truth;
};

// The seed of the simulated groups: QORV_BENCH_SEED when it is a number, else the design's default.
uint32_t benchSeed() {
  const char *text = std::getenv("QORV_BENCH_SEED");
  if (!text || !*text) return largeDesign_t().seed;
  char *end = nullptr;
  unsigned long seed = std::strtoul(text, &end, 10);
  return *end == 0 ? static_cast<uint32_t>(seed) : largeDesign_t().seed;
}

// Whether QORV_BENCH_SKIP_CONVERGED asks to skip the fits to convergence.
bool skipConverged() {
  const char *text = std::getenv("QORV_BENCH_SKIP_CONVERGED");
  return text && std::string(text) != "" && std::string(text) != "0";
}

void simulateGroupOf(const benchmark::State &state, bool outbred, simulatedGroup_t *group) {
  group->design.seed = benchSeed();
  group->design.numMarks = static_cast<int>(state.range(0));
  group->design.outbred = outbred;
  group->threads = static_cast<int>(state.range(1));
  simulateLargeGroup(&group->ped, &group->truth, group->design);
}

void runLargeOrder(benchmark::State &state, bool outbred) {
  simulatedGroup_t group;
  simulateGroupOf(state, outbred, &group);
  auto &[design, threads, ped, truth] = group;
  std::vector<marker_t *> marks = allMarkers(&ped, design.numMarks);
  int split = outbred ? 1 : 0;

  map_t trueMap;
  allocMap(&trueMap, &ped, design.numMarks, split);
  for (int i = 0; i < design.numMarks; i++) trueMap.order[i] = marks[truth.trueOrder[i]];
  mapLlhdWork_t work;
  computeMapLlhdFast(&trueMap, &work, fitThreadsFor(threads, design.numMarks, ped.numInds));
  double realised = kosambiLength(truth.realisedMoth);

  for (auto _ : state) {
    resetPeakHeap();
    auto t0 = std::chrono::steady_clock::now();
    pairMatrix_t pm;
    computePairMatrix(&pm, marks.data(), design.numMarks, ped.numInds, threads);
    auto t1 = std::chrono::steady_clock::now();
    map_t map;
    std::vector<int> order;
    largeOrderStats_t stats;
    orderLargeGroup(&map, &order, &ped, marks.data(), design.numMarks, pm, split, 1, threads, &stats);
    reportPeakHeap(state);
    std::vector<double> found(map.recombsMoth, map.recombsMoth + design.numMarks - 1);
    state.counters["tau"] = kendallTau(order, truth.truePos);
    state.counters["tauSep"] = kendallTauSeparated(order, truth);
    state.counters["tauCeil"] = 1 - tiedPairShare(truth);
    state.counters["tiedConc"] = tiedConcordance(order, truth);
    state.counters["lenRatio"] = kosambiLength(found) / realised;
    state.counters["dLlhd"] = map.logLlhd - trueMap.logLlhd;
    state.counters["startDLlhd"] = stats.startLlhd - trueMap.logLlhd;
    state.counters["pairSec"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["sweeps"] = stats.sweeps;
    state.counters["moves"] = static_cast<double>(stats.accepted);
    freeMap(&map);
  }
  freeMap(&trueMap);
}

// The map of the markers ped.markers[order[0..]] in that order, fitted as the
// command line reports a map: the specified fit, then EM continued to its
// maximum, normalised as an evaluation is. Returns its log10 likelihood; *length receives its maternal
// Kosambi length and *steps the EM steps continued.
double convergedFit(pedigree_t *ped, const std::vector<int> &order, bool split, int threads, double *length,
                    int *steps) {
  int n = static_cast<int>(order.size());
  map_t map;
  allocMap(&map, ped, n, split);
  for (int i = 0; i < n; i++) map.order[i] = &ped->markers[order[i]];
  mapLlhdWork_t work;
  computeMapLlhdFast(&map, &work, fitThreadsFor(threads, n, ped->numInds));
  *steps = continueEm(&map);
  normalizeMapDists(&map);  // as the evaluation of an order reports it
  *length = kosambiLength(std::vector<double>(map.recombsMoth, map.recombsMoth + n - 1));
  double llhd = map.logLlhd;
  freeMap(&map);
  return llhd;
}

// The command line's path: bins of identical markers, the large search over
// the representatives, members put back beside them, the whole group fitted.
//   counters as above (dLlhd and lenRatio of the specified fit of both
//   orders), plus bins (representatives ordered); tauSep (Kendall tau over the
//   pairs a realised crossover separates: markers with no crossover between
//   them have the same inheritance in every individual, so no data can order
//   them); tauCeil (the expected tau of the true order with the markers of
//   each such stretch shuffled); tiedConc (the share of the pairs of one such
//   stretch put as in the truth: about 0.5 for an order from the data alone);
//   and, both orders fitted to their maximum,
//   dLlhdConv, lenRatioConv and trueLenRatio (the true order's length over
//   the realised one).
void runGroupMap(benchmark::State &state, bool outbred) {
  simulatedGroup_t group;
  simulateGroupOf(state, outbred, &group);
  auto &[design, threads, ped, truth] = group;
  bool split = outbred;
  std::vector<std::string> names;
  for (const marker_t &m : ped.markers) names.push_back(m.name);
  map_t trueMap;
  allocMap(&trueMap, &ped, design.numMarks, split);
  for (int i = 0; i < design.numMarks; i++) trueMap.order[i] = &ped.markers[truth.trueOrder[i]];
  mapLlhdWork_t work;
  computeMapLlhdFast(&trueMap, &work, fitThreadsFor(threads, design.numMarks, ped.numInds));
  double realised = kosambiLength(truth.realisedMoth);
  double trueLength = 0;
  int trueSteps = 0;
  bool converged = !skipConverged();
  double trueConv =
      converged ? convergedFit(&ped, truth.trueOrder, split, threads, &trueLength, &trueSteps) : 0;

  for (auto _ : state) {
    resetPeakHeap();
    groupMapOptions_t opts;
    opts.method = MethodLarge;
    opts.numThreads = threads;
    groupMapResult_t res = mapGroupRequest(&ped, names, split, opts);
    reportPeakHeap(state);
    std::vector<int> order;
    for (const std::string &name : res.map.order) order.push_back(std::stoi(name.substr(1)));
    double length = 0;
    for (prob_t d : res.map.distsMoth) length += d;  // Kosambi cM
    state.counters["tau"] = kendallTau(order, truth.truePos);
    state.counters["tauSep"] = kendallTauSeparated(order, truth);
    state.counters["tauCeil"] = 1 - tiedPairShare(truth);
    state.counters["tiedConc"] = tiedConcordance(order, truth);
    state.counters["lenRatio"] = length / realised;
    state.counters["dLlhd"] = res.map.logLlhd - trueMap.logLlhd;
    state.counters["bins"] = res.numBins;
    if (!converged) continue;
    state.PauseTiming();
    double foundLength = 0;
    int foundSteps = 0;
    double foundConv = convergedFit(&ped, order, split, threads, &foundLength, &foundSteps);
    state.ResumeTiming();
    state.counters["dLlhdConv"] = foundConv - trueConv;
    state.counters["lenRatioConv"] = foundLength / realised;
    state.counters["trueLenRatio"] = trueLength / realised;
    state.counters["trueSteps"] = trueSteps;
  }
  freeMap(&trueMap);
}

// Whether the search is stuck or the data cannot say more: the command
// line's path with the bin representatives put in their TRUE order and refined
// from there by the same refinement, the members put back, the group fitted.
// Diagnostic only: the search itself never sees the true order.
//   counters: tau, tauSep, tauCeil, lenRatio and dLlhd of the order reached,
//   as runGroupMap; refinedDLlhd (the representatives' refined fit against
//   their true order's).
void runGroupMapFromTruth(benchmark::State &state, bool outbred) {
  simulatedGroup_t group;
  simulateGroupOf(state, outbred, &group);
  auto &[design, threads, ped, truth] = group;
  int split = outbred ? 1 : 0;
  std::vector<std::string> trueNames;
  for (int t : truth.trueOrder) trueNames.push_back(ped.markers[t].name);
  mapResult_t trueMap = makeMapRequest(&ped, trueNames, split != 0, MapEvaluate, threads);
  double realised = kosambiLength(truth.realisedMoth);
  std::vector<marker_t *> marks = allMarkers(&ped, design.numMarks);

  for (auto _ : state) {
    std::vector<markerBin_t> bins = binMarkers(marks.data(), design.numMarks, ped.numInds);
    std::vector<marker_t *> reps;
    for (const markerBin_t &b : bins) reps.push_back(marks[b.representative]);
    int n = static_cast<int>(reps.size());
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return truth.truePos[bins[a].representative] < truth.truePos[bins[b].representative];
    });
    pairMatrix_t pm;
    computePairMatrix(&pm, reps.data(), n, ped.numInds, threads);
    map_t refined;
    largeOrderStats_t stats;
    refineLargeOrder(&refined, &order, &ped, reps.data(), n, pm, split, 1, threads, &stats);
    state.counters["refinedDLlhd"] = refined.logLlhd - stats.startLlhd;
    freeMap(&refined);
    std::vector<std::string> names;  // as the command line puts members back
    for (int r : order) {
      names.push_back(marks[bins[r].representative]->name);
      for (int m : bins[r].members)
        if (m != bins[r].representative) names.push_back(marks[m]->name);
    }
    mapResult_t res = makeMapRequest(&ped, names, split != 0, MapEvaluate, threads);
    std::vector<int> found;
    for (const std::string &name : res.order) found.push_back(std::stoi(name.substr(1)));
    double length = 0;
    for (prob_t d : res.distsMoth) length += d;
    state.counters["tau"] = kendallTau(found, truth.truePos);
    state.counters["tauSep"] = kendallTauSeparated(found, truth);
    state.counters["tauCeil"] = 1 - tiedPairShare(truth);
    state.counters["tiedConc"] = tiedConcordance(found, truth);
    state.counters["lenRatio"] = length / realised;
    state.counters["dLlhd"] = res.logLlhd - trueMap.logLlhd;
  }
}

void largeArgs(benchmark::internal::Benchmark *b) {
  for (int64_t marks : {50, 500, 2000})
    for (int64_t threads : threadCounts()) b->Args({marks, threads});
  b->ArgNames({"marks", "threads"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

void BM_LargeOrderBackcross(benchmark::State &state) { runLargeOrder(state, false); }
void BM_LargeOrderOutbred(benchmark::State &state) { runLargeOrder(state, true); }
BENCHMARK(BM_LargeOrderBackcross)->Apply(largeArgs);
BENCHMARK(BM_LargeOrderOutbred)->Apply(largeArgs);
void BM_GroupMapBackcross(benchmark::State &state) { runGroupMap(state, false); }
void BM_GroupMapOutbred(benchmark::State &state) { runGroupMap(state, true); }
BENCHMARK(BM_GroupMapBackcross)->Apply(largeArgs);
BENCHMARK(BM_GroupMapOutbred)->Apply(largeArgs);
void BM_GroupMapFromTruthBackcross(benchmark::State &state) { runGroupMapFromTruth(state, false); }
void BM_GroupMapFromTruthOutbred(benchmark::State &state) { runGroupMapFromTruth(state, true); }
BENCHMARK(BM_GroupMapFromTruthBackcross)->Apply(largeArgs);
BENCHMARK(BM_GroupMapFromTruthOutbred)->Apply(largeArgs);

}  // namespace
}  // namespace qorv::bench

BENCHMARK_MAIN();
