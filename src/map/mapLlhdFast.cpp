// The drivers of the fast engine: the layout of the workspace, the tables of
// an EM step, both passes over a chunk of individuals with the updates they
// feed, and the fit on one thread or across the pool.
#include "map/mapLlhdFast.h"

#include <algorithm>

#include "map/mapLlhd.h"
#include "map/mapLlhdCommon.h"
#include "map/mapLlhdFastInternal.h"
#include "util/parallel.h"
#include "util/threadPool.h"

namespace qorv {

using namespace fastLlhd;
using namespace mapLlhdCommon;

namespace {

// Rows start on 64-byte boundaries of the table, so that the individuals of
// different threads never share a cache line.
const int RowAlign = 8;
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
  NumRows = 17 + 4 * ChainGroup
};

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
    for (int o = 0; o < 16; o++)
      for (int l = 0; l < 4; l++) w->emit[64 * i + 4 * o + l] = emission(o, l, q, exact);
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

// The blocks of individuals of a fit across threads: runs of whole cache
// lines fixed by the number of individuals alone, never by the number of
// threads, so that the step's estimate (summed block by block in block
// order) is the same whichever thread ran which block.
const int BlockInds = 32;
int numBlocks(int numInds) { return (std::max(numInds, 0) + BlockInds - 1) / BlockInds; }

// The fit with the blocks of individuals spread over the pool: per EM step
// both passes of every block, then the sums over individuals item by item
// (each in the fixed order of the individuals), then the stop rule on the
// calling thread. The threads sleep between the steps.
void fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads) {
  int numInds = map->ped->numInds;
  int blocks = numBlocks(numInds);
  int groups = numGroups(map->numMarks);
  prob_t *norms[2] = {w->norms[0].data(), w->norms[1].data()};
  std::vector<estimate_t> estimates(blocks);
  stepLlhd_t prev, cur;
  prepareTables(map, w);
  for (int step = 0;; step++) {
    prob_t *stepNorms = norms[step & 1];
    parallelFor(blocks, numThreads, [&](int64_t b) {
      int k0 = (int)b * BlockInds, k1 = std::min(numInds, k0 + BlockInds);
      forwardChunk(map, w, stepNorms, k0, k1, &estimates[b]);
      backwardChunk(map, w, k0, k1, false);
    });
    parallelFor(groups, numThreads, [&](int64_t g) { updateGroup(map, w, (int)g); });
    prev = cur;
    cur = summarise(stepNorms, estimates.data(), blocks);
    if (step > 0 && !goOn(map, w, &cur, &prev)) break;
    prepareTables(map, w);
  }
  map->logLlhd = exactOf(map, w, &cur);
}

}  // namespace

void computeMapLlhdFast(map_t *map, mapLlhdWork_t *work, int numThreads) {
  if (map->numMarks <= 0) return;
  int numInds = std::max(map->ped->numInds, 0);
  int threads = std::min(resolveThreads(numThreads), numBlocks(numInds));
  layOut(work, map->numMarks, numInds, threads > 1);
  setStartValues(map);
  if (threads > 1)
    fitThreaded(map, work, threads);
  else
    fitSerial(map, work);
}

int fitThreadsFor(int numThreads, int numMarks, int numInds) {
  const int MinInds = 128, MinCells = 16384, MinSplitThreads = 4;
  double cells = (double)std::max(numMarks, 0) * std::max(numInds, 0);
  int byInds = std::max(numInds, 0) / MinInds;
  int byCells = (int)std::min(cells / MinCells, 1e6);
  int threads = std::min(resolveThreads(numThreads), std::min(byInds, byCells));
  // The split fit does about twice the work of the serial one (measured: 300
  // markers x 300 individuals took 30 ms alone and 62 ms on two threads), so
  // it pays only from four threads on.
  return threads >= MinSplitThreads ? threads : 1;
}

void reserveMapLlhdWork(mapLlhdWork_t *work, int numMarks, int numInds, int numThreads) {
  int threads = std::min(resolveThreads(numThreads), numBlocks(numInds));
  layOut(work, std::max(numMarks, 1), std::max(numInds, 0), threads > 1);
}

void computeMapLlhdFast(map_t *map) {
  mapLlhdWork_t work;
  computeMapLlhdFast(map, &work, 1);
}

}  // namespace qorv