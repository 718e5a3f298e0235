// The two-point matrix with progress, and linkage groups cut from it. Free of
// JNI: the command line groups through these, and so can any C++ caller.
#pragma once

#include <functional>
#include <vector>

#include "data/genmap.h"
#include "requests/twoPointRequest.h"

namespace qorv {

// Progress of a two-point matrix: pairsDone of pairsTotal pairs estimated.
// Called on the calling thread after each row; never for fewer than two markers.
using pairProgress_t = std::function<void(long pairsDone, long pairsTotal)>;

// Every pair of the data set (names, thetas and LODs as lower triangles),
// estimated on numThreads threads (0 or less: every core) as
// computeTwoPoints does; `progress`, when given, hears of each row. A pair
// the data say nothing about (pairIsKnown of unknownPairs.h) has θ and LOD NaN. The
// matrix holds no distance rows: at 10,000 markers a third triangle of
// doubles is 400 MB more, and the distance is a function of θ that pairDist
// applies where it is written.
twoPointMatrix_t computePairMatrix(const pedigree_t *ped, int numThreads = 1,
                                   const pairProgress_t &progress = pairProgress_t());

// Kosambi distance (cM) of the pair of markers hi > lo: the matrix's own
// distance when it carries distance rows, otherwise the one computeTwoPoints
// gives for its θ (the same value, bit for bit); NaN for an unknown pair.
prob_t pairDist(const twoPointMatrix_t &matrix, int hi, int lo);

// Linkage groups by single linkage: two markers are in one group when a chain
// of pairs joins them, each with a LOD of at least lodThreshold and a θ of at
// most maxTheta (a NaN LOD or θ links nothing; a matrix without θ rows is
// grouped by LOD alone). Each group lists its markers (indices into the
// matrix) in data order; the groups come largest first, equal sizes by their
// first marker. A marker linked to no other is a group of its own, which
// callers report as unlinked.
std::vector<std::vector<int>> linkageGroups(const twoPointMatrix_t &matrix, double lodThreshold,
                                            double maxTheta);

// Calls job(g) for every group g of [0, numGroups) side by side on up to
// numThreads threads (0 or less: every core), in the order given (callers
// list the largest first), and returns once all have returned. A job may
// itself run requests on numThreads threads: those share the same threads,
// so the few large groups still mapping late get the threads the small
// ones leave. job must write only what group g owns; since every map
// request gives the same result at any thread count, so does the whole.
void forEachGroup(int numGroups, int numThreads, const std::function<void(int group)> &job);

}  // namespace qorv
