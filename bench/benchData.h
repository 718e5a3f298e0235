// What the benchmark programs share: data sets simulated from a fixed seed,
// the thread counts to compare, the peak heap of each benchmark and the
// loaded mode (benchLoad.h).
//
// Include this header in exactly one source file per program: it replaces the
// global operator new and delete of the program to count the bytes in use.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "benchLoad.h"
#include "data/genmap.h"
#include "util/parallel.h"

namespace qorv::bench {

// ---- peak heap -------------------------------------------------------------

inline std::atomic<int64_t> &heapInUse() {
  static std::atomic<int64_t> bytes{0};
  return bytes;
}
inline std::atomic<int64_t> &heapPeak() {
  static std::atomic<int64_t> bytes{0};
  return bytes;
}

inline void countAlloc(void *p) {
  if (!p) return;
  int64_t now = heapInUse().fetch_add((int64_t)malloc_usable_size(p)) + (int64_t)malloc_usable_size(p);
  int64_t peak = heapPeak().load();
  while (now > peak && !heapPeak().compare_exchange_weak(peak, now)) {
  }
}
inline void countFree(void *p) {
  if (p) heapInUse().fetch_sub((int64_t)malloc_usable_size(p));
}

// Starts a new peak at the heap in use now (the data set of the benchmark
// included); peakHeapMiB reports it.
inline void resetPeakHeap() { heapPeak().store(heapInUse().load()); }
inline double peakHeapMiB() { return heapPeak().load() / 1048576.0; }

// Reports the peak heap since resetPeakHeap as the counter "peakMiB".
inline void reportPeakHeap(benchmark::State &state) { state.counters["peakMiB"] = peakHeapMiB(); }

// ---- thread counts -------------------------------------------------------------

// 1, 8 and every core of the machine, each at most the number of cores.
inline std::vector<int64_t> threadCounts() {
  int cores = resolveThreads(0);
  std::vector<int64_t> counts = {1};
  if (cores >= 8) counts.push_back(8);
  if (cores > 1 && cores != 8) counts.push_back(cores);
  return counts;
}

// ---- simulated data sets ---------------------------------------------------------

enum population_t { Intercross, Outbred };

const prob_t Theta = 0.02;        // recombination fraction between neighbours, both parents
const prob_t MissingRate = 0.05;  // share of observations set to 15
const prob_t ErrorRate = 0.01;    // share of observations replaced by a random code of the marker's type

// Uniform in [0, 1) from the raw output of mt19937, whose sequence the
// standard fixes (the distributions it leaves to the library).
inline double uniform(std::mt19937 &rng) { return rng() / 4294967296.0; }

// The observation of an individual in state s at a marker of the given
// segregation: 0 intercross (or hk x hk), 1 lm x ll, 2 nn x np, 3 ef x eg.
inline obs_t observe(int type, int s) {
  int m = s & 1, p = s >> 1;
  switch (type) {
    case 1:
      return m ? Obs1010 : Obs0101;
    case 2:
      return p ? Obs1100 : Obs0011;
    case 3:
      return 1 << s;
    default:
      return m + p == 0 ? Obs0001 : (m + p == 1 ? Obs0110 : Obs1000);
  }
}

// Simulates numMarks markers by numInds individuals of one population, in
// chromosome order, neighbours Theta apart. numGroups > 1 splits the markers
// into that many unlinked groups (markers i and i + 1 of different groups
// segregate independently). An outbred family cycles through the four
// segregation types; with `phaseMix` every other marker of it is coded in
// the opposite phase (both parents), as phasing finds real data.
inline void simulatePed(pedigree_t *ped, population_t pop, int numMarks, int numInds, uint32_t seed,
                        int numGroups = 1, bool phaseMix = false) {
  std::mt19937 rng(seed);
  ped->numMarks = numMarks;
  ped->numInds = numInds;
  ped->obsBlock.reset(new obs_t[(size_t)numMarks * numInds]);
  ped->markers.resize(numMarks);
  for (int i = 0; i < numMarks; i++) {
    ped->markers[i].name = "m" + std::to_string(i + 1);
    ped->markers[i].obs = ped->obsBlock.get() + (size_t)i * numInds;
  }
  int perGroup = (numMarks + numGroups - 1) / std::max(numGroups, 1);
  for (int k = 0; k < numInds; k++) {
    int s = (int)(rng() & 3);
    for (int i = 0; i < numMarks; i++) {
      if (i > 0 && i % perGroup == 0) {
        s = (int)(rng() & 3);
      } else if (i > 0) {
        if (uniform(rng) < Theta) s ^= 1;
        if (uniform(rng) < Theta) s ^= 2;
      }
      int type = pop == Intercross ? 0 : i % 4;
      int coded = phaseMix && pop == Outbred && (i / 4) % 2 ? s ^ 3 : s;
      obs_t o = observe(type, coded);
      if (uniform(rng) < ErrorRate) o = observe(type, (int)(rng() & 3));
      if (uniform(rng) < MissingRate) o = Obs1111;
      ped->markers[i].obs[k] = o;
    }
  }
}

// The markers of a data set, in data set order.
inline std::vector<marker_t *> allMarkers(pedigree_t *ped, int count) {
  std::vector<marker_t *> marks(count);
  for (int i = 0; i < count; i++) marks[i] = &ped->markers[i];
  return marks;
}

}  // namespace qorv::bench

// Counting replacements of the global allocation functions (one definition
// per program: see the top of this header). They pair malloc with free
// themselves, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  qorv::bench::countAlloc(p);
  return p;
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, std::align_val_t al) {
  std::size_t a = std::max((std::size_t)al, sizeof(void *));
  void *p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  qorv::bench::countAlloc(p);
  return p;
}
void *operator new[](std::size_t n, std::align_val_t al) { return operator new(n, al); }
void operator delete(void *p) noexcept {
  qorv::bench::countFree(p);
  std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
void operator delete(void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
