// The long-move screen of the large-group search: where a single marker
// would add most to the likelihood, judged from the chain's current tables
// (the moves it proposes are scored by the chain, largeOrderChain.cpp).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "search/largeOrderChain.h"

namespace qorv::refine {

namespace {

// Composition of two successive fractions (a change over both intervals
// happens when exactly one of them changes).
inline prob_t composeFractions(prob_t a, prob_t b) { return a + b - 2 * a * b; }

// ln of sum_s left(s) [T(ta) E T(tb) right](s) over the individuals, where a
// null left stands for the uniform prior of a first position (no ta) and a
// null right for the end of the map (no tb); E is marker x's emission table
// `em`, or the identity when em is null (then only ta is used). Each
// fraction is given per parent.
prob_t insertionTerm(const chain_t &c, int leftPos, int rightPos, int x, const prob_t *em, prob_t taM,
                     prob_t taF, prob_t tbM, prob_t tbF) {
  int K = c.K;
  prob_t qa[4], qb[4];
  changeProbs(qa, taM, taF);
  changeProbs(qb, tbM, tbF);
  bool exa = taM < Exact && taF < Exact, exb = tbM < Exact && tbF < Exact;
  const prob_t uniform[4] = {0.25, 0.25, 0.25, 0.25};
  const prob_t ones[4] = {1, 1, 1, 1};
  prob_t sum = 0;
  for (int k = 0; k < K; k++) {
    const prob_t *l = leftPos >= 0 ? &c.fwd[(static_cast<size_t>(leftPos) * K + k) * 4] : uniform;
    const prob_t *r = rightPos >= 0 ? &c.bwd[(static_cast<size_t>(rightPos) * K + k) * 4] : ones;
    prob_t v[4], w[4];
    if (leftPos >= 0) {
      transit(qa, exa, l, v);
    } else {
      for (int s = 0; s < 4; s++) v[s] = l[s];
    }
    if (em) {
      const prob_t *e = em + 4 * (c.marks[x]->obs[k] & 15);
      for (int s = 0; s < 4; s++) v[s] *= e[s];
      if (rightPos >= 0) {
        transit(qb, exb, v, w);
      } else {
        for (int s = 0; s < 4; s++) w[s] = v[s];
      }
    } else {
      for (int s = 0; s < 4; s++) w[s] = v[s];
    }
    sum += std::log(w[0] * r[0] + w[1] * r[1] + w[2] * r[2] + w[3] * r[3]);
  }
  return sum;
}

// The fractions, per parent, from marker x to the map on one side of it,
// for separate parental maps: for a parent x informs, its two-point fraction
// to the nearest marker on that side that also informs the parent (the one
// next to it may be a marker of the other parent only, which says nothing of
// x), less the fitted fractions between that marker and the side's first
// position, which the tables there already hold; for a parent x does not
// inform, 0 (the caller gives the other side the whole fraction). The
// search starts at position `from`, steps by `step` and stops at position
// `self` (x's own place).
struct side_t {
  prob_t m, f;
};
side_t sideOf(const chain_t &c, const pairMatrix_t &pm, int x, int from, int step, int self) {
  side_t side{0, 0};
  for (int bit = 1; bit <= 2; bit++) {
    if (!(c.informs[x] & bit)) continue;
    const std::vector<prob_t> &th = bit == 1 ? c.thM : c.thF;
    prob_t passed = 0, t = 0.45;
    for (int p = from; p >= 0 && p < c.n && p != self; p += step) {
      int y = c.ord[p];
      if (c.informs[y] & bit) {
        t = std::min(std::max(pairFraction(pm, y, x) - c.excess - passed, MinStart), 0.45);
        break;
      }
      int interval = step < 0 ? p - 1 : p;
      if (interval < 0 || interval > c.n - 2) break;
      passed += th[interval];
    }
    (bit == 1 ? side.m : side.f) = t;
  }
  return side;
}

// The fractions, per parent, from marker x (at position `self`) to the map
// on the left and on the right of the gap between positions left and right.
// By parent (separate parental maps): those of sideOf, where a parent x does
// not inform recombines across the gap as fitted (`acrossM`, `acrossF`, on
// the left). Otherwise x's starting fractions to the markers at left and
// right, alike in both parents.
void gapFractions(const chain_t &c, const pairMatrix_t &pm, int x, int left, int right, int self,
                  bool byParent, prob_t acrossM, prob_t acrossF, side_t *a, side_t *b) {
  if (!byParent) {
    prob_t ta = startFraction(pm, c.ord[left], x, c.excess),
           tb = startFraction(pm, x, c.ord[right], c.excess);
    *a = {ta, ta};
    *b = {tb, tb};
    return;
  }
  *a = sideOf(c, pm, x, left, -1, self);
  *b = sideOf(c, pm, x, right, 1, self);
  if (!(c.informs[x] & 1)) a->m = acrossM;
  if (!(c.informs[x] & 2)) a->f = acrossF;
}

}  // namespace

// Screens every place up to maxShift positions from marker x's own for a
// move of x beyond the reach of the window moves: the log-likelihood x's
// observations add where it is, against where it would go, both from the
// current tables with single-marker fractions (x's own data still counts in
// the tables, so the screen only proposes; scoreStretch decides). Returns
// the destination of the best such move, or -1.
int screenLongMove(const chain_t &c, const pairMatrix_t &pm, int i, int window, int maxShift, bool byParent) {
  int n = c.n, x = c.ord[i];
  if (i == 0 || i == n - 1) return -1;  // ends move through the window moves only
  bool split = byParent && c.informs.size() == static_cast<size_t>(n);
  const prob_t *emIn = c.emitIn.data() + 64 * static_cast<size_t>(x);
  side_t a, b;
  // Where x is: with it, against its two neighbours joined directly.
  gapFractions(c, pm, x, i - 1, i + 1, i, split, composeFractions(c.thM[i - 1], c.thM[i]),
               composeFractions(c.thF[i - 1], c.thF[i]), &a, &b);
  prob_t here = insertionTerm(c, i - 1, i + 1, x, emIn, a.m, a.f, b.m, b.f) -
                insertionTerm(c, i - 1, i + 1, x, nullptr, composeFractions(a.m, b.m),
                              composeFractions(a.f, b.f), 0, 0);
  int best = -1;
  prob_t bestGain = 0;
  for (int j = std::max(0, i - maxShift); j <= std::min(n - 2, i + maxShift); j++) {
    // Gap between positions j and j + 1; the destination index of x.
    int to = j >= i ? j : j + 1;
    if (std::abs(to - i) <= window) continue;
    // The gap as fitted; the screen of both parents alike takes the mother's.
    prob_t gapM = c.thM[j], gapF = split ? c.thF[j] : c.thM[j];
    gapFractions(c, pm, x, j, j + 1, i, split, gapM, gapF, &a, &b);
    prob_t with = insertionTerm(c, j, j + 1, x, emIn, a.m, a.f, b.m, b.f);
    prob_t without = insertionTerm(c, j, j + 1, x, nullptr, gapM, gapF, 0, 0);
    prob_t gain = with - without - here;
    if (gain > bestGain) {
      bestGain = gain;
      best = to;
    }
  }
  return best;
}

}  // namespace qorv::refine
