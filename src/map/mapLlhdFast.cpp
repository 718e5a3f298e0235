// The drivers of the fast engine: the tables of an EM step, both passes over
// a chunk of individuals with the updates they feed, and the fit on one
// thread (the fit across the pool is in mapLlhdFastThreaded.cpp, the
// workspace is laid out in mapLlhdFastLayout.cpp).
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

chunk_t wholeChunk(mapLlhdWork_t *w, prob_t *norms, int numInds) {
  return {w->fwd.data(), w->fwdPre.data(), norms, nullptr, nullptr, w->rows.data(), w->stride, 0, numInds};
}

// How often (in positions) a block's pass looks whether another copy of the
// block has finished first, so that a thread that lost its core and got it
// back leaves at once.
const int OvertakenCheck = 4;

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

}  // namespace

namespace fastLlhd {

// The transitions of every interval and the emissions of every position
// from the parameters at the start of an EM step. An observation's emission
// depends only on its code, so one row of 16 codes x 4 states per position
// replaces the plain engine's per-individual table. Only the codes in the
// mask `codes` are filled in (see usedCodes).
void prepareTables(const map_t *map, stepTables_t *t, unsigned codes) {
  int n = map->numMarks;
  for (int i = 0; i < n - 1; i++) {
    computeProbsRecomb(t->trans.data() + (4 * i), map->recombsMoth[i], map->recombsFath[i]);
    t->identity[i] = bothNegligible(map->recombsMoth[i], map->recombsFath[i]);
  }
  for (int i = 0; i < n; i++) {
    prob_t *q = t->errTrans.data() + (4 * i);
    computeProbsRecomb(q, map->errorsMoth[i], map->errorsFath[i]);
    bool exact = bothNegligible(map->errorsMoth[i], map->errorsFath[i]);
    t->exactErr[i] = exact;
    prob_t *e = t->emit.data() + 64 * i;
    if (exact) {
      for (int o = 0; o < 16; o++)
        if ((codes >> o) & 1)
          for (int l = 0; l < 4; l++) e[4 * o + l] = emission(o, l, q, true);
      continue;
    }
    // A code's sum is that of the code without its highest state plus the
    // term of that state: the ascending sum of emission, term by term, at a
    // quarter of the cost (this runs on the caller between the steps of a
    // fit across threads).
    for (int l = 0; l < 4; l++) e[l] = 0;
    for (int o = 1; o < 16; o++) {
      if (!((codes >> o) & 1)) continue;
      int top = o >= 8 ? 3 : o >= 4 ? 2 : o >= 2 ? 1 : 0;
      const prob_t *rest = e + 4 * (o ^ (1 << top));
      for (int l = 0; l < 4; l++) e[4 * o + l] = rest[l] + q[top ^ l];
    }
  }
}

// The observation codes of the map's individuals, with every code that the
// emission of one of them is built from (the code without its highest
// state, and so on): a fit across threads prepares its tables between its
// steps, while the pool's threads wait, and fills in those codes only.
unsigned usedCodes(const map_t *map) {
  unsigned codes = 1;  // code 0 is where every sum starts
  for (int i = 0; i < map->numMarks; i++) {
    const obs_t *obs = map->order[i]->obs;
    for (int k = 0; k < map->ped->numInds; k++) codes |= 1u << (obs[k] & 15);
  }
  for (int o = 15; o > 0; o--) {
    int top = o >= 8 ? 3 : o >= 4 ? 2 : o >= 2 ? 1 : 0;
    if ((codes >> o) & 1) codes |= 1u << (o ^ (1 << top));
  }
  return codes;
}

chunk_t blockChunk(mapLlhdWork_t *w, int block, int slot, int set, int normsOf, int numInds) {
  const size_t nB = (size_t)w->numMarks * BlockInds;
  prob_t *base = w->blocks[set].data() + w->blockSlot * slot;
  int first = block * BlockInds;
  return {base + SlotFwd * nB,
          nullptr,
          w->slotNorms[set][normsOf].data() + nB * slot,
          base + SlotRecShares * nB,
          base + SlotErrShares * nB,
          base + SlotRows * nB,
          BlockInds,
          first,
          std::min(BlockInds, numInds - first)};
}

// The forward pass over the individuals of a chunk: probabilities and
// predictions of every position, the normalisers (one row per position, row
// 0 unused) and their estimate. A block of a fit across threads estimates
// down its columns and may stop early. False when it stopped.
bool forwardChunk(const map_t *map, const stepTables_t *t, const chunk_t &c, bool block, estimate_t *result) {
  const int n = map->numMarks, S = c.stride, K = c.count;
  estimate_t est;  // local: the results of several threads may share a cache line
  columnProducts_t columns;
  prob_t *e = c.rows + RowEmit * S;
  gatherRows(map->order[0]->obs + c.first, t->emit.data(), e, S, 0, K);
  startRows(e, c.fwd, S, 0, K);
  for (int i = 1; i < n; i++) {
    if (block && i % OvertakenCheck == 0 && attemptOvertaken()) return false;
    size_t at = (size_t)4 * i * S;
    prob_t *norm = c.norms + (size_t)i * S;
    gatherRows(map->order[i]->obs + c.first, t->emit.data() + 64 * i, e, S, 0, K);
    prob_t *pre = c.fwdPre ? c.fwdPre + at : c.rows + RowFwdPre * S;
    stepRows(c.fwd + (at - 4 * S), t->trans.data() + 4 * (i - 1), t->identity[i - 1], e, pre, c.fwd + at,
             norm, S, 0, K);
    if (block)
      estimateColumnRow(c.norms, S, i, 0, K, &columns, &est);
    else
      estimateRow(norm, 0, K, &est);
  }
  if (block) finishColumns(c.norms, S, 0, K, &columns, &est);
  *result = est;
  return true;
}

// The backward pass over the individuals of a chunk, with the EM shares of
// every interval and every interior error rate taken as soon as their inputs
// are there (the plain engine takes them after the pass, from the same
// values; the tables of this step hold the parameters of its start, so
// updating a pair at once changes nothing else in the step). A fit on one
// thread (`alone`) puts the shares of a few pairs in scratch rows and updates
// them group by group; a block of a fit across threads puts them in its share
// tables, tells leftSegment(seg) each time it leaves a segment of positions
// (see stepRun_t in mapLlhdFastThreaded.cpp), and may stop early (false). Pairs
// below 1e-7 in both parents become 0 without shares.
bool backwardChunk(map_t *map, const stepTables_t *t, const chunk_t &c, bool alone,
                   detail::callRef_t<void(int)> leftSegment) {
  const int n = map->numMarks, S = c.stride, K = c.count;
  prob_t *e = c.rows + RowEmit * S;
  prob_t *pre = c.rows + RowPre * S;
  prob_t *norm = c.rows + RowNorm * S;
  prob_t *next = c.rows + RowBwdA * S;  // backward probs at i + 1
  prob_t *cur = c.rows + RowBwdB * S;
  const int numInds = map->ped->numInds;
  pending_t recs, errs;
  gatherRows(map->order[n - 1]->obs + c.first, t->emit.data() + 64 * (n - 1), e, S, 0, K);
  startRows(e, next, S, 0, K);
  for (int i = n - 2; i >= 0; i--) {
    if (!alone && i % OvertakenCheck == 0 && attemptOvertaken()) return false;
    size_t at = (size_t)4 * i * S;
    const obs_t *obs = map->order[i]->obs + c.first;
    gatherRows(obs, t->emit.data() + 64 * i, e, S, 0, K);
    if (t->identity[i]) {
      if (alone) map->recombsMoth[i] = map->recombsFath[i] = 0;
    } else {
      prob_t *share = alone ? c.rows + (RowRecShares + 2 * recs.count) * S : c.recShare + (size_t)2 * i * S;
      intervalShares(next, c.fwd + at, t->trans.data() + 4 * i, share, share + S, S, 0, K);
      if (alone) {
        addPending(&recs, &map->recombsMoth[i], &map->recombsFath[i], share, share + S);
        if (recs.count == ChainGroup) flushPending(&recs, numInds);
      }
    }
    stepRows(next, t->trans.data() + 4 * i, t->identity[i], e, pre, cur, norm, S, 0, K);
    if (i > 0 && t->exactErr[i]) {
      if (alone) map->errorsMoth[i] = map->errorsFath[i] = 0;
    } else if (i > 0) {
      prob_t *share = alone ? c.rows + (RowErrShares + 2 * errs.count) * S : c.errShare + (size_t)2 * i * S;
      const prob_t *fwdPre = c.fwdPre + at;
      if (!c.fwdPre) {
        // A block keeps no forward predictions: its slot stays small enough
        // for the caches, and the prediction costs less than its storage.
        prob_t *row = c.rows + RowFwdPre * S;
        predictRows(c.fwd + (at - 4 * S), t->trans.data() + 4 * (i - 1), t->identity[i - 1], row, S, 0, K);
        fwdPre = row;
      }
      errorShares(pre, fwdPre, obs, t->errTrans.data() + 4 * i, share, share + S, S, 0, K);
      if (alone) {
        addPending(&errs, &map->errorsMoth[i], &map->errorsFath[i], share, share + S);
        if (errs.count == ChainGroup) flushPending(&errs, numInds);
      }
    }
    std::swap(next, cur);
    if (!alone && i % SegmentLen == 0) leftSegment(i / SegmentLen);
  }
  if (alone) {
    flushPending(&recs, numInds);
    flushPending(&errs, numInds);
  }
  return true;
}

// One EM step on the calling thread in the tables t; its normalisers go into
// norms.
stepLlhd_t stepSerial(map_t *map, mapLlhdWork_t *w, stepTables_t *t, prob_t *norms, const normsView_t &view,
                      unsigned codes) {
  int numInds = std::max(map->ped->numInds, 0);
  prepareTables(map, t, codes);
  estimate_t est;
  chunk_t whole = wholeChunk(w, norms, numInds);
  forwardChunk(map, t, whole, false, &est);
  auto noSegments = [](int) {};
  backwardChunk(map, t, whole, true, detail::callRef_t<void(int)>(noSegments));
  return summarise(view, &est, 1);
}

}  // namespace fastLlhd

namespace {

void fitSerial(map_t *map, mapLlhdWork_t *w) {
  int numInds = std::max(map->ped->numInds, 0);
  prob_t *norms[2] = {w->norms[0].data(), w->norms[1].data()};
  const prob_t *blockOf[2] = {norms[0], norms[1]};  // the whole width as one block
  normsView_t views[2] = {{&blockOf[0], 1, numInds, w->stride}, {&blockOf[1], 1, numInds, w->stride}};
  stepLlhd_t prev, cur = stepSerial(map, w, &w->tables[0], norms[0], views[0]);
  for (int t = 1;; t++) {
    prev = cur;
    cur = stepSerial(map, w, &w->tables[0], norms[t & 1], views[t & 1]);
    if (!goOn(map, &cur, &prev)) break;
  }
  map->logLlhd = exactOf(map, &cur);
}

}  // namespace

void computeMapLlhdFast(map_t *map, mapLlhdWork_t *work, int numThreads) {
  if (map->numMarks <= 0) return;
  int numInds = std::max(map->ped->numInds, 0);
  int threads = std::min(resolveThreads(numThreads), numBlocks(numInds));
  layOut(work, map->numMarks, numInds, threads);
  setStartValues(map);
  if (threads > 1)
    fitThreaded(map, work, threads);
  else
    fitSerial(map, work);
}

void computeMapLlhdFast(map_t *map) {
  mapLlhdWork_t work;
  computeMapLlhdFast(map, &work, 1);
}

}  // namespace qorv