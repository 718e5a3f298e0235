// Fits per second of computeMapLlhd on generated maps: intercross and
// outbred families, shared and split parameters, and how the cost grows with
// the number of markers. The data are simulated inside the program from a
// fixed seed, so every run fits the same maps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "map/mapLlhd.h"

namespace {

using namespace qorv;

enum population_t { Intercross, Outbred };

const prob_t Theta = 0.02;        // recombination fraction between neighbours, both parents
const prob_t MissingRate = 0.05;  // share of observations set to 15
const prob_t ErrorRate = 0.01;    // share of observations replaced by a random code

// Uniform in [0, 1) from the raw output of mt19937, whose sequence the
// standard fixes (the distributions it leaves to the library).
double uniform(std::mt19937 &rng) { return rng() / 4294967296.0; }

// The observation of an individual in state s at a marker of the given
// segregation: 0 intercross (or hk x hk), 1 lm x ll, 2 nn x np, 3 ef x eg.
obs_t observe(int type, int s) {
  int m = s & 1, p = s >> 1;
  switch (type) {
    case 1: return m ? Obs1010 : Obs0101;
    case 2: return p ? Obs1100 : Obs0011;
    case 3: return 1 << s;
    default: return m + p == 0 ? Obs0001 : (m + p == 1 ? Obs0110 : Obs1000);
  }
}

// Simulates numMarks markers by numInds individuals of one population.
void generatePed(pedigree_t *ped, population_t pop, int numMarks, int numInds) {
  std::mt19937 rng(20240611u + (unsigned)pop);
  ped->numMarks = numMarks;
  ped->numInds = numInds;
  ped->obsBlock.reset(new obs_t[(size_t)numMarks * numInds]);
  ped->markers.resize(numMarks);
  for (int i = 0; i < numMarks; i++) {
    ped->markers[i].name = "m" + std::to_string(i + 1);
    ped->markers[i].obs = ped->obsBlock.get() + (size_t)i * numInds;
  }
  for (int k = 0; k < numInds; k++) {
    int s = (int)(rng() & 3);
    for (int i = 0; i < numMarks; i++) {
      if (i > 0) {
        if (uniform(rng) < Theta) s ^= 1;
        if (uniform(rng) < Theta) s ^= 2;
      }
      int type = pop == Intercross ? 0 : i % 4;
      obs_t o = observe(type, s);
      if (uniform(rng) < ErrorRate) o = observe(type, (int)(rng() & 3));
      if (uniform(rng) < MissingRate) o = Obs1111;
      ped->markers[i].obs[k] = o;
    }
  }
}

// Arguments: population, split (0 or 1), markers, individuals.
void BM_computeMapLlhd(benchmark::State &state) {
  population_t pop = (population_t)state.range(0);
  int split = (int)state.range(1);
  int numMarks = (int)state.range(2), numInds = (int)state.range(3);
  pedigree_t ped;
  generatePed(&ped, pop, numMarks, numInds);
  map_t map;
  allocMap(&map, &ped, numMarks, split);
  for (int i = 0; i < numMarks; i++) map.order[i] = &ped.markers[i];
  for (auto _ : state) {
    computeMapLlhd(&map);
    // Through a const copy: the read-write form of DoNotOptimize in some
    // versions of the library overwrites a double it is given.
    const prob_t llhd = map.logLlhd;
    benchmark::DoNotOptimize(llhd);
    benchmark::ClobberMemory();
  }
  state.counters["fits/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["logLlhd"] = map.logLlhd;
  state.SetComplexityN(numMarks);
  state.SetLabel(std::string(pop == Intercross ? "intercross" : "outbred") + (split ? " split" : " shared"));
  freeMap(&map);
}

// The reference size: 100 markers by 300 individuals.
BENCHMARK(BM_computeMapLlhd)
    ->ArgNames({"pop", "split", "marks", "inds"})
    ->Args({Intercross, 0, 100, 300})
    ->Args({Intercross, 1, 100, 300})
    ->Args({Outbred, 0, 100, 300})
    ->Args({Outbred, 1, 100, 300})
    ->Unit(benchmark::kMillisecond);

// Growth with the number of markers (intercross, shared, 300 individuals).
// A step costs time linear in the markers, but the stop rule works on the
// total log-likelihood, so longer maps also take more steps.
void BM_computeMapLlhdMarkers(benchmark::State &state) { BM_computeMapLlhd(state); }
BENCHMARK(BM_computeMapLlhdMarkers)
    ->ArgNames({"pop", "split", "marks", "inds"})
    ->ArgsProduct({{Intercross}, {0}, benchmark::CreateRange(25, 200, 2), {300}})
    ->Complexity(benchmark::oAuto)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
