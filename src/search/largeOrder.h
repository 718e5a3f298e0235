// Ordering of large linkage groups, where the insertion build (whose cost
// grows with the cube of the marker count) is out of reach: a start order from
// the two-point matrix, a shortest path through the markers improved by 2-opt
// and Or-opt, then likelihood refinement by local moves (move a marker, move a
// block, reverse a block; single markers moved farther, screened cheaply
// first; blocks between the map's larger intervals turned or exchanged with
// their neighbour, however many markers they hold; and, for separate
// parental maps, segments between its largest intervals moved anywhere on
// the map, either way round, and the markers of each parent alone zipped
// back into the rest), each scored on the stretch of the map it
// changes only: the rest of the map enters through the forward and backward
// tables of the current fit, and a few EM steps of the stretch's fractions
// and error rates judge the candidate. After each sweep the order is
// refitted in full and kept only when the refit gains, so the result is
// never below the start path's fit.
#pragma once

#include <cstdint>
#include <vector>

#include "data/genmap.h"
#include "map/map.h"

namespace qorv {

// Two-point results among the n markers of a group. Row-major n x n,
// symmetric; entry i * n + j is the pair (i, j) of the caller's marker list;
// the diagonal is not read.
// Single precision: at 10,000 markers two double matrices alone would take
// 1.6 GB; the start path and the start fractions of the refinement need no
// more than float's seven digits.
struct pairMatrix_t {
  int n = 0;
  std::vector<float> theta;  // recombination fraction of the pair
  std::vector<float> lod;    // its LOD against free recombination
};

// Fills the matrix of marks[0..n-1] with the phased two-point estimate
// (compute2PtPhasedFast: the codes taken as they stand, as for a backcross or
// phased outbred data), pairs computed on numThreads threads (0 or less:
// every core); the result does not depend on the thread count.
void computePairMatrix(pairMatrix_t *pm, marker_t *const *marks, int n, int numInds, int numThreads);

// Distance of a pair in the start path: its fraction when the LOD is at least
// 3, else 0.5 (an unsupported fraction says nothing about closeness).
prob_t pairDistance(const pairMatrix_t &pm, int i, int j);

// A short open path through all n markers of the matrix (indices into it):
// numStarts (>= 1) paths, each from greedy edge matching (ties broken by a
// ranking drawn from the seed and the start's number), improved by 2-opt and
// Or-opt moves (segments of 1 to 3 markers, either way round) until neither
// shortens it (at most a few dozen passes); the shortest is returned (the
// first of equals). The starts run on numThreads threads (0 or less: every
// core) without changing the result.
// With aboveNoise, the distances of up to 4,096 markers are taken less each
// marker's noise floor (its smallest fraction to any other), which orders
// dense markers of mixed types far better, but worse where a few markers are
// much noisier than the rest; orderLargeGroup tries it as one start of three
// for split maps.
std::vector<int> startPath(const pairMatrix_t &pm, uint32_t seed, int numStarts = 1, int numThreads = 1,
                           bool aboveNoise = false);

// The start for separate parental maps of an outbred family: a path through
// the markers informative in the mother and one through those informative in
// the father, each on the pairs that parent informs (a pair informative in
// different parents only has no two-point distance), merged on the markers
// informative in both, the father's own markers after the shared marker
// before them in his path. The plain startPath when there is nothing to
// merge (every marker informative in the mother, a marker informative in
// neither, fewer than two shared).
std::vector<int> startPathByParent(const pairMatrix_t &pm, marker_t *const *marks, int numInds, uint32_t seed,
                                   int numStarts = 1, int numThreads = 1, bool aboveNoise = false);

// Whether any observation of marker m tells the homologues of a parent apart
// (bit 1 the mother, 2 the father): a code that changes when that parent's
// two homologues exchange (states s and s ^ bit).
bool informsParent(const marker_t *m, int numInds, int bit);

// Length of a path under pairDistance.
prob_t pathLength(const pairMatrix_t &pm, const std::vector<int> &path);

// What a search did, for benchmarks and summaries.
struct largeOrderStats_t {
  prob_t startLlhd = 0;  // log10 likelihood of the start path's fit
  int sweeps = 0;        // refinement sweeps over the map
  long candidates = 0;   // local moves scored
  long accepted = 0;     // local moves taken
};

// Tuning of the refinement; the defaults are the ones benchmarked.
struct largeOrderParams_t {
  int window = 12;      // how far a marker or block moves, and the longest reversal
  int maxSweeps = 8;    // sweeps over the map, each followed by a full refit
  int emIters = 2;      // EM steps of the changed stretch for each candidate
  int screenIters = 1;  // EM steps of the screen that picks the candidates scored in full (split maps)
  int localOnly = 0;    // non-zero: skip the refinement (start path fit only)
  int longShift = 40;   // farthest move of a single marker, screened cheaply (at most window: none)
  int numStarts = 8;    // start paths of orderLargeGroup, the shortest kept
  int probe = 0;        // non-zero: one sweep of the long and block moves only, to compare starts cheaply
  int probed = 0;       // non-zero: the order comes from a probe, so the first sweep skips those moves
  int segments = 1;     // split maps, non-zero: segments also moved across the map with the block moves
  int zips = 1;         // split maps, non-zero: each parent's own markers also zipped into the rest
  int byParent = 1;     // split maps, non-zero: long moves screened on each parent's own neighbours
};

// Orders marks[0..n-1] (n >= 1, markers of ped) given their pair matrix pm
// (pm.n == n): the refinement from startPath; for split maps the starts
// startPath, startPathByParent and startPathByParent above the noise floors
// are first probed (their long and block moves only; a start that repeats
// an earlier one is probed once), and the refinement
// goes on from the most likely probe (the first of equals). Fills the
// unallocated record `map` with the fitted map of the order found (split or
// shared arrays by `split`; the caller owns it, freeMap) and *order with the
// order as indices into marks. The fits and the local scores run on
// numThreads threads (0 or less: every core); the result is the same for
// every thread count, and for a given seed the same on every run. Returns
// false only when n < 1 or pm does not match.
bool orderLargeGroup(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                     const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                     largeOrderStats_t *stats = nullptr,
                     const largeOrderParams_t &params = largeOrderParams_t());

// The refinement alone, from the start order *order (n indices into marks,
// each once): the same contract as orderLargeGroup otherwise. For orders
// found by other means (the insertion build) as much as for the start path.
// Returns false when n < 1, pm does not match or *order is not n long.
bool refineLargeOrder(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                      const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                      largeOrderStats_t *stats = nullptr,
                      const largeOrderParams_t &params = largeOrderParams_t());

}  // namespace qorv
