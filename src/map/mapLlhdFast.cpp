#include "map/mapLlhdFast.h"

#include <algorithm>
#include <cmath>

#include "util/parallel.h"
#include "map/mapLlhd.h"

namespace qorv {

namespace {

// The constants and the arithmetic below are those of the plain engine; every
// sum is written out in the plain engine's order of terms, so each value comes
// out with the same bits. Sums that the plain engine starts at 0 start here at
// their first term: every term is a product of non-negative numbers (or NaN),
// and 0 + x is x for all of them.
const prob_t ExactZero = 1e-7;
const prob_t MinGain = 0.001;
const prob_t Log10e = 0.4342944819032518;

// Rows start on 64-byte boundaries of the table, so that the individuals of
// different threads never share a cache line.
const int RowAlign = 8;
// Every thread of a fit gets at least this many individuals (a few rows of
// cache lines); when a split pays off is the caller's choice.
const int MinIndsPerThread = 8;
// Intervals (or error rates) whose sums over individuals are run side by side.
const int ChainGroup = 4;

// The kernels over individuals are also built for AVX2 and chosen when the
// processor has it. Both versions do the same IEEE operations on the same
// values (AVX2 without FMA), four individuals at a time instead of two.
// Not under ThreadSanitizer: the loader runs the clones' resolvers before the
// sanitizer's runtime is up, and their instrumentation crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QORV_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QORV_KERNEL
#endif

// Rows of the backward pass in mapLlhdWork_t::rows.
enum : int {
  RowBwdA = 0,
  RowBwdB = 4,
  RowPre = 8,
  RowEmit = 12,
  RowNorm = 16,
  RowRecShares = 17,                   // 2 x ChainGroup share rows of intervals (a fit on one thread)
  RowErrShares = 17 + 2 * ChainGroup,  // and of error rates
  NumRows = 17 + 4 * ChainGroup
};

bool bothNegligible(prob_t moth, prob_t fath) { return moth < ExactZero && fath < ExactZero; }

template <typename V>
void growTo(V &v, size_t n) {
  if (v.size() < n) v.resize(n);
}

void layOut(mapLlhdWork_t *w, int numMarks, int numInds, bool threaded) {
  int stride = (numInds + RowAlign - 1) / RowAlign * RowAlign;
  w->stride = stride;
  w->numMarks = numMarks;
  size_t cells = (size_t)numMarks * stride;
  growTo(w->fwd, 4 * cells);
  growTo(w->fwdPre, 4 * cells);
  growTo(w->norms[0], cells);
  growTo(w->norms[1], cells);
  if (threaded) {
    growTo(w->recShare, 2 * cells);
    growTo(w->errShare, 2 * cells);
  }
  growTo(w->rows, (size_t)NumRows * stride);
  growTo(w->trans, 4 * (size_t)numMarks);
  growTo(w->identity, (size_t)numMarks);
  growTo(w->errTrans, 4 * (size_t)numMarks);
  growTo(w->emit, 64 * (size_t)numMarks);
  growTo(w->exactErr, (size_t)numMarks);
}


// The transitions of every interval and the emissions of every position
// from the parameters at the start of an EM step. An observation's emission
// depends only on its code, so one row of 16 codes x 4 states per position
// replaces the plain engine's per-individual table.
void prepareTables(const map_t *map, mapLlhdWork_t *w) {
  int n = map->numMarks;
  for (int i = 0; i < n - 1; i++) {
    computeProbsRecomb(w->trans.data() + (4 * i), map->recombsMoth[i], map->recombsFath[i]);
    w->identity[i] = bothNegligible(map->recombsMoth[i], map->recombsFath[i]);
  }
  for (int i = 0; i < n; i++) {
    prob_t *q = w->errTrans.data() + (4 * i);
    computeProbsRecomb(q, map->errorsMoth[i], map->errorsFath[i]);
    bool exact = bothNegligible(map->errorsMoth[i], map->errorsFath[i]);
    w->exactErr[i] = exact;
    for (int o = 0; o < 16; o++) {
      for (int l = 0; l < 4; l++) {
        prob_t sum = 0;
        if (exact) {
          sum = (o >> l) & 1 ? 1.0 : 0.0;
        } else {
          for (int x = 0; x < 4; x++)
            if ((o >> x) & 1) sum += q[x ^ l];
        }
        w->emit[64 * i + 4 * o + l] = sum;
      }
    }
  }
}

// Spreads the 4-state table entries of each individual's observation code
// over four rows.
void gatherRows(const obs_t *obs, const prob_t *table, prob_t *__restrict e, int stride, int k0, int k1) {
  for (int k = k0; k < k1; k++) {
    const prob_t *t = table + 4 * (obs[k] & 15);
    e[k] = t[0];
    e[stride + k] = t[1];
    e[2 * stride + k] = t[2];
    e[3 * stride + k] = t[3];
  }
}

// Start of a pass: 0.25 x emission.
QORV_KERNEL void startRows(const prob_t *__restrict e, prob_t *__restrict cur, int stride, int k0, int k1) {
  for (int s = 0; s < 4; s++) {
    QORV_OMP(simd)
    for (int k = k0; k < k1; k++) cur[s * stride + k] = 0.25 * e[s * stride + k];
  }
}

// One step of a pass: the prediction from the previous position through the
// interval's change probabilities q (or unchanged when the transition is
// exact), weighed with the emission and normalised. Writes the prediction,
// the new probabilities and the normaliser of each individual.
QORV_KERNEL void stepRows(const prob_t *__restrict prev, const prob_t *q, bool identity,
                          const prob_t *__restrict e, prob_t *__restrict pre, prob_t *__restrict cur,
                          prob_t *__restrict norm, int stride, int k0, int k1) {
  const prob_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const int S = stride;
  if (identity) {
    QORV_OMP(simd)
    for (int k = k0; k < k1; k++) {
      prob_t r0 = prev[k], r1 = prev[S + k], r2 = prev[2 * S + k], r3 = prev[3 * S + k];
      pre[k] = r0;
      pre[S + k] = r1;
      pre[2 * S + k] = r2;
      pre[3 * S + k] = r3;
      prob_t a0 = r0 * e[k], a1 = r1 * e[S + k], a2 = r2 * e[2 * S + k], a3 = r3 * e[3 * S + k];
      prob_t b = a0 + a1 + a2 + a3;
      cur[k] = a0 / b;
      cur[S + k] = a1 / b;
      cur[2 * S + k] = a2 / b;
      cur[3 * S + k] = a3 / b;
      norm[k] = b;
    }
    return;
  }
  QORV_OMP(simd)
  for (int k = k0; k < k1; k++) {
    prob_t p0 = prev[k], p1 = prev[S + k], p2 = prev[2 * S + k], p3 = prev[3 * S + k];
    // pre(s) = sum over t of q(s ^ t) p(t), t ascending.
    prob_t r0 = q0 * p0 + q1 * p1 + q2 * p2 + q3 * p3;
    prob_t r1 = q1 * p0 + q0 * p1 + q3 * p2 + q2 * p3;
    prob_t r2 = q2 * p0 + q3 * p1 + q0 * p2 + q1 * p3;
    prob_t r3 = q3 * p0 + q2 * p1 + q1 * p2 + q0 * p3;
    pre[k] = r0;
    pre[S + k] = r1;
    pre[2 * S + k] = r2;
    pre[3 * S + k] = r3;
    prob_t a0 = r0 * e[k], a1 = r1 * e[S + k], a2 = r2 * e[2 * S + k], a3 = r3 * e[3 * S + k];
    prob_t b = a0 + a1 + a2 + a3;
    cur[k] = a0 / b;
    cur[S + k] = a1 / b;
    cur[2 * S + k] = a2 / b;
    cur[3 * S + k] = a3 / b;
    norm[k] = b;
  }
}

// The EM shares of one individual for a pair of parameters with change
// probabilities q: w(j, l) = p1(j) q(j ^ l) p2(l) over j, then l, ascending;
// the maternal share sums the w with bit 0 of j ^ l set, the paternal with
// bit 1, each divided by the sum of all 16.
inline void pairShares(prob_t a0, prob_t a1, prob_t a2, prob_t a3, prob_t q0, prob_t q1, prob_t q2, prob_t q3,
                       prob_t c0, prob_t c1, prob_t c2, prob_t c3, prob_t *moth, prob_t *fath) {
  prob_t w, b, m, f;
  // clang-format off
  w = a0 * q0 * c0; b = w;                   // j 0, l 0: no change
  w = a0 * q1 * c1; b += w; m = w;           //      l 1: maternal
  w = a0 * q2 * c2; b += w; f = w;           //      l 2: paternal
  w = a0 * q3 * c3; b += w; m += w; f += w;  //      l 3: both
  w = a1 * q1 * c0; b += w; m += w;          // j 1, l 0
  w = a1 * q0 * c1; b += w;                  //      l 1
  w = a1 * q3 * c2; b += w; m += w; f += w;  //      l 2
  w = a1 * q2 * c3; b += w; f += w;          //      l 3
  w = a2 * q2 * c0; b += w; f += w;          // j 2, l 0
  w = a2 * q3 * c1; b += w; m += w; f += w;  //      l 1
  w = a2 * q0 * c2; b += w;                  //      l 2
  w = a2 * q1 * c3; b += w; m += w;          //      l 3
  w = a3 * q3 * c0; b += w; m += w; f += w;  // j 3, l 0
  w = a3 * q2 * c1; b += w; f += w;          //      l 1
  w = a3 * q1 * c2; b += w; m += w;          //      l 2
  w = a3 * q0 * c3; b += w;                  //      l 3
  // clang-format on
  *moth = m / b;
  *fath = f / b;
}

// Shares of an interval: p1 the backward probabilities at its right end,
// p2 the forward probabilities at its left end.
QORV_KERNEL void intervalShares(const prob_t *__restrict bwd, const prob_t *__restrict fwd, const prob_t *q,
                                prob_t *__restrict moth, prob_t *__restrict fath, int stride, int k0,
                                int k1) {
  const prob_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const int S = stride;
  QORV_OMP(simd)
  for (int k = k0; k < k1; k++) {
    pairShares(bwd[k], bwd[S + k], bwd[2 * S + k], bwd[3 * S + k], q0, q1, q2, q3, fwd[k], fwd[S + k],
               fwd[2 * S + k], fwd[3 * S + k], &moth[k], &fath[k]);
  }
}

// Shares of a marker's error rates: p1 the joint prediction of both
// neighbours (backward times forward), p2 the indicator of the observed
// states (1.0 or 0.0 from the bits of the code).
QORV_KERNEL void errorShares(const prob_t *__restrict bwdPre, const prob_t *__restrict fwdPre,
                             const obs_t *obs, const prob_t *q, prob_t *__restrict moth,
                             prob_t *__restrict fath, int stride, int k0, int k1) {
  const prob_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const int S = stride;
  QORV_OMP(simd)
  for (int k = k0; k < k1; k++) {
    obs_t o = obs[k];
    prob_t c0 = (o & 1) ? 1.0 : 0.0, c1 = (o & 2) ? 1.0 : 0.0, c2 = (o & 4) ? 1.0 : 0.0,
           c3 = (o & 8) ? 1.0 : 0.0;
    prob_t p0 = bwdPre[k] * fwdPre[k], p1 = bwdPre[S + k] * fwdPre[S + k];
    prob_t p2 = bwdPre[2 * S + k] * fwdPre[2 * S + k], p3 = bwdPre[3 * S + k] * fwdPre[3 * S + k];
    pairShares(p0, p1, p2, p3, q0, q1, q2, q3, c0, c1, c2, c3, &moth[k], &fath[k]);
  }
}

// The log-likelihood of an EM step is needed exactly only for the map that
// the fit returns; every other step only decides, by its gain over the step
// before, whether to go on. That decision is first taken on an estimate from
// one logarithm per block of products of normalisers, with a bound on its
// error far wider than the rounding of either sum; only a gain too close to
// the limit to tell, and the last step, take the exact sum of one logarithm
// per normaliser in the plain engine's order.
const int ProductLanes = 8;
const int ProductBlock = 256;                // normalisers of one row multiplied before a logarithm
const prob_t Unit = 1.1102230246251565e-16;  // 2^-53, the unit roundoff of a double
const prob_t BoundSafety = 8;

// Estimate of the sum of ln b over a chunk of rows.
struct estimate_t {
  prob_t sum = 0;    // sum of the logarithms taken
  double terms = 0;  // normalisers covered
  double logs = 0;   // logarithms taken
};

// Adds the normalisers b[k0..k1-1] of one row to the estimate: lane products
// of up to ProductBlock / ProductLanes terms, each in (1e-300, 1e300) since
// every normaliser is a probability; a block whose products leave that range
// (a normaliser of 0 or NaN, or many tiny ones) is taken one logarithm per
// normaliser.
void estimateRow(const prob_t *b, int k0, int k1, estimate_t *est) {
  for (int start = k0; start < k1; start += ProductBlock) {
    int end = std::min(k1, start + ProductBlock);
    prob_t lane[ProductLanes];
    for (int l = 0; l < ProductLanes; l++) lane[l] = 1;
    int k = start;
    for (; k + ProductLanes <= end; k += ProductLanes)
      for (int l = 0; l < ProductLanes; l++) lane[l] *= b[k + l];
    for (int l = 0; k < end; k++, l++) lane[l] *= b[k];
    bool inRange = true;
    for (int l = 0; l < ProductLanes; l++) inRange = inRange && lane[l] > 1e-300 && lane[l] < 1e300;
    if (inRange) {
      for (int l = 0; l < ProductLanes; l++) est->sum += std::log(lane[l]);
      est->logs += ProductLanes;
    } else {
      for (k = start; k < end; k++) est->sum += std::log(b[k]);
      est->logs += end - start;
    }
    est->terms += end - start;
  }
}

// The forward pass over individuals k0..k1-1: probabilities and predictions
// of every position, the normalisers into norms (one row per position, row 0
// unused) and their estimate.
void forwardChunk(const map_t *map, mapLlhdWork_t *w, prob_t *norms, int k0, int k1, estimate_t *result) {
  const int n = map->numMarks, S = w->stride;
  estimate_t est;  // local: the results of several threads may share a cache line
  prob_t *e = w->rows.data() + RowEmit * S;
  gatherRows(map->order[0]->obs, w->emit.data(), e, S, k0, k1);
  startRows(e, w->fwd.data(), S, k0, k1);
  for (int i = 1; i < n; i++) {
    size_t at = (size_t)4 * i * S;
    prob_t *norm = norms + (size_t)i * S;
    gatherRows(map->order[i]->obs, w->emit.data() + 64 * i, e, S, k0, k1);
    stepRows(w->fwd.data() + (at - 4 * S), w->trans.data() + 4 * (i - 1), w->identity[i - 1], e,
             w->fwdPre.data() + at, w->fwd.data() + at, norm, S, k0, k1);
    estimateRow(norm, k0, k1, &est);
  }
  *result = est;
}

// Sums C rows of numInds terms, each from 0 in ascending order as the plain
// engine does, side by side so that the C chains overlap.
template <int C>
void sumRows(const prob_t *const *rows, int numInds, prob_t *out) {
  prob_t s[C];
  for (int c = 0; c < C; c++) s[c] = 0;
  for (int k = 0; k < numInds; k++)
    for (int c = 0; c < C; c++) s[c] += rows[c][k];
  for (int c = 0; c < C; c++) out[c] = s[c];
}

// The update of computeDist from the two sums: the mean of both parents'
// expectations on one shared location, else one each.
void storeUpdate(prob_t *distMoth, prob_t *distFath, prob_t sumMoth, prob_t sumFath, int numInds) {
  if (distMoth == distFath) {
    *distMoth = 0.5 * (sumMoth + sumFath) / numInds;
  } else {
    *distMoth = sumMoth / numInds;
    *distFath = sumFath / numInds;
  }
}

// A few parameter pairs (intervals or error rates) whose share rows are
// complete and wait for their sums.
struct pending_t {
  prob_t *moth[ChainGroup], *fath[ChainGroup];
  const prob_t *rows[2 * ChainGroup];  // maternal and paternal share row of each pair
  int count = 0;
};

// Sums the share rows of the pending pairs and stores their updates. Without
// individuals nothing is learnt: the values stay.
void flushPending(pending_t *p, int numInds) {
  int count = p->count;
  p->count = 0;
  if (numInds <= 0) return;
  prob_t sums[2 * ChainGroup];
  if (count == ChainGroup) {
    sumRows<2 * ChainGroup>(p->rows, numInds, sums);
  } else {
    for (int c = 0; c < count; c++) sumRows<2>(p->rows + 2 * c, numInds, sums + 2 * c);
  }
  for (int c = 0; c < count; c++) storeUpdate(p->moth[c], p->fath[c], sums[2 * c], sums[2 * c + 1], numInds);
}

void addPending(pending_t *p, prob_t *moth, prob_t *fath, const prob_t *shareMoth, const prob_t *shareFath) {
  p->moth[p->count] = moth;
  p->fath[p->count] = fath;
  p->rows[2 * p->count] = shareMoth;
  p->rows[2 * p->count + 1] = shareFath;
  p->count++;
}

// The backward pass over individuals k0..k1-1, with the EM shares of every
// interval and every interior error rate taken as soon as their inputs are
// there (the plain engine takes them after the pass, from the same values;
// the tables of this step hold the parameters of its start, so updating a
// pair at once changes nothing else in the step). A fit on one thread
// (`alone`) puts the shares of a few pairs in scratch rows and updates them
// group by group; the chunks of a fit across threads put them in the share
// tables, for updateGroup once every chunk is done. Pairs below 1e-7 in both
// parents become 0 without shares.
void backwardChunk(map_t *map, mapLlhdWork_t *w, int k0, int k1, bool alone) {
  const int n = map->numMarks, S = w->stride;
  prob_t *e = w->rows.data() + RowEmit * S;
  prob_t *pre = w->rows.data() + RowPre * S;
  prob_t *norm = w->rows.data() + RowNorm * S;
  prob_t *next = w->rows.data() + RowBwdA * S;  // backward probs at i + 1
  prob_t *cur = w->rows.data() + RowBwdB * S;
  const int numInds = map->ped->numInds;
  pending_t recs, errs;
  gatherRows(map->order[n - 1]->obs, w->emit.data() + 64 * (n - 1), e, S, k0, k1);
  startRows(e, next, S, k0, k1);
  for (int i = n - 2; i >= 0; i--) {
    size_t at = (size_t)4 * i * S;
    gatherRows(map->order[i]->obs, w->emit.data() + 64 * i, e, S, k0, k1);
    if (w->identity[i]) {
      if (alone) map->recombsMoth[i] = map->recombsFath[i] = 0;
    } else {
      prob_t *share = alone ? w->rows.data() + (RowRecShares + 2 * recs.count) * S
                            : w->recShare.data() + (size_t)2 * i * S;
      intervalShares(next, w->fwd.data() + at, w->trans.data() + 4 * i, share, share + S, S, k0, k1);
      if (alone) {
        addPending(&recs, &map->recombsMoth[i], &map->recombsFath[i], share, share + S);
        if (recs.count == ChainGroup) flushPending(&recs, numInds);
      }
    }
    stepRows(next, w->trans.data() + 4 * i, w->identity[i], e, pre, cur, norm, S, k0, k1);
    if (i > 0 && w->exactErr[i]) {
      if (alone) map->errorsMoth[i] = map->errorsFath[i] = 0;
    } else if (i > 0) {
      prob_t *share = alone ? w->rows.data() + (RowErrShares + 2 * errs.count) * S
                            : w->errShare.data() + (size_t)2 * i * S;
      errorShares(pre, w->fwdPre.data() + at, map->order[i]->obs, w->errTrans.data() + 4 * i, share,
                  share + S, S, k0, k1);
      if (alone) {
        addPending(&errs, &map->errorsMoth[i], &map->errorsFath[i], share, share + S);
        if (errs.count == ChainGroup) flushPending(&errs, numInds);
      }
    }
    std::swap(next, cur);
  }
  if (alone) {
    flushPending(&recs, numInds);
    flushPending(&errs, numInds);
  }
}

// Pairs updated by one updateGroup of a fit across threads: intervals
// 0..n-2, then the interior error rates 1..n-2, ChainGroup at a time.
int numUpdateItems(int n) { return n >= 2 ? (n - 1) + (n - 2) : 0; }
int numGroups(int n) { return (numUpdateItems(n) + ChainGroup - 1) / ChainGroup; }

void updateGroup(map_t *map, const mapLlhdWork_t *w, int g) {
  int n = map->numMarks, S = w->stride;
  int end = std::min(numUpdateItems(n), (g + 1) * ChainGroup);
  pending_t p;
  for (int it = g * ChainGroup; it < end; it++) {
    bool interval = it < n - 1;
    int at = interval ? it : it - (n - 1) + 1;
    prob_t *moth = interval ? &map->recombsMoth[at] : &map->errorsMoth[at];
    prob_t *fath = interval ? &map->recombsFath[at] : &map->errorsFath[at];
    if (interval ? w->identity[at] : w->exactErr[at]) {
      *moth = *fath = 0;
      continue;
    }
    const prob_t *share = (interval ? w->recShare.data() : w->errShare.data()) + (size_t)2 * at * S;
    addPending(&p, moth, fath, share, share + S);
  }
  flushPending(&p, map->ped->numInds);
}

// The exact log-likelihood of a step from its normalisers: ln of each, summed
// in the plain engine's order (positions ascending, individuals ascending
// within each), times log10 e.
prob_t exactLlhd(const map_t *map, const mapLlhdWork_t *w, const prob_t *norms) {
  int numInds = std::max(map->ped->numInds, 0), S = w->stride;
  prob_t sum = 0;
  for (int i = 1; i < map->numMarks; i++) {
    const prob_t *row = norms + (size_t)i * S;
    for (int k = 0; k < numInds; k++) sum += std::log(row[k]);
  }
  return sum * Log10e;
}

// What is known of the log-likelihood of one step.
struct stepLlhd_t {
  const prob_t *norms = nullptr;  // the step's normalisers
  prob_t approx = 0;              // estimate, base 10
  prob_t bound = 0;               // |approx - exact| is below this
  bool usable = false;            // the estimate and its bound are finite
  bool exactKnown = false;
  prob_t exact = 0;
};

// Turns the estimates of the chunks into the step's estimate and bound. The
// exact sum of N terms differs from the true one by at most about N u A (A
// the sum of the magnitudes of the terms), the estimate by at most about
// (N + M) u A with M logarithms; the bound is BoundSafety times their sum.
stepLlhd_t summarise(const prob_t *norms, const estimate_t *chunks, int numChunks) {
  stepLlhd_t s;
  s.norms = norms;
  prob_t sum = 0, terms = 0, logs = 0;
  for (int c = 0; c < numChunks; c++) {
    sum += chunks[c].sum;
    terms += chunks[c].terms;
    logs += chunks[c].logs;
  }
  prob_t magnitude = std::fabs(sum) + terms * 1e-15;
  s.approx = sum * Log10e;
  s.bound = BoundSafety * ((2 * terms + logs + 4) * Unit * magnitude + terms * Unit) * Log10e;
  s.usable = std::isfinite(sum) && std::isfinite(s.bound);
  return s;
}

prob_t exactOf(const map_t *map, const mapLlhdWork_t *w, stepLlhd_t *s) {
  if (!s->exactKnown) {
    s->exact = exactLlhd(map, w, s->norms);
    s->exactKnown = true;
  }
  return s->exact;
}

// The stop rule of the plain engine, "go on while the gain exceeds MinGain",
// decided on the estimates where they tell, else on the exact values.
bool goOn(const map_t *map, const mapLlhdWork_t *w, stepLlhd_t *cur, stepLlhd_t *prev) {
  if ((cur->usable || cur->exactKnown) && (prev->usable || prev->exactKnown)) {
    prob_t a = cur->exactKnown ? cur->exact : cur->approx;
    prob_t b = prev->exactKnown ? prev->exact : prev->approx;
    prob_t slack = (cur->exactKnown ? 0 : cur->bound) + (prev->exactKnown ? 0 : prev->bound) + 1e-300;
    prob_t gain = a - b;
    if (gain - MinGain > slack) return true;
    if (MinGain - gain > slack) return false;
  }
  return exactOf(map, w, cur) - exactOf(map, w, prev) > MinGain;
}

// One EM step on the calling thread; its normalisers go into norms.
stepLlhd_t stepSerial(map_t *map, mapLlhdWork_t *w, prob_t *norms) {
  int numInds = std::max(map->ped->numInds, 0);
  prepareTables(map, w);
  estimate_t est;
  forwardChunk(map, w, norms, 0, numInds, &est);
  backwardChunk(map, w, 0, numInds, true);
  return summarise(norms, &est, 1);
}

void fitSerial(map_t *map, mapLlhdWork_t *w) {
  prob_t *norms[2] = {w->norms[0].data(), w->norms[1].data()};
  stepLlhd_t prev, cur = stepSerial(map, w, norms[0]);
  for (int t = 1;; t++) {
    prev = cur;
    cur = stepSerial(map, w, norms[t & 1]);
    if (!goOn(map, w, &cur, &prev)) break;
  }
  map->logLlhd = exactOf(map, w, &cur);
}

// The individuals of thread t of a team of size T: equal runs of whole cache
// lines, the last one cut at numInds.
void chunkOf(int t, int T, int numInds, int *k0, int *k1) {
  int per = (numInds + T - 1) / T;
  per = (per + RowAlign - 1) / RowAlign * RowAlign;
  *k0 = std::min(numInds, t * per);
  *k1 = std::min(numInds, *k0 + per);
}

// The fit with the individuals split across a team: each thread runs both
// passes over its own individuals, then the sums over individuals are taken
// item by item (each in the fixed order) and the stop rule is applied.
void fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads) {
  int numInds = map->ped->numInds;
  int groups = numGroups(map->numMarks);
  prob_t *norms[2] = {w->norms[0].data(), w->norms[1].data()};
  std::vector<estimate_t> chunks(numThreads);
  stepLlhd_t prev, cur;
  bool stop = false;
  int step = 0;
  (void)numThreads;
  QORV_OMP(parallel num_threads(numThreads)) {
    int t = threadIndex(), T = teamSize(), k0, k1;
    chunkOf(t, T, numInds, &k0, &k1);
    QORV_OMP(single)
    prepareTables(map, w);
    // Three meetings per EM step: after the passes, after the updates, and
    // after the stop rule (which also lays out the next step's tables).
    for (;;) {
      prob_t *stepNorms = norms[step & 1];
      chunks[t] = estimate_t();
      forwardChunk(map, w, stepNorms, k0, k1, &chunks[t]);
      backwardChunk(map, w, k0, k1, false);
      QORV_OMP(barrier)
      QORV_OMP(for schedule(dynamic, 1))
      for (int g = 0; g < groups; g++) updateGroup(map, w, g);
      QORV_OMP(single) {
        prev = cur;
        cur = summarise(stepNorms, chunks.data(), T);
        if (step > 0 && !goOn(map, w, &cur, &prev)) stop = true;
        step++;
        if (!stop) prepareTables(map, w);
      }
      if (stop) break;
    }
  }
  map->logLlhd = exactOf(map, w, &cur);
}

}  // namespace

void computeMapLlhdFast(map_t *map, mapLlhdWork_t *work, int numThreads) {
  if (map->numMarks <= 0) return;
  int numInds = std::max(map->ped->numInds, 0);
  int threads = std::min(resolveThreads(numThreads), numInds / MinIndsPerThread);
  layOut(work, map->numMarks, numInds, threads > 1);
  setStartValues(map);
  if (threads > 1)
    fitThreaded(map, work, threads);
  else
    fitSerial(map, work);
}

int fitThreadsFor(int numThreads, int numMarks, int numInds) {
  const int MinInds = 128, MinCells = 16384;
  double cells = (double)std::max(numMarks, 0) * std::max(numInds, 0);
  int byInds = std::max(numInds, 0) / MinInds;
  int byCells = (int)std::min(cells / MinCells, 1e6);
  return std::max(1, std::min(resolveThreads(numThreads), std::min(byInds, byCells)));
}

void reserveMapLlhdWork(mapLlhdWork_t *work, int numMarks, int numInds, int numThreads) {
  int threads = std::min(resolveThreads(numThreads), std::max(numInds, 0) / MinIndsPerThread);
  layOut(work, std::max(numMarks, 1), std::max(numInds, 0), threads > 1);
}

void computeMapLlhdFast(map_t *map) {
  mapLlhdWork_t work;
  computeMapLlhdFast(map, &work, 1);
}

}  // namespace qorv
