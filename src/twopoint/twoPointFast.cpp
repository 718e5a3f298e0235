#include "twopoint/twoPointFast.h"

#include <cmath>
#include <cstdio>

#include "twopoint/twoPoint.h"
#include "twopoint/twoPointCommon.h"

namespace qorv {

using namespace twoPointCommon;

namespace {

// Pattern class of every pair of observation codes (only bits 0..3 of an
// observation count) for each value of twists: bit (twists ^ j ^ k) for every
// state j of the first observation and k of the second.
struct classTable_t {
  unsigned char cls[4][256];
  classTable_t() {
    for (int twists = 0; twists < 4; twists++) {
      for (int g1 = 0; g1 < 16; g1++) {
        for (int g2 = 0; g2 < 16; g2++) {
          int possRecomb = 0;
          for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
              if ((g1 >> j) & 1 && (g2 >> k) & 1) possRecomb |= 1 << (twists ^ j ^ k);
          cls[twists][16 * g1 + g2] = (unsigned char)possRecomb;
        }
      }
    }
  }
};

// The counts of compute2Pt, with its warning for each impossible individual.
void countClassesFast(const marker_t *m1, const marker_t *m2, int numInds, int twists, int counts[16]) {
  static const classTable_t table;  // immutable after its thread-safe construction
  const unsigned char *cls = table.cls[twists];
  for (int c = 0; c < 16; c++) counts[c] = 0;
  const obs_t *a = m1->obs, *b = m2->obs;
  for (int i = 0; i < numInds; i++) counts[cls[16 * (a[i] & 15) + (b[i] & 15)]]++;
  if (counts[0] == 0) return;
  for (int i = 0; i < counts[0]; i++) printf("Warning: data set includes impossible genotype.");
  fflush(stdout);
}

// One pass of compute2Pt's EM over the classes at theta: the expected number
// of recombinant meioses and, when lod is given, the LOD of theta (the same
// sums, term by term, as the plain estimator's).
prob_t classSums(const int counts[16], prob_t theta, prob_t *lod) {
  prob_t llhds[4];
  patternLlhds(theta, llhds);
  prob_t expNumRecombs = 0;
  if (lod) *lod = 0;
  for (int c = 1; c < 15; c++) {
    if (counts[c] == 0) continue;
    prob_t totalLlhd = 0, a = 0;
    int patterns = 0;
    for (int r = 0; r < 4; r++) {
      if (!(c & (1 << r))) continue;
      totalLlhd += llhds[r];
      a += llhds[r] * PropRecombs[r];
      patterns++;
    }
    expNumRecombs += counts[c] * a / totalLlhd;
    if (lod) *lod += counts[c] * log10(totalLlhd / (0.25 * patterns));
  }
  return expNumRecombs;
}

// compute2PtFromCounts with the LOD taken once, at the theta returned: the
// plain estimator recomputes it in every iteration and keeps the last one,
// which is the one at that theta.
prob_t fromCountsFast(const int counts[16], int numInds, prob_t initialTheta, prob_t *pLod) {
  prob_t inertia = inertiaOf(counts);
  prob_t n = informativeOf(counts, numInds);
  prob_t theta = initialTheta;
  for (;;) {
    prob_t newTheta = (classSums(counts, theta, nullptr) - theta * inertia) / (n - inertia);
    if (!movedEnough(theta, newTheta)) break;
    theta = newTheta;
  }
  if (pLod) classSums(counts, theta, pLod);
  return finishEstimate(theta, pLod);
}

}  // namespace

prob_t compute2PtFast(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t initialTheta,
                      prob_t *pLod) {
  twists &= 3;
  int counts[16];
  countClassesFast(m1, m2, numInds, twists, counts);
  return fromCountsFast(counts, numInds, initialTheta, pLod);
}

prob_t compute2PtPhasedFast(const marker_t *m1, const marker_t *m2, int numInds, prob_t *pLod) {
  return compute2PtFast(m1, m2, numInds, 0, PhasedStart, pLod);
}

prob_t compute2PtUnphasedFast(const marker_t *m1, const marker_t *m2, int numInds, int twists, prob_t *pLod) {
  return compute2PtFast(m1, m2, numInds, twists, UnphasedStart, pLod);
}

}  // namespace qorv
