// What the plain two-point estimator (twoPoint.cpp) and the fast one
// (twoPointFast.cpp) must share to give the same bits: the constants of the
// EM, the likelihoods of the recombination patterns, the terms that do not
// change between iterations, and the checks and clamp of the result.
// Internal to the two estimators; include it from nowhere else.
#pragma once

#include <cmath>
#include <cstdio>

#include "data/genmap.h"

namespace qorv {
namespace twoPointCommon {

// Share of an individual's two meioses that is recombinant under pattern r
// (bit 0 maternal, bit 1 paternal recombinant).
const prob_t PropRecombs[4] = {0.0, 0.5, 0.5, 1.0};

// EM steps stop once theta moves by no more than this.
const prob_t ThetaTolerance = 0.001;

// Starting values of the pair matrix (phased) and of phasing (unphased: 0.5
// is its own mirror image, so twists ^ 3 gives 1 - theta with the same LOD).
const prob_t PhasedStart = 0.2;
const prob_t UnphasedStart = 0.5;

// Likelihood of each recombination pattern r under theta.
inline void patternLlhds(prob_t theta, prob_t llhds[4]) {
  llhds[0] = (1 - theta) * (1 - theta);
  llhds[1] = llhds[2] = theta * (1 - theta);
  llhds[3] = theta * theta;
}

// Classes with one meiosis known and the other not: their undetermined half
// is taken out of the update, which speeds up convergence.
inline prob_t inertiaOf(const int counts[16]) { return 0.5 * (counts[3] + counts[5] + counts[10] + counts[12]); }

// Meioses the update divides by: impossible individuals (class 0) stay in,
// so they pull theta towards 0; uninformative ones (class 15) do not.
inline prob_t informativeOf(const int counts[16], int numInds) {
  return (numInds > 0 ? numInds : 0) - counts[15];
}

// Whether an EM step from theta to newTheta moved enough to go on. A NaN
// difference fails both tests and ends the loop too.
inline bool movedEnough(prob_t theta, prob_t newTheta) {
  prob_t thetaDiff = theta - newTheta;
  return thetaDiff > ThetaTolerance || thetaDiff < -ThetaTolerance;
}

// The end of an estimate: a NaN theta is reported and returned as it is, a
// NaN LOD is reported, and theta is clamped to [0, 1].
inline prob_t finishEstimate(prob_t theta, const prob_t *pLod) {
  if (std::isnan(theta)) {
    fprintf(stderr, "Internal error: Recombination fraction set to NaN\n");
    return theta;
  }
  if (pLod && std::isnan(*pLod)) fprintf(stderr, "Internal error: LOD score set to NaN\n");
  if (theta < 0) return 0;
  if (theta > 1) return 1;
  return theta;
}

}  // namespace twoPointCommon
}  // namespace qorv
