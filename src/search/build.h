// Building a map from an unordered list of markers: exhaustive ordering of up
// to six markers, and ordered insertion of the rest, most informative first.
#pragma once

#include <functional>

#include "data/genmap.h"
#include "map/map.h"
#include "search/mapPool.h"

namespace qorv {

// Fits a candidate map like mapFit_t, with the resources of thread `thread`
// (0 .. numThreads - 1 of the search that calls it): calls with different
// thread indices run at the same time, on different maps.
using threadFit_t = std::function<void(map_t *map, int thread)>;

// Sizes of the build, which also tell how many fits it makes.
const int FixedOrderMarks = 3;  // up to this many markers, the given order is the only candidate
const int PerfectMarks = 6;     // the exhaustive start: 90 orders, where seven would cost 630
const int StartKept = 5;        // maps kept after the exhaustive start
const int StepKept = 3;         // maps kept after each insertion

// Information of a marker over numInds individuals: the sum of -ln(s/4) over
// its observations, s the number of inheritance states each leaves possible
// (0 for a missing observation, +infinity for an empty one).
double computeInformness(const marker_t *m, int numInds);

// Sort order of marker pointers, most informative first: -1 when *a carries
// strictly more information than *b, +1 when strictly less, 0 when equal.
int compareMarkPtr(marker_t *const *a, marker_t *const *b, int numInds);

// Replaces perm (n >= 2 distinct ints) by its lexicographic successor and
// returns 1; returns 0 and leaves perm unchanged when it is the last one.
int incrPermutation(int *perm, int n);

// Fits every exhaustive candidate order of marks[0..numMarks-1] and offers it
// to the pool, in lexicographic order of the index permutations. Three
// markers or fewer: only the given order. Otherwise one order of each group
// of eight that differ by reversal and by exchanging the two end markers at
// either end (n!/8 orders). `split` non-zero separates the parental arrays.
void buildMapPoolPerfectWith(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                             const mapFit_t &fit);
void buildMapPoolPerfect(mapPool_t *pool, pedigree_t *ped, int numMarks, marker_t **marks, int split);

// Fills the unallocated record `map` with the first best exhaustive candidate
// of the list; the caller owns it (freeMap).
void buildMapPerfectWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                         const mapFit_t &fit);
void buildMapPerfect(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split);

// Fills the unallocated record `map` with a newly allocated, fitted map of all
// numMarks (>= 1) markers of `marks`, which the build leaves as it was. Up to
// six markers: the exhaustive build. Otherwise the six most informative are
// ordered exhaustively (five kept), then each further marker, most
// informative first (a stable sort, so equal markers keep their list order),
// is tried at every position of each kept map (three kept). The caller owns
// the result (freeMap).
void buildMapWith(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split,
                  const mapFit_t &fit);
void buildMap(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split);

// buildMapWith with the candidates of the exhaustive start and of each
// insertion step fitted on numThreads threads, a batch at a time, and offered
// to the pool in their exact sequence: the built map is the same for every
// thread count (given a fit whose result depends on the order alone).
void buildMapParallel(map_t *map, pedigree_t *ped, int numMarks, marker_t **marks, int split, int numThreads,
                      const threadFit_t &fit);

}  // namespace qorv
