#include "search/build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "map/mapLlhd.h"

namespace qorv {

namespace {

const int PerfectMarks = 6;  // the exhaustive start: 90 orders, where seven would cost 630
const int StartKept = 5;     // maps kept after the exhaustive start
const int StepKept = 3;      // maps kept after each insertion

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

void fitAndOffer(map_t *scratch, mapPool_t *pool, const mapFit_t &fit) {
  fit(scratch);
  addToMapPool(pool, scratch);
}

// The i + 1 trial orders for a parent of i markers already in scratch (whose
// numMarks is i + 1) and the new marker N, produced by editing the order in
// place: append N; rotate the last three left; walk N left to position 1;
// finally rotate the first three left.
void tryInsertions(map_t *scratch, int i, marker_t *newMark, mapPool_t *pool, const mapFit_t &fit) {
  marker_t **o = scratch->order;
  o[i] = newMark;
  fitAndOffer(scratch, pool, fit);
  std::rotate(o + i - 2, o + i - 1, o + i + 1);
  fitAndOffer(scratch, pool, fit);
  for (int pos = i - 1; pos > 1; pos--) {
    std::swap(o[pos - 1], o[pos]);
    fitAndOffer(scratch, pool, fit);
  }
  std::rotate(o, o + 1, o + 3);
  fitAndOffer(scratch, pool, fit);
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
  map_t scratch;
  allocMap(&scratch, ped, numMarks, split);
  if (numMarks <= 3) {
    for (int k = 0; k < numMarks; k++) scratch.order[k] = marks[k];
    fitAndOffer(&scratch, pool, fit);
    freeMap(&scratch);
    return;
  }
  std::vector<int> perm(numMarks);
  for (int k = 0; k < numMarks; k++) perm[k] = k;
  do {
    if (!usablePermutation(perm.data(), numMarks)) continue;
    for (int k = 0; k < numMarks; k++) scratch.order[k] = marks[perm[k]];
    fitAndOffer(&scratch, pool, fit);
  } while (incrPermutation(perm.data(), numMarks));
  freeMap(&scratch);
}

void buildMapPoolPerfect(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapPoolPerfectWith(pool, ped, numMarks, marks, split, computeMapLlhd);
}

void buildMapPerfectWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                         const mapFit_t &fit) {
  mapPool_t pool;
  allocMapPool(&pool, 1);
  buildMapPoolPerfectWith(&pool, ped, numMarks, marks, split, fit);
  *map = pool.maps[0];  // the record takes over the slot's arrays
  pool.size = 0;
  freeMapPool(&pool);
}

void buildMapPerfect(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapPerfectWith(map, ped, numMarks, marks, split, computeMapLlhd);
}

void buildMapWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                  const mapFit_t &fit) {
  if (numMarks <= PerfectMarks) {
    buildMapPerfectWith(map, ped, numMarks, marks, split, fit);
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
  buildMapPoolPerfectWith(&curPool, ped, PerfectMarks, sorted.data(), split, fit);
  for (int i = PerfectMarks; i < numMarks; i++) {
    swapMapPools(&curPool, &lastPool);
    clearMapPool(&curPool);
    curPool.capacity = StepKept;
    for (int s = 0; s < lastPool.size; s++) {
      copyMap(&scratch, &lastPool.maps[s]);
      scratch.numMarks = i + 1;
      tryInsertions(&scratch, i, sorted[i], &curPool, fit);
    }
  }
  allocMap(map, ped, numMarks, split);
  copyMap(map, bestOfMapPool(&curPool));
  freeMap(&scratch);
  freeMapPool(&lastPool);
  freeMapPool(&curPool);
}

void buildMap(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split) {
  buildMapWith(map, ped, numMarks, marks, split, computeMapLlhd);
}

}  // namespace qorv
