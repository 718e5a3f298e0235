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

// The shared estimate from the counts, its message printed at once (a NaN
// LOD only when the caller asked for the LOD, as the plain estimator does).
prob_t fromCountsFast(const int counts[16], int numInds, prob_t initialTheta, prob_t *pLod) {
  prob_t lod;
  nanReport_t report;
  prob_t theta = estimateQuietly(counts, numInds, initialTheta, &lod, &report);
  if (report == NanTheta || pLod) printNanReport(report);
  if (pLod) *pLod = lod;
  return theta;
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
