// What the plain likelihood engine (mapLlhd.cpp) and the fast one
// (mapLlhdFast*.cpp) must share to give the same bits: the constants of the
// fit, the test for an exact transition or emission, the emission of an
// observation code and the final store of an EM update. Internal to the two
// engines; include it from nowhere else.
#pragma once

#include "map/map.h"

namespace qorv {
namespace mapLlhdCommon {

// Below this value in both parents a pair of fractions or error rates is
// treated as exactly 0: the transition or emission is then exact.
const prob_t ExactZero = 1e-7;
// Every fraction and interior error rate starts a fit here.
const prob_t StartValue = 0.1;
// EM stops once a step gains no more than this in the base-10 log-likelihood.
const prob_t MinGain = 0.001;
const prob_t Log10e = 0.4342944819032518;

inline bool bothNegligible(prob_t moth, prob_t fath) { return moth < ExactZero && fath < ExactZero; }

// Emission of state l for the observation code o (bit x: state x possible)
// under the error probabilities q (computeProbsRecomb of the error rates):
// the indicator of l when the rates are negligible (exact), else the sum of
// q[x ^ l] over the possible states x, ascending.
inline prob_t emission(obs_t o, int l, const prob_t q[4], bool exact) {
  if (exact) return (o >> l) & 1 ? 1.0 : 0.0;
  prob_t sum = 0;
  for (int x = 0; x < 4; x++)
    if ((o >> x) & 1) sum += q[x ^ l];
  return sum;
}

// Stores the EM update of a pair from its sums over numInds individuals: on
// one shared location the mean of both parents' expectations, else one each.
inline void storeUpdate(prob_t *distMoth, prob_t *distFath, prob_t sumMoth, prob_t sumFath, int numInds) {
  if (distMoth == distFath) {
    *distMoth = 0.5 * (sumMoth + sumFath) / numInds;
  } else {
    *distMoth = sumMoth / numInds;
    *distFath = sumFath / numInds;
  }
}

}  // namespace mapLlhdCommon
}  // namespace qorv
