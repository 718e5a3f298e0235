// The fast two-point estimator: compute2Pt with the individuals counted into
// their pattern classes through a table of every pair of observation codes
// instead of a loop over the states of each pair, and the LOD computed once,
// at the returned theta, instead of in every iteration. Same theta, LOD and
// messages bit for bit; compute2Pt stays as its oracle.
#pragma once

#include "data/genmap.h"

namespace qorv {

// compute2Pt (same arguments, result and messages) through the table.
prob_t compute2PtFast(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                      prob_t *pLod);

// compute2PtPhased and compute2PtUnphased through the table.
prob_t compute2PtPhasedFast(const marker_t *m1, const marker_t *m2, int numInds, prob_t *pLod);
prob_t compute2PtUnphasedFast(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t *pLod);

}  // namespace qorv
