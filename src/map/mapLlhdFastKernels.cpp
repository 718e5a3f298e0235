#include "map/mapLlhdFastInternal.h"
#include "util/parallel.h"

namespace qorv {
namespace fastLlhd {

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

namespace {

// The common tail of both loops of stepRows: stores the prediction r of
// individual k, weighs it with the emission and normalises.
inline void weighRow(prob_t r0, prob_t r1, prob_t r2, prob_t r3, const prob_t *__restrict e,
                     prob_t *__restrict pre, prob_t *__restrict cur, prob_t *__restrict norm, int S, int k) {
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

}  // namespace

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
    for (int k = k0; k < k1; k++)
      weighRow(prev[k], prev[S + k], prev[2 * S + k], prev[3 * S + k], e, pre, cur, norm, S, k);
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
    weighRow(r0, r1, r2, r3, e, pre, cur, norm, S, k);
  }
}

QORV_KERNEL void predictRows(const prob_t *__restrict prev, const prob_t *q, bool identity,
                             prob_t *__restrict pre, int stride, int k0, int k1) {
  const prob_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const int S = stride;
  if (identity) {
    for (int s = 0; s < 4; s++) {
      QORV_OMP(simd)
      for (int k = k0; k < k1; k++) pre[s * S + k] = prev[s * S + k];
    }
    return;
  }
  QORV_OMP(simd)
  for (int k = k0; k < k1; k++) {
    prob_t p0 = prev[k], p1 = prev[S + k], p2 = prev[2 * S + k], p3 = prev[3 * S + k];
    // As in stepRows, term by term.
    pre[k] = q0 * p0 + q1 * p1 + q2 * p2 + q3 * p3;
    pre[S + k] = q1 * p0 + q0 * p1 + q3 * p2 + q2 * p3;
    pre[2 * S + k] = q2 * p0 + q3 * p1 + q0 * p2 + q1 * p3;
    pre[3 * S + k] = q3 * p0 + q2 * p1 + q1 * p2 + q0 * p3;
  }
}

namespace {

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

}  // namespace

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

}  // namespace fastLlhd
}  // namespace qorv
