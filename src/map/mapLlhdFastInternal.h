// Internal to the fast likelihood engine (mapLlhdFast*.cpp): its kernels over
// the individuals of one row, its estimate of the log-likelihood with an
// error bound, and the layout of its workspace. Include it from nowhere else.
//
// The arithmetic is that of the plain engine; every sum is written out in the
// plain engine's order of terms, so each value comes out with the same bits.
// Sums that the plain engine starts at 0 start here at their first term:
// every term is a product of non-negative numbers (or NaN), and 0 + x is x
// for all of them.
//
// Rows: a table row holds one value per individual, stride values long; a
// 4-state row is four such rows (state s at s * stride). The kernels work on
// individuals k0..k1-1.
#pragma once

#include <algorithm>

#include "map/mapLlhdFast.h"
#include "util/threadPool.h"

namespace qorv {
namespace fastLlhd {

// ---------------------------------------------------------------------------
// Kernels (mapLlhdFastKernels.cpp)

// Spreads the 4-state table entries of each individual's observation code
// over four rows.
void gatherRows(const obs_t *obs, const prob_t *table, prob_t *__restrict e, int stride, int k0, int k1);

// Start of a pass: 0.25 x emission.
void startRows(const prob_t *__restrict e, prob_t *__restrict cur, int stride, int k0, int k1);

// One step of a pass: the prediction from the previous position through the
// interval's change probabilities q (or unchanged when the transition is
// exact), weighed with the emission and normalised. Writes the prediction,
// the new probabilities and the normaliser of each individual.
void stepRows(const prob_t *__restrict prev, const prob_t *q, bool identity, const prob_t *__restrict e,
              prob_t *__restrict pre, prob_t *__restrict cur, prob_t *__restrict norm, int stride, int k0,
              int k1);

// The prediction of stepRows alone, into pre.
void predictRows(const prob_t *__restrict prev, const prob_t *q, bool identity, prob_t *__restrict pre,
                 int stride, int k0, int k1);

// EM shares of an interval: the backward probabilities at its right end, the
// forward probabilities at its left end.
void intervalShares(const prob_t *__restrict bwd, const prob_t *__restrict fwd, const prob_t *q,
                    prob_t *__restrict moth, prob_t *__restrict fath, int stride, int k0, int k1);

// EM shares of a marker's error rates: the joint prediction of both
// neighbours (backward times forward) against the indicator of the observed
// states.
void errorShares(const prob_t *__restrict bwdPre, const prob_t *__restrict fwdPre, const obs_t *obs,
                 const prob_t *q, prob_t *__restrict moth, prob_t *__restrict fath, int stride, int k0,
                 int k1);

// ---------------------------------------------------------------------------
// Log-likelihood estimate (mapLlhdFastEstimate.cpp)
//
// The log-likelihood of an EM step is needed exactly only for the map that
// the fit returns; every other step only decides, by its gain over the step
// before, whether to go on. That decision is first taken on an estimate from
// one logarithm per block of products of normalisers, with a bound on its
// error far wider than the rounding of either sum; only a gain too close to
// the limit to tell, and the last step, take the exact sum of one logarithm
// per normaliser in the plain engine's order.

// Estimate of the sum of ln b over a chunk of rows.
struct estimate_t {
  prob_t sum = 0;    // sum of the logarithms taken
  double terms = 0;  // normalisers covered
  double logs = 0;   // logarithms taken
};

// Adds the normalisers b[k0..k1-1] of one row to the estimate.
void estimateRow(const prob_t *b, int k0, int k1, estimate_t *est);

// The same for a block of at most ColumnLanes individuals of a fit across
// threads, taken down the positions instead of along the rows: one running
// product per individual over up to ColumnRun rows, then one logarithm per
// individual. (Along rows of a few dozen individuals the estimate would take
// a logarithm per four normalisers, and the logarithms would cost a third of
// the fit.)
const int ColumnLanes = 32;
struct columnProducts_t {
  prob_t lane[ColumnLanes];
  int firstRow = 0;  // the rows of norms multiplied into the lanes so far
  int numRows = 0;
};

// Multiplies row `row` of norms (rows `stride` apart) into the lanes of
// individuals k0..k1-1 (k1 - k0 <= ColumnLanes), taking the logarithms after
// ColumnRun rows.
void estimateColumnRow(const prob_t *norms, int stride, int row, int k0, int k1, columnProducts_t *c,
                       estimate_t *est);
// Takes the logarithms of the rows multiplied so far.
void finishColumns(const prob_t *norms, int stride, int k0, int k1, columnProducts_t *c, estimate_t *est);

// Where the normalisers of one step are: per block of blockInds individuals
// (the last one cut short) a table with row i at i * stride.
struct normsView_t {
  const prob_t *const *blocks = nullptr;
  int numBlocks = 0;
  int blockInds = 0;
  int stride = 0;
};

// What is known of the log-likelihood of one step.
struct stepLlhd_t {
  normsView_t norms;    // the step's normalisers
  prob_t approx = 0;    // estimate, base 10
  prob_t bound = 0;     // |approx - exact| is below this
  bool usable = false;  // the estimate and its bound are finite
  bool exactKnown = false;
  prob_t exact = 0;
};

// The step's estimate and bound from the estimates of its chunks.
stepLlhd_t summarise(const normsView_t &norms, const estimate_t *chunks, int numChunks);

// The exact log-likelihood of *s, computed once and kept in *s.
prob_t exactOf(const map_t *map, stepLlhd_t *s);

// The stop rule of the plain engine, "go on while the gain exceeds MinGain",
// decided on the estimates where they tell, else on the exact values.
bool goOn(const map_t *map, stepLlhd_t *cur, stepLlhd_t *prev);

// ---------------------------------------------------------------------------
// The workspace of a fit (mapLlhdFastLayout.cpp)

// Intervals (or error rates) whose sums over individuals are run side by side.
const int ChainGroup = 4;

// Rows of the backward pass in mapLlhdWork_t::rows.
enum : int {
  RowBwdA = 0,
  RowBwdB = 4,
  RowPre = 8,
  RowEmit = 12,
  RowNorm = 16,
  RowRecShares = 17,                   // 2 x ChainGroup share rows of intervals (a fit on one thread)
  RowErrShares = 17 + 2 * ChainGroup,  // and of error rates
  NumRows = 17 + 4 * ChainGroup,
  RowFwdPre = RowRecShares  // a block of a fit across threads: a forward prediction (4 rows)
};

// The tables in the slot of a block of a fit across threads, in rows of
// BlockInds per position, numMarks positions each (offsets in such runs):
// forward probabilities (4 rows), the shares of the
// intervals and of the error rates (2 rows each), then the rows of the
// backward pass. The normalisers are kept apart (see mapLlhdWork_t).
enum : int { SlotFwd = 0, SlotRecShares = 4, SlotErrShares = 6, SlotRows = 8 };

// The blocks of individuals of a fit across threads: runs of whole cache
// lines fixed by the number of individuals alone, never by the number of
// threads, so that the step's estimate (summed block by block in block
// order) is the same whichever thread ran which block.
const int BlockInds = 32;
static_assert(BlockInds <= ColumnLanes, "a block estimates in one lane per individual");
inline int numBlocks(int numInds) { return (std::max(numInds, 0) + BlockInds - 1) / BlockInds; }

// The positions 0..n-2 of the backward pass of a fit across threads, whose
// pairs (the interval to the right and the error rates) are summed over
// individuals SegmentLen positions at a time.
const int SegmentLen = 16;
inline int numSegments(int n) { return n >= 2 ? (n - 1 + SegmentLen - 1) / SegmentLen : 0; }

// The spare-inclusive number of block slots of a fit of numInds individuals
// on `threads` threads (see parallelForAttempts).
int blockSlots(int numInds, int threads);

// Grows the workspace's tables for a fit of numMarks x numInds on `threads`
// threads: whole-width tables on one thread, block slots across threads.
void layOut(mapLlhdWork_t *w, int numMarks, int numInds, int threads);

// ---------------------------------------------------------------------------
// The passes of an EM step (mapLlhdFast.cpp) and the fit across threads
// (mapLlhdFastThreaded.cpp)

// The tables one pass over a run of individuals works in: the workspace's
// whole-width tables for a fit on one thread, a slot of a block for a fit
// across threads. The individuals first..first+count-1 are the columns
// 0..count-1 of every row. A block keeps no forward predictions (fwdPre
// null): they are computed again where the backward pass needs them.
struct chunk_t {
  prob_t *fwd, *fwdPre, *norms, *recShare, *errShare, *rows;
  int stride, first, count;
};

const unsigned AllCodes = 0xffff;

// The transitions and emissions of an EM step, for the observation codes in
// the mask `codes`.
void prepareTables(const map_t *map, stepTables_t *t, unsigned codes);
// The observation codes a map's emissions are built from.
unsigned usedCodes(const map_t *map);
// The chunk of block `block` in slot `slot` of table set `set`, writing the
// set's normalisers `normsOf`.
chunk_t blockChunk(mapLlhdWork_t *w, int block, int slot, int set, int normsOf, int numInds);
// The forward pass over a chunk and its estimate; false when a block stopped
// because another copy of it finished first.
bool forwardChunk(const map_t *map, const stepTables_t *t, const chunk_t &c, bool block, estimate_t *result);
// The backward pass over a chunk with the EM shares (updates on one thread,
// `alone`; share tables and leftSegment(seg) per segment left for a block);
// false when a block stopped early.
bool backwardChunk(map_t *map, const stepTables_t *t, const chunk_t &c, bool alone,
                   detail::callRef_t<void(int)> leftSegment);
// One EM step on the calling thread in the tables t; its normalisers go into
// norms.
stepLlhd_t stepSerial(map_t *map, mapLlhdWork_t *w, stepTables_t *t, prob_t *norms, const normsView_t &view,
                      unsigned codes = AllCodes);
// The whole fit with the blocks of individuals spread over numThreads threads.
void fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads);

}  // namespace fastLlhd
}  // namespace qorv
