// What the large requests will allocate, checked against the memory available
// to the process before they start, so that data too large is refused at once
// with the size it needs rather than failing with an allocation error late.
#pragma once

#include <cstdint>

#include "data/genmap.h"

namespace qorv {

// Bytes of the two-point matrix the command line keeps for n markers: θ and
// LOD of every pair, as rows of doubles (computePairMatrix).
uint64_t pairMatrixBytes(int numMarks);

// Bytes of one EM workspace for a map of numMarks markers over numInds
// individuals: the forward and prediction tables (4 states each), normalisers
// and the shares of a split fit, 14 doubles per marker and individual.
uint64_t mapWorkspaceBytes(int numMarks, int numInds);

// True when the two-point matrix of ped fits; otherwise false with
// "Error: the two-point matrix of N markers needs X GB, but only Y GB ...".
bool pairMatrixFits(const pedigree_t *ped);

// True when one EM workspace fits; otherwise false with
// "Error: a map of N markers and M individuals needs X GB, but only Y GB ...".
bool mapWorkspaceFits(int numMarks, int numInds);

}  // namespace qorv
