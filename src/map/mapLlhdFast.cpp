// The drivers of the fast engine: the tables of an EM step, both passes over
// a chunk of individuals with the updates they feed, and the fit on one
// thread or across the pool (the workspace is laid out in mapLlhdFastLayout.cpp).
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

// The transitions of every interval and the emissions of every position
// from the parameters at the start of an EM step. An observation's emission
// depends only on its code, so one row of 16 codes x 4 states per position
// replaces the plain engine's per-individual table.
void prepareTables(const map_t *map, stepTables_t *t) {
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
        for (int l = 0; l < 4; l++) e[4 * o + l] = emission(o, l, q, true);
      continue;
    }
    // A code's sum is that of the code without its highest state plus the
    // term of that state: the ascending sum of emission, term by term, at a
    // quarter of the cost (this runs on the caller between the steps of a
    // fit across threads).
    for (int l = 0; l < 4; l++) e[l] = 0;
    for (int o = 1; o < 16; o++) {
      int top = o >= 8 ? 3 : o >= 4 ? 2 : o >= 2 ? 1 : 0;
      const prob_t *rest = e + 4 * (o ^ (1 << top));
      for (int l = 0; l < 4; l++) e[4 * o + l] = rest[l] + q[top ^ l];
    }
  }
}

// The tables one pass over a run of individuals works in: the workspace's
// whole-width tables for a fit on one thread, a slot of a block for a fit
// across threads. The individuals first..first+count-1 are the columns
// 0..count-1 of every row.
struct chunk_t {
  prob_t *fwd, *fwdPre, *norms, *recShare, *errShare, *rows;
  int stride, first, count;
};

chunk_t wholeChunk(mapLlhdWork_t *w, prob_t *norms, int numInds) {
  return {w->fwd.data(), w->fwdPre.data(), norms, nullptr, nullptr, w->rows.data(), w->stride, 0, numInds};
}

chunk_t blockChunk(mapLlhdWork_t *w, int block, int slot, int parity, int numInds) {
  const size_t n = (size_t)w->numMarks, B = BlockInds;
  prob_t *base = w->blocks[parity].data() + w->blockSlot * slot;
  int first = block * BlockInds;
  return {base,
          base + 4 * n * B,
          base + 8 * n * B,
          base + 9 * n * B,
          base + 11 * n * B,
          base + 13 * n * B,
          BlockInds,
          first,
          std::min(BlockInds, numInds - first)};
}

// How often (in positions) a block's pass looks whether another copy of the
// block has finished first, so that a thread that lost its core and got it
// back leaves at once.
const int OvertakenCheck = 16;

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
    stepRows(c.fwd + (at - 4 * S), t->trans.data() + 4 * (i - 1), t->identity[i - 1], e, c.fwdPre + at,
             c.fwd + at, norm, S, 0, K);
    if (block)
      estimateColumnRow(c.norms, S, i, 0, K, &columns, &est);
    else
      estimateRow(norm, 0, K, &est);
  }
  if (block) finishColumns(c.norms, S, 0, K, &columns, &est);
  *result = est;
  return true;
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

// The backward pass over the individuals of a chunk, with the EM shares of
// every interval and every interior error rate taken as soon as their inputs
// are there (the plain engine takes them after the pass, from the same
// values; the tables of this step hold the parameters of its start, so
// updating a pair at once changes nothing else in the step). A fit on one
// thread (`alone`) puts the shares of a few pairs in scratch rows and updates
// them group by group; a block of a fit across threads puts them in its share
// tables, for the sums once every block is done, and may stop early. Pairs
// below 1e-7 in both parents become 0 without shares.
void backwardChunk(map_t *map, const stepTables_t *t, const chunk_t &c, bool alone) {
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
    if (!alone && i % OvertakenCheck == 0 && attemptOvertaken()) return;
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
      errorShares(pre, c.fwdPre + at, obs, t->errTrans.data() + 4 * i, share, share + S, S, 0, K);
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

// One EM step on the calling thread; its normalisers go into norms.
stepLlhd_t stepSerial(map_t *map, mapLlhdWork_t *w, prob_t *norms, const normsView_t &view) {
  int numInds = std::max(map->ped->numInds, 0);
  stepTables_t *t = &w->tables[0];
  prepareTables(map, t);
  estimate_t est;
  chunk_t whole = wholeChunk(w, norms, numInds);
  forwardChunk(map, t, whole, false, &est);
  backwardChunk(map, t, whole, true);
  return summarise(view, &est, 1);
}

void fitSerial(map_t *map, mapLlhdWork_t *w) {
  int numInds = std::max(map->ped->numInds, 0);
  prob_t *norms[2] = {w->norms[0].data(), w->norms[1].data()};
  const prob_t *blockOf[2] = {norms[0], norms[1]};  // the whole width as one block
  normsView_t views[2] = {{&blockOf[0], 1, numInds, w->stride}, {&blockOf[1], 1, numInds, w->stride}};
  stepLlhd_t prev, cur = stepSerial(map, w, norms[0], views[0]);
  for (int t = 1;; t++) {
    prev = cur;
    cur = stepSerial(map, w, norms[t & 1], views[t & 1]);
    if (!goOn(map, &cur, &prev)) break;
  }
  map->logLlhd = exactOf(map, &cur);
}

// The pairs of update group g of a fit across threads that take sums (those
// below 1e-7 in both parents do not), with the offsets of their maternal
// share rows in a block's slot (the paternal row follows at + BlockInds).
struct groupPairs_t {
  prob_t *moth[ChainGroup], *fath[ChainGroup];
  size_t offset[ChainGroup];
  int count = 0;
};

void listGroup(map_t *map, const stepTables_t *t, int g, groupPairs_t *p, bool zeroExact) {
  const int n = map->numMarks;
  const size_t nB = (size_t)n * BlockInds;
  int end = std::min(numUpdateItems(n), (g + 1) * ChainGroup);
  p->count = 0;
  for (int it = g * ChainGroup; it < end; it++) {
    bool interval = it < n - 1;
    int at = interval ? it : it - (n - 1) + 1;
    prob_t *moth = interval ? &map->recombsMoth[at] : &map->errorsMoth[at];
    prob_t *fath = interval ? &map->recombsFath[at] : &map->errorsFath[at];
    if (interval ? t->identity[at] : t->exactErr[at]) {
      if (zeroExact) *moth = *fath = 0;
      continue;
    }
    p->moth[p->count] = moth;
    p->fath[p->count] = fath;
    p->offset[p->count] = (interval ? 9 : 11) * nB + (size_t)2 * at * BlockInds;
    p->count++;
  }
}

// Sums C share rows over every individual, block after block and each block
// in ascending order (so in the order of the individuals, from 0, as the
// plain engine sums), side by side so that the C chains overlap.
template <int C>
void sumBlocks(const prob_t *const *slots, int numBlocks, int numInds, const size_t *offset, prob_t *out) {
  prob_t s[C];
  for (int c = 0; c < C; c++) s[c] = 0;
  for (int b = 0; b < numBlocks; b++) {
    const prob_t *rows[C];
    for (int c = 0; c < C; c++) rows[c] = slots[b] + offset[c];
    int count = std::min(BlockInds, numInds - b * BlockInds);
    for (int k = 0; k < count; k++)
      for (int c = 0; c < C; c++) s[c] += rows[c][k];
  }
  for (int c = 0; c < C; c++) out[c] = s[c];
}

// The sums of group g's pairs (maternal, paternal per pair) into out.
void sumGroup(map_t *map, const stepTables_t *t, int g, const prob_t *const *slots, prob_t *out) {
  groupPairs_t p;
  listGroup(map, t, g, &p, false);
  int numInds = map->ped->numInds, blocks = numBlocks(numInds);
  size_t offsets[2 * ChainGroup];
  for (int c = 0; c < p.count; c++) {
    offsets[2 * c] = p.offset[c];
    offsets[2 * c + 1] = p.offset[c] + BlockInds;
  }
  if (p.count == ChainGroup) {
    sumBlocks<2 * ChainGroup>(slots, blocks, numInds, offsets, out);
  } else {
    for (int c = 0; c < p.count; c++) sumBlocks<2>(slots, blocks, numInds, offsets + 2 * c, out + 2 * c);
  }
}

// The work of one EM step of a fit across threads on the tables of one
// parity (see mapLlhdWork_t), whose results the next steps read.
struct stepRun_t {
  map_t *map = nullptr;
  mapLlhdWork_t *w = nullptr;
  int parity = 0;
  std::vector<estimate_t> slotEstimates;  // per block slot
  std::vector<int> blockSlotOf, groupSlotOf;
  std::vector<const prob_t *> blockBase, blockNorms;  // per block: its result's slot and normalisers

  // Both passes of block b into a slot.
  void block(int64_t b, int slot) {
    chunk_t c = blockChunk(w, (int)b, slot, parity, map->ped->numInds);
    if (forwardChunk(map, &w->tables[parity], c, true, &slotEstimates[slot]))
      backwardChunk(map, &w->tables[parity], c, false);
  }
  // The sums of update group g into a slot.
  void group(int64_t g, int slot) {
    sumGroup(map, &w->tables[parity], (int)g, blockBase.data(),
             w->groupSums[parity].data() + 2 * ChainGroup * slot);
  }
};

// The fit with the blocks of individuals spread over the pool: per EM step
// both passes of every block, each into a slot of its own, then the sums
// over individuals group by group (each in the fixed order of the
// individuals), then the updates and the stop rule on the calling thread.
// The threads sleep between the steps. A block or group held up on a thread
// that lost its core is computed again by the caller, and the first copy to
// finish counts (every copy gives the same bits); the copy held up may go on
// until the step after next, which waits for it before reusing the tables
// of its parity.
void fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads) {
  const int numInds = map->ped->numInds, n = map->numMarks;
  const int blocks = numBlocks(numInds), groups = numGroups(n);
  stepRun_t runs[2];
  for (int p = 0; p < 2; p++) {
    stepRun_t &r = runs[p];
    r.map = map;
    r.w = w;
    r.parity = p;
    r.slotEstimates.resize(blockSlots(numInds, numThreads));
    r.blockSlotOf.resize(blocks);
    r.groupSlotOf.resize(groups);
    r.blockBase.resize(blocks);
    r.blockNorms.resize(blocks);
  }
  auto blockTask0 = [&](int64_t b, int slot) { runs[0].block(b, slot); };
  auto blockTask1 = [&](int64_t b, int slot) { runs[1].block(b, slot); };
  auto groupTask0 = [&](int64_t g, int slot) { runs[0].group(g, slot); };
  auto groupTask1 = [&](int64_t g, int slot) { runs[1].group(g, slot); };
  std::vector<estimate_t> estimates(blocks);
  stepLlhd_t prev, cur;
  // Last: their destructors wait for the copies still running.
  pendingAttempts_t blockCalls[2], groupCalls[2];
  for (int step = 0;; step++) {
    const int p = step & 1;
    stepRun_t &r = runs[p];
    blockCalls[p].finish();
    groupCalls[p].finish();
    prepareTables(map, &w->tables[p]);
    if (p == 0)
      blockCalls[0].start(blocks, numThreads, r.blockSlotOf.data(), blockTask0);
    else
      blockCalls[1].start(blocks, numThreads, r.blockSlotOf.data(), blockTask1);
    for (int b = 0; b < blocks; b++) {
      chunk_t c = blockChunk(w, b, r.blockSlotOf[b], p, numInds);
      r.blockBase[b] = c.fwd;
      r.blockNorms[b] = c.norms;
      estimates[b] = r.slotEstimates[r.blockSlotOf[b]];
    }
    if (p == 0)
      groupCalls[0].start(groups, numThreads, r.groupSlotOf.data(), groupTask0);
    else
      groupCalls[1].start(groups, numThreads, r.groupSlotOf.data(), groupTask1);
    for (int g = 0; g < groups; g++) {
      groupPairs_t pairs;
      listGroup(map, &w->tables[p], g, &pairs, true);
      const prob_t *sums = w->groupSums[p].data() + 2 * ChainGroup * r.groupSlotOf[g];
      for (int c = 0; c < pairs.count; c++)
        storeUpdate(pairs.moth[c], pairs.fath[c], sums[2 * c], sums[2 * c + 1], numInds);
    }
    prev = cur;
    cur = summarise({r.blockNorms.data(), blocks, BlockInds, BlockInds}, estimates.data(), blocks);
    if (step > 0 && !goOn(map, &cur, &prev)) break;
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