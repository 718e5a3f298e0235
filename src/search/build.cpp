#include "search/build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "map/mapLlhd.h"
#include "util/threadPool.h"

namespace qorv {

namespace {

// Information of each observation value, indexed by the value.
struct informTable_t {
  double info[16];
  informTable_t() {
    for (int v = 0; v < 16; v++) {
      int s = ((v >> 0) & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1);
      info[v] = s == 0 ? std::numeric_limits<double>::infinity() : -std::log(s / 4.0);
    }
  }
};

bool usablePermutation(const int *p, int n) { return p[0] < p[1] && p[n - 1] < p[n - 2] && p[0] < p[n - 1]; }

// Candidates fitted together per thread of a batch: enough for the threads'
// unequal fits to even out before they meet again.
const int BatchPerThread = 8;

// Collects the candidate orders of a search in their sequence and offers them
// to the pool fitted, in that same sequence. On one thread each candidate is
// fitted in the scratch map and offered at once. On several, the orders are
// copied into a batch of maps, which are fitted side by side when the batch
// is full (or flushed) and then offered one after another: the pool sees the
// same maps in the same sequence as on one thread.
struct candidates_t {
  mapPool_t *pool = nullptr;
  const threadFit_t *fit = nullptr;
  int numThreads = 1;
  std::vector<map_t> batch;  // allocated for maxMarks markers, each on first use
  int allocated = 0;
  int count = 0;
  pedigree_t *ped = nullptr;
  int maxMarks = 0;
  int split = 0;
};

void initCandidates(candidates_t *c, mapPool_t *pool, pedigree_t *ped, int maxMarks, int split,
                    int numThreads, const threadFit_t &fit) {
  c->pool = pool;
  c->fit = &fit;
  c->numThreads = std::max(1, numThreads);
  c->ped = ped;
  c->maxMarks = maxMarks;
  c->split = split;
  if (c->numThreads > 1) c->batch.resize((size_t)c->numThreads * BatchPerThread);
}

void flushCandidates(candidates_t *c) {
  int count = c->count;
  parallelForWorkers(count, c->numThreads, [c](int64_t t, int worker) { (*c->fit)(&c->batch[t], worker); });
  for (int t = 0; t < count; t++) addToMapPool(c->pool, &c->batch[t]);
  c->count = 0;
}

// Offers the order of `scratch` (its numMarks first entries) as the next candidate.
void offerCandidate(candidates_t *c, map_t *scratch) {
  if (c->numThreads == 1) {
    (*c->fit)(scratch, 0);
    addToMapPool(c->pool, scratch);
    return;
  }
  if (c->count == c->allocated) allocMap(&c->batch[c->allocated++], c->ped, c->maxMarks, c->split);
  map_t *m = &c->batch[c->count++];
  m->numMarks = scratch->numMarks;
  for (int k = 0; k < scratch->numMarks; k++) m->order[k] = scratch->order[k];
  if (c->count == (int)c->batch.size()) flushCandidates(c);
}

void freeCandidates(candidates_t *c) {
  for (int t = 0; t < c->allocated; t++) freeMap(&c->batch[t]);
  c->allocated = 0;
}

threadFit_t onOneThread(const mapFit_t &fit) {
  return [&fit](map_t *map, int) { fit(map); };
}

// The i + 1 trial orders for a parent of i markers already in scratch (whose
// numMarks is i + 1) and the new marker N, produced by editing the order in
// place: append N; rotate the last three left; walk N left to position 1;
// finally rotate the first three left.
void tryInsertions(map_t *scratch, int i, marker_t *newMark, candidates_t *cands) {
  marker_t **o = scratch->order;
  o[i] = newMark;
  offerCandidate(cands, scratch);
  std::rotate(o + i - 2, o + i - 1, o + i + 1);
  offerCandidate(cands, scratch);
  for (int pos = i - 1; pos > 1; pos--) {
    std::swap(o[pos - 1], o[pos]);
    offerCandidate(cands, scratch);
  }
  std::rotate(o, o + 1, o + 3);
  offerCandidate(cands, scratch);
}

// The exhaustive candidates of marks[0..numMarks-1], in their sequence.
void offerPerfect(pedigree_t *ped, int numMarks, marker_t **marks, int split, candidates_t *cands) {
  map_t scratch;
  allocMap(&scratch, ped, numMarks, split);
  if (numMarks <= FixedOrderMarks) {
    for (int k = 0; k < numMarks; k++) scratch.order[k] = marks[k];
    offerCandidate(cands, &scratch);
  } else {
    std::vector<int> perm(numMarks);
    for (int k = 0; k < numMarks; k++) perm[k] = k;
    do {
      if (!usablePermutation(perm.data(), numMarks)) continue;
      for (int k = 0; k < numMarks; k++) scratch.order[k] = marks[perm[k]];
      offerCandidate(cands, &scratch);
    } while (incrPermutation(perm.data(), numMarks));
  }
  flushCandidates(cands);
  freeMap(&scratch);
}

void buildPoolPerfect(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                      int numThreads, const threadFit_t &fit) {
  candidates_t cands;
  initCandidates(&cands, pool, ped, numMarks, split, numThreads, fit);
  offerPerfect(ped, numMarks, marks, split, &cands);
  freeCandidates(&cands);
}

void buildPerfect(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split, int numThreads,
                  const threadFit_t &fit) {
  mapPool_t pool;
  allocMapPool(&pool, 1);
  buildPoolPerfect(&pool, ped, numMarks, marks, split, numThreads, fit);
  *map = pool.maps[0];  // the record takes over the slot's arrays
  pool.size = 0;
  freeMapPool(&pool);
}

}  // namespace

double computeInformness(const marker_t *m, int numInds) {
  static const informTable_t table;  // immutable after its thread-safe construction
  double sum = 0;
  for (int k = 0; k < numInds; k++) sum += table.info[m->obs[k] & 15];
  return sum;
}

int compareMarkPtr(marker_t *const *a, marker_t *const *b, int numInds) {
  double infoA = computeInformness(*a, numInds);
  double infoB = computeInformness(*b, numInds);
  if (infoA > infoB) return -1;
  if (infoA < infoB) return 1;
  return 0;
}

int incrPermutation(int *perm, int n) {
  int i = n - 2;
  while (i >= 0 && perm[i] >= perm[i + 1]) i--;
  if (i < 0) return 0;
  int j = n - 1;
  while (perm[j] <= perm[i]) j--;
  std::swap(perm[i], perm[j]);
  std::reverse(perm + i + 1, perm + n);
  return 1;
}

void buildMapPoolPerfectWith(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                             const mapFit_t &fit) {
  buildPoolPerfect(pool, ped, numMarks, marks, split, 1, onOneThread(fit));
}

void buildMapPoolPerfect(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapPoolPerfectWith(pool, ped, numMarks, marks, split, computeMapLlhd);
}

void buildMapPerfectWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                         const mapFit_t &fit) {
  buildPerfect(map, ped, numMarks, marks, split, 1, onOneThread(fit));
}

void buildMapPerfect(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapPerfectWith(map, ped, numMarks, marks, split, computeMapLlhd);
}

void buildMapParallel(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split, int numThreads,
                      const threadFit_t &fit) {
  if (numMarks <= PerfectMarks) {
    buildPerfect(map, ped, numMarks, marks, split, numThreads, fit);
    return;
  }
  std::vector<marker_t *> sorted(marks, marks + numMarks);
  int numInds = ped->numInds;
  std::stable_sort(sorted.begin(), sorted.end(), [numInds](marker_t *const &a, marker_t *const &b) {
    return compareMarkPtr(&a, &b, numInds) < 0;
  });

  map_t scratch;
  allocMap(&scratch, ped, numMarks + 1, split);
  mapPool_t lastPool, curPool;
  allocMapPool(&lastPool, StepKept);
  allocMapPool(&curPool, StartKept);
  candidates_t cands;
  initCandidates(&cands, &curPool, ped, numMarks + 1, split, numThreads, fit);
  offerPerfect(ped, PerfectMarks, sorted.data(), split, &cands);
  for (int i = PerfectMarks; i < numMarks; i++) {
    swapMapPools(&curPool, &lastPool);
    clearMapPool(&curPool);
    curPool.capacity = StepKept;
    for (int s = 0; s < lastPool.size; s++) {
      copyMap(&scratch, &lastPool.maps[s]);
      scratch.numMarks = i + 1;
      tryInsertions(&scratch, i, sorted[i], &cands);
    }
    flushCandidates(&cands);
  }
  allocMap(map, ped, numMarks, split);
  copyMap(map, bestOfMapPool(&curPool));
  freeCandidates(&cands);
  freeMap(&scratch);
  freeMapPool(&lastPool);
  freeMapPool(&curPool);
}

void buildMapWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                  const mapFit_t &fit) {
  buildMapParallel(map, ped, numMarks, marks, split, 1, onOneThread(fit));
}

void buildMap(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapWith(map, ped, numMarks, marks, split, computeMapLlhd);
}

}  // namespace qorv
