// Pairs and markers the data say nothing about. The two-point estimate of a
// pair is a likelihood in θ; when no individual's observations depend on θ it
// is flat, its LOD is 0 by construction and its θ merely the starting value.
// The command line shows such pairs as unknown (NaN) instead of as numbers.
#pragma once

#include <vector>

#include "data/genmap.h"
#include "requests/twoPointRequest.h"

namespace qorv {

// An individual is informative for a pair when the set of recombination
// patterns its two observations allow (s1 XOR s2 over the states s1 of one
// observation and s2 of the other) is neither empty nor all four patterns.
// Only then does its likelihood depend on θ: a missing observation allows
// every pattern, and so does, in an outbred family, one marker informative
// in the mother only with another informative in the father only. A pair
// with no informative individual is unknown.
bool pairIsKnown(const marker_t &a, const marker_t &b, int numInds);

// Sets θ, LOD and distance (where the matrix has them) of every unknown
// pair of the matrix (built from `ped`, same markers) to NaN. Returns the
// number of pairs set.
long markUnknownPairs(const pedigree_t *ped, twoPointMatrix_t *matrix);

// The markers (data order) with no informative observation: every
// observation missing (or impossible), so that every pair with them is unknown.
std::vector<int> uninformativeMarkers(const pedigree_t *ped);

}  // namespace qorv
