// What the plain two-point estimator (twoPoint.cpp), the fast one
// (twoPointFast.cpp) and the packed one (twoPointPacked.cpp) must share to
// give the same bits: the constants of the EM, the likelihoods of the
// recombination patterns, the terms that do not change between iterations,
// the checks and clamp of the result, and the estimate from class counts of
// the two that take the LOD once. Internal to the estimators; include it from
// nowhere else.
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
inline prob_t inertiaOf(const int counts[16]) {
  return 0.5 * (counts[3] + counts[5] + counts[10] + counts[12]);
}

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

// What was wrong with an estimate, as the messages say it: nothing, a NaN
// theta (the LOD is then not looked at) or a NaN LOD.
enum nanReport_t { NanNone = 0, NanTheta = 1, NanLod = 2 };

inline nanReport_t nanReportOf(prob_t theta, prob_t lod) {
  if (std::isnan(theta)) return NanTheta;
  if (std::isnan(lod)) return NanLod;
  return NanNone;
}

// The line of a report on stderr (none for NanNone).
inline void printNanReport(nanReport_t report) {
  if (report == NanTheta) fprintf(stderr, "Internal error: Recombination fraction set to NaN\n");
  if (report == NanLod) fprintf(stderr, "Internal error: LOD score set to NaN\n");
}

// Theta clamped to [0, 1]; a NaN theta stays as it is.
inline prob_t clampTheta(prob_t theta) {
  if (theta < 0) return 0;
  if (theta > 1) return 1;
  return theta;
}

// The end of an estimate: a NaN theta is reported and returned as it is, a
// NaN LOD is reported, and theta is clamped to [0, 1].
inline prob_t finishEstimate(prob_t theta, const prob_t *pLod) {
  if (std::isnan(theta)) {
    printNanReport(NanTheta);
    return theta;
  }
  if (pLod && std::isnan(*pLod)) printNanReport(NanLod);
  return clampTheta(theta);
}

// The classes of a pair with individuals in them (1..14, ascending), with
// what the EM needs of each, so that the empty ones are dropped once and not
// in every iteration.
struct classTerms_t {
  int num = 0;
  prob_t count[14];
  unsigned char patterns[14][4];  // the patterns r of the class, ascending
  int numPatterns[14];
};

inline void collectClasses(const int counts[16], classTerms_t *t) {
  t->num = 0;
  for (int c = 1; c < 15; c++) {
    if (counts[c] == 0) continue;
    int k = t->num++;
    t->count[k] = counts[c];
    t->numPatterns[k] = 0;
    for (int r = 0; r < 4; r++)
      if (c & (1 << r)) t->patterns[k][t->numPatterns[k]++] = (unsigned char)r;
  }
}

// One pass of the plain estimator's EM over the classes at theta, term by
// term in its order: the expected number of recombinant meioses and, when
// lod is given, the LOD of theta.
inline prob_t classSums(const classTerms_t &t, prob_t theta, prob_t *lod) {
  prob_t llhds[4];
  patternLlhds(theta, llhds);
  prob_t expNumRecombs = 0;
  if (lod) *lod = 0;
  for (int k = 0; k < t.num; k++) {
    prob_t totalLlhd = 0, a = 0;
    for (int q = 0; q < t.numPatterns[k]; q++) {
      int r = t.patterns[k][q];
      totalLlhd += llhds[r];
      a += llhds[r] * PropRecombs[r];
    }
    expNumRecombs += t.count[k] * a / totalLlhd;
    if (lod) *lod += t.count[k] * log10(totalLlhd / (0.25 * t.numPatterns[k]));
  }
  return expNumRecombs;
}

// compute2PtFromCounts with the LOD taken once, at the theta returned (the
// plain estimator recomputes it in every iteration and keeps the last, which
// is the one at that theta), and nothing printed: returns the unclamped
// theta, sets *lod and *report; the caller prints the report (now or later)
// and clamps.
inline prob_t estimateQuietly(const int counts[16], int numInds, prob_t initialTheta, prob_t *lod,
                              nanReport_t *report) {
  classTerms_t terms;
  collectClasses(counts, &terms);
  prob_t inertia = inertiaOf(counts);
  prob_t n = informativeOf(counts, numInds);
  prob_t theta = initialTheta;
  for (;;) {
    prob_t newTheta = (classSums(terms, theta, nullptr) - theta * inertia) / (n - inertia);
    if (!movedEnough(theta, newTheta)) break;
    theta = newTheta;
  }
  classSums(terms, theta, lod);
  *report = nanReportOf(theta, *lod);
  return clampTheta(theta);
}

}  // namespace twoPointCommon
}  // namespace qorv
