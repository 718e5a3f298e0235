#include "twopoint/twoPoint.h"

#include <cmath>
#include <cstdio>

#include "twopoint/twoPointCommon.h"

namespace qorv {

using namespace twoPointCommon;

namespace {

// The set of recombination patterns s1 ^ s2 ^ twists compatible with the two
// observations, bit r for pattern r. Empty only when an observation is.
int patternClass(obs_t g1, obs_t g2, int twists) {
  int possRecomb = 0;
  for (int j = 0; j < 4; j++) {
    if (!(g1 & (1 << j))) continue;
    for (int k = 0; k < 4; k++) {
      if (g2 & (1 << k)) possRecomb |= 1 << (twists ^ j ^ k);
    }
  }
  return possRecomb;
}

// Fills counts[16] with the number of individuals in each pattern class and
// returns how many were impossible (class 0); each of those is announced on
// stdout, which is flushed so the warning survives an abrupt exit of the host.
int countClasses(const marker_t *m1, const marker_t *m2, int numInds, int twists, int counts[16]) {
  for (int c = 0; c < 16; c++) counts[c] = 0;
  int impossible = 0;
  for (int i = 0; i < numInds; i++) {
    int possRecomb = patternClass(m1->obs[i], m2->obs[i], twists);
    if (possRecomb == 0) {
      printf("Warning: data set includes impossible genotype.");
      impossible++;
    }
    counts[possRecomb]++;
  }
  if (impossible) fflush(stdout);
  return impossible;
}

int numPatterns(int possRecomb) {
  int n = 0;
  for (int r = 0; r < 4; r++) n += (possRecomb >> r) & 1;
  return n;
}

}  // namespace

prob_t compute2PtCounted(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                         prob_t *pLod, int *pIters) {
  // Only the two phase bits mean anything; higher bits would index past the 16 classes.
  twists &= 3;
  int counts[16];
  countClasses(m1, m2, numInds, twists, counts);
  return compute2PtFromCounts(counts, numInds, initialTheta, pLod, pIters);
}

prob_t compute2PtFromCounts(const int counts[16], int numInds, prob_t initialTheta, prob_t *pLod,
                            int *pIters) {
  prob_t inertia = inertiaOf(counts);
  prob_t n = informativeOf(counts, numInds);

  prob_t theta = initialTheta;
  int iters = 0;
  for (;;) {
    iters++;
    if (pLod) *pLod = 0;
    prob_t llhds[4];
    patternLlhds(theta, llhds);

    prob_t expNumRecombs = 0;
    for (int c = 1; c < 15; c++) {
      if (counts[c] == 0) continue;
      prob_t totalLlhd = 0, a = 0;
      for (int r = 0; r < 4; r++) {
        if (!(c & (1 << r))) continue;
        totalLlhd += llhds[r];
        a += llhds[r] * PropRecombs[r];
      }
      prob_t llhdHalf = 0.25 * numPatterns(c);
      expNumRecombs += counts[c] * a / totalLlhd;
      if (pLod) *pLod += counts[c] * log10(totalLlhd / llhdHalf);
    }

    prob_t newTheta = (expNumRecombs - theta * inertia) / (n - inertia);
    if (!movedEnough(theta, newTheta)) break;
    theta = newTheta;
  }
  if (pIters) *pIters = iters;
  return finishEstimate(theta, pLod);
}

prob_t compute2Pt(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                  prob_t *pLod) {
  return compute2PtCounted(m1, m2, numInds, twists, initialTheta, pLod, nullptr);
}

prob_t compute2PtPhased(const marker_t *m1, const marker_t *m2, int numInds, prob_t *pLod) {
  return compute2PtCounted(m1, m2, numInds, 0, PhasedStart, pLod, nullptr);
}

prob_t compute2PtUnphased(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t *pLod) {
  return compute2PtCounted(m1, m2, numInds, twists, UnphasedStart, pLod, nullptr);
}

}  // namespace qorv
