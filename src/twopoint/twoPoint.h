// Two-point estimation: the maximum-likelihood recombination fraction of a
// pair of markers, the maternal and paternal meioses pooled under one theta,
// and its base-10 LOD against free recombination (theta = 0.5).
#pragma once

#include "data/genmap.h"

namespace qorv {

// Estimates theta for markers m1 and m2 of one data set (rows of numInds
// observations each, read only) by EM from initialTheta. twists (0..3) is
// XORed into every recombination pattern: bit 0 flips the assumed maternal
// phase of one marker against the other, bit 1 the paternal phase.
// Returns theta clamped to [0, 1], or NaN (reported on stderr). When pLod is
// not null it receives the LOD of the returned theta. An impossible genotype
// (empty observation) is reported on stdout, once per individual.
prob_t compute2Pt(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                  prob_t *pLod);

// compute2Pt as the full pair matrix uses it: twists 0, starting at 0.2.
prob_t compute2PtPhased(const marker_t *m1, const marker_t *m2, int numInds, prob_t *pLod);

// compute2Pt as phasing uses it: the caller's twists, starting at 0.5 (its
// own mirror image, so twists ^ 3 gives 1 - theta with the same LOD).
prob_t compute2PtUnphased(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t *pLod);

// compute2Pt that also reports the number of EM iterations it ran in
// *pIters (when not null); the three functions above are this one.
prob_t compute2PtCounted(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                         prob_t *pLod, int *pIters);

// The estimation of compute2Pt once the individuals are counted: counts[c]
// individuals in pattern class c (0..15) of numInds; same results and
// messages (the NaN lines) as compute2PtCounted, which is this after its
// count.
prob_t compute2PtFromCounts(const int counts[16], int numInds, prob_t initialTheta, prob_t *pLod,
                            int *pIters);

}  // namespace qorv
