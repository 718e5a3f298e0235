// The drivers of the fast engine: the tables of an EM step, both passes over
// a chunk of individuals with the updates they feed, and the fit on one
// thread or across the pool (the workspace is laid out in mapLlhdFastLayout.cpp).
#include "map/mapLlhdFast.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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

const unsigned AllCodes = 0xffff;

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

// The tables one pass over a run of individuals works in: the workspace's
// whole-width tables for a fit on one thread, a slot of a block for a fit
// across threads. The individuals first..first+count-1 are the columns
// 0..count-1 of every row. A block keeps no forward predictions (fwdPre
// null): they are computed again where the backward pass needs them.
struct chunk_t {
  prob_t *fwd, *fwdPre, *norms, *recShare, *errShare, *rows;
  int stride, first, count;
};

chunk_t wholeChunk(mapLlhdWork_t *w, prob_t *norms, int numInds) {
  return {w->fwd.data(), w->fwdPre.data(), norms, nullptr, nullptr, w->rows.data(), w->stride, 0, numInds};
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

// How often (in positions) a block's pass looks whether another copy of the
// block has finished first, so that a thread that lost its core and got it
// back leaves at once.
const int OvertakenCheck = 4;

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
// tables, tells leftSegment(seg) each time it leaves a segment of positions
// (see stepRun_t), and may stop early (false). Pairs
// below 1e-7 in both parents become 0 without shares.
template <class Left>
bool backwardChunk(map_t *map, const stepTables_t *t, const chunk_t &c, bool alone, Left &&leftSegment) {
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
                      unsigned codes = AllCodes) {
  int numInds = std::max(map->ped->numInds, 0);
  prepareTables(map, t, codes);
  estimate_t est;
  chunk_t whole = wholeChunk(w, norms, numInds);
  forwardChunk(map, t, whole, false, &est);
  backwardChunk(map, t, whole, true, [](int) {});
  return summarise(view, &est, 1);
}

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

// The pairs of the positions lo..hi-1 of a fit across threads that take sums
// over individuals (those below 1e-7 in both parents, and the error rates of
// the first position, do not): for each, the offset of its share row in a
// block's slot and where its sum goes in sums (4 per position: maternal and
// paternal of the interval to the right, then of the error rates).
struct segmentPairs_t {
  static const int Max = 4 * SegmentLen;
  size_t offset[Max];
  int sumAt[Max];
  int count = 0;
};

void listSegment(const map_t *map, const stepTables_t *t, int lo, int hi, segmentPairs_t *p) {
  const size_t nB = (size_t)map->numMarks * BlockInds;
  auto add = [p](size_t offset, int at) {
    p->offset[p->count] = offset;
    p->sumAt[p->count++] = at;
  };
  p->count = 0;
  for (int i = lo; i < hi; i++) {
    size_t row = (size_t)2 * i * BlockInds;
    if (!t->identity[i]) {
      add(SlotRecShares * nB + row, 4 * i);
      add(SlotRecShares * nB + row + BlockInds, 4 * i + 1);
    }
    if (i > 0 && !t->exactErr[i]) {
      add(SlotErrShares * nB + row, 4 * i + 2);
      add(SlotErrShares * nB + row + BlockInds, 4 * i + 3);
    }
  }
}

// Adds the `count` terms of C share rows to C running sums, each in
// ascending order, side by side so that the C chains overlap.
template <int C>
void addRows(const prob_t *const *rows, int count, prob_t *const *sums) {
  prob_t s[C];
  for (int c = 0; c < C; c++) s[c] = *sums[c];
  for (int k = 0; k < count; k++)
    for (int c = 0; c < C; c++) s[c] += rows[c][k];
  for (int c = 0; c < C; c++) *sums[c] = s[c];
}

// Adds the shares of one block (its slot at base, `count` individuals) of the
// listed pairs to their running sums.
void addBlock(const segmentPairs_t &p, const prob_t *base, int count, prob_t *sums) {
  const int SideBySide = 2 * ChainGroup;
  const prob_t *rows[SideBySide];
  prob_t *to[SideBySide];
  int c = 0;
  for (; c + SideBySide <= p.count; c += SideBySide) {
    for (int j = 0; j < SideBySide; j++) {
      rows[j] = base + p.offset[c + j];
      to[j] = sums + p.sumAt[c + j];
    }
    addRows<SideBySide>(rows, count, to);
  }
  for (; c < p.count; c++) {
    rows[0] = base + p.offset[c];
    to[0] = sums + p.sumAt[c];
    addRows<1>(rows, count, to);
  }
}

// The updates of the pairs at positions lo..hi-1 from their sums (see
// listSegment); those without sums become 0.
void storeSegment(map_t *map, const stepTables_t *t, int lo, int hi, const prob_t *sums) {
  const int numInds = map->ped->numInds;
  for (int i = lo; i < hi; i++) {
    const prob_t *s = sums + 4 * i;
    if (t->identity[i])
      map->recombsMoth[i] = map->recombsFath[i] = 0;
    else
      storeUpdate(&map->recombsMoth[i], &map->recombsFath[i], s[0], s[1], numInds);
    if (i == 0) continue;
    if (t->exactErr[i])
      map->errorsMoth[i] = map->errorsFath[i] = 0;
    else
      storeUpdate(&map->errorsMoth[i], &map->errorsFath[i], s[2], s[3], numInds);
  }
}

// The work of an EM step of a fit across threads on one set of tables (see
// mapLlhdWork_t), whose results the next steps read.
//
// The sums over individuals are taken along the way, without a pass of
// their own: the backward pass of a block goes through the positions in
// segments of SegmentLen, and the sums of a segment's pairs are carried from
// block to block in block order (so over the individuals in order, from 0,
// as the plain engine sums). A block that leaves a segment adds its own
// shares, still in its cache, if the blocks before it are in, and those of
// the blocks after it that have left the segment already. Of two copies of a
// block the first to leave a segment counts for it, and its slot is read.
struct stepRun_t {
  map_t *map = nullptr;
  mapLlhdWork_t *w = nullptr;
  int set = 0, blocks = 0, segments = 0;
  int normsOf = 0;  // which of the set's two tables of normalisers the step writes
  std::thread::id caller;
  std::vector<estimate_t> slotEstimates;  // per block slot
  double callerTime = 0;                  // seconds the caller took for its blocks done whole
  int callerBlocks = 0;                   // and how many (a copy overtaken does not count)
  std::vector<int> blockSlotOf;
  std::vector<const prob_t *> blockNorms[2];    // per table of normalisers and block: its result's
  std::unique_ptr<std::atomic<int>[]> segSlot;  // per segment and block: the slot that counts, -1 while none
  std::unique_ptr<std::atomic<int>[]> added;    // per segment: blocks in its running sums
  std::unique_ptr<std::atomic<bool>[]> adding;  // per segment: a thread is adding to its sums

  void init(map_t *m, mapLlhdWork_t *work, int p, int numThreads) {
    map = m;
    w = work;
    set = p;
    blocks = numBlocks(map->ped->numInds);
    segments = numSegments(map->numMarks);
    caller = std::this_thread::get_id();
    slotEstimates.resize(blockSlots(map->ped->numInds, numThreads));
    blockSlotOf.resize(blocks);
    for (auto &norms : blockNorms) norms.resize(blocks);
    segSlot.reset(new std::atomic<int>[(size_t)segments * blocks]);
    added.reset(new std::atomic<int>[segments]);
    adding.reset(new std::atomic<bool>[segments]);
  }
  // Before the step's blocks start (the pool's mutex publishes it to them).
  // The step before may have been on this set: its normalisers stay.
  void reset() {
    normsOf ^= 1;
    callerTime = 0;
    callerBlocks = 0;
    for (size_t k = 0; k < (size_t)segments * blocks; k++) segSlot[k].store(-1, std::memory_order_relaxed);
    for (int s = 0; s < segments; s++) {
      added[s].store(0, std::memory_order_relaxed);
      adding[s].store(false, std::memory_order_relaxed);
    }
    std::fill(w->sums[set].begin(), w->sums[set].end(), 0);
  }
  const prob_t *slotBase(int slot) const { return w->blocks[set].data() + w->blockSlot * slot; }
  int segStart(int seg) const { return seg * SegmentLen; }
  int segEnd(int seg) const { return std::min((seg + 1) * SegmentLen, map->numMarks - 1); }
  int countOf(int b) const { return std::min(BlockInds, map->ped->numInds - b * BlockInds); }
  bool summed(int seg) const { return added[seg].load(std::memory_order_acquire) == blocks; }

  // Both passes of block b into a slot.
  void block(int64_t b, int slot) {
    auto start = std::chrono::steady_clock::now();
    chunk_t c = blockChunk(w, (int)b, slot, set, normsOf, map->ped->numInds);
    if (!forwardChunk(map, &w->tables[set], c, true, &slotEstimates[slot])) return;
    if (!backwardChunk(map, &w->tables[set], c, false, [&](int seg) { left(seg, (int)b, slot); })) return;
    if (std::this_thread::get_id() != caller) return;
    callerTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    callerBlocks++;
  }
  // A copy of block b in `slot` has left segment seg.
  void left(int seg, int b, int slot) {
    int none = -1;
    if (!segSlot[(size_t)seg * blocks + b].compare_exchange_strong(none, slot)) return;
    // Whoever adds re-checks after letting go, so that a block that left
    // while another thread was adding is never left out (sequentially
    // consistent: the check after letting go sees the slot set before a
    // failed attempt to take over).
    segmentPairs_t pairs;
    bool listed = false;
    for (;;) {
      if (adding[seg].exchange(true)) return;
      int next = added[seg].load(std::memory_order_relaxed);
      for (; next < blocks; next++) {
        int at = segSlot[(size_t)seg * blocks + next].load();
        if (at < 0) break;
        if (!listed) listSegment(map, &w->tables[set], segStart(seg), segEnd(seg), &pairs);
        listed = true;
        addBlock(pairs, slotBase(at), countOf(next), w->sums[set].data());
      }
      added[seg].store(next, std::memory_order_release);
      adding[seg].store(false);
      if (next == blocks || segSlot[(size_t)seg * blocks + next].load() < 0) return;
    }
  }
  // The sums of segment seg from scratch into sums (once every block has
  // left it), for a segment whose adding was held up.
  void sumAgain(int seg, prob_t *sums) const {
    segmentPairs_t pairs;
    listSegment(map, &w->tables[set], segStart(seg), segEnd(seg), &pairs);
    for (int c = 0; c < pairs.count; c++) sums[pairs.sumAt[c]] = 0;
    for (int b = 0; b < blocks; b++)
      addBlock(pairs, slotBase(segSlot[(size_t)seg * blocks + b].load(std::memory_order_acquire)), countOf(b),
               sums);
  }
};

// A fit across threads goes on on the calling thread alone, for a while,
// when two EM steps running took longer than SplitGain times a step on one
// thread (on a busy machine the pool's threads rarely get a core, and the
// caller does much of the work itself, at more than the cost of one
// thread's step), and tries the pool again after SerialSteps steps, or
// twice as many as the last time when that try was slow too. How
// long a step on one thread takes is known from such steps once there have
// been some; before, it is judged from the caller's own blocks, of which a
// step on one thread costs about SerialShare each (a block costs more
// beside others, which compete for the caches, than alone).
const double SerialShare = 0.6;
// Below this share of a step on one thread a step across threads pays for
// the waits it risks: beside busy processes the times of both kinds of step
// vary by tens of percent from one step to the next.
const double SplitGain = 0.8;
const int SerialSteps = 8, MaxSerialSteps = 64;
// A fit that starts within BusyMemory of another fit's pause starts with a
// pause of its own, as long as the next pause of that fit would have been:
// the machine is most likely still busy. (Only the speed of a fit depends
// on it, never its results.)
const std::chrono::milliseconds BusyMemory(200);
std::atomic<int64_t> busyUntil{0};  // steady_clock ticks
std::atomic<int> busyPause{0};

int64_t ticksNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The fit with the blocks of individuals spread over the pool: per EM step
// both passes of every block, each into a slot of its own, with the sums over
// individuals taken along the way (see stepRun_t), then the updates and the
// stop rule on the calling thread. The threads sleep between the steps. A
// block held up on a thread that lost its core, or a segment's sums, is
// computed again by the caller, and the first copy to finish counts (every
// copy gives the same bits). The steps use one of two sets of tables: that
// of the step before, unless a copy held up there is still running, which it
// may until a step needs that set again and waits for it. Steps on
// the calling thread alone (see SerialShare) give the same bits too, in
// tables of their own.
void fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads) {
  const int numInds = map->ped->numInds;
  const int blocks = numBlocks(numInds);
  stepRun_t runs[2];
  for (int p = 0; p < 2; p++) runs[p].init(map, w, p, numThreads);
  auto blockTask0 = [&](int64_t b, int slot) { runs[0].block(b, slot); };
  auto blockTask1 = [&](int64_t b, int slot) { runs[1].block(b, slot); };
  std::vector<estimate_t> estimates(blocks);
  const unsigned codes = usedCodes(map);
  prob_t *serialNorms[2] = {w->norms[0].data(), w->norms[1].data()};
  const prob_t *serialBlock[2] = {serialNorms[0], serialNorms[1]};
  normsView_t serialViews[2] = {{&serialBlock[0], 1, numInds, w->stride},
                                {&serialBlock[1], 1, numInds, w->stride}};
  int serialLeft = 0, slowSteps = 0;
  int pause = SerialSteps;  // steps of the next pause
  if (ticksNow() < busyUntil.load(std::memory_order_relaxed)) {
    serialLeft = std::max(busyPause.load(std::memory_order_relaxed), SerialSteps);
    pause = std::min(2 * serialLeft, MaxSerialSteps);
    slowSteps = 1;
  }
  double serialTime = 0, serialSum = 0;  // seconds per step on the caller alone: known, and summed in a pause
  int serialCount = 0;
  int set = 0;  // of the last step across threads
  stepLlhd_t prev, cur;
  // Last: their destructors wait for the copies still running.
  pendingAttempts_t blockCalls[2];
  for (int step = 0;; step++) {
    const int p = step & 1;
    prev = cur;
    auto stepStart = std::chrono::steady_clock::now();
    if (serialLeft > 0) {
      serialLeft--;
      cur = stepSerial(map, w, &w->tables[2], serialNorms[p], serialViews[p], codes);
      serialSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
      serialCount++;
      if (serialLeft == 0) serialTime = serialSum / serialCount;
      if (step > 0 && !goOn(map, &cur, &prev)) break;
      continue;
    }
    // The set of the step before, still in the caches, unless a copy of its
    // work is still running on a thread that lost its core.
    if (blockCalls[set].running()) set ^= 1;
    stepRun_t &r = runs[set];
    blockCalls[set].finish();
    prepareTables(map, &w->tables[set], codes);
    r.reset();
    if (set == 0)
      blockCalls[0].start(blocks, numThreads, r.blockSlotOf.data(), blockTask0);
    else
      blockCalls[1].start(blocks, numThreads, r.blockSlotOf.data(), blockTask1);
    std::vector<const prob_t *> &blockNorms = r.blockNorms[r.normsOf];
    for (int b = 0; b < blocks; b++) {
      blockNorms[b] = blockChunk(w, b, r.blockSlotOf[b], set, r.normsOf, numInds).norms;
      estimates[b] = r.slotEstimates[r.blockSlotOf[b]];
    }
    // Sums whose adding is held up on a pool thread are taken again here:
    // they are short, and the thread may have lost its core.
    for (int seg = 0; seg < r.segments; seg++) {
      const prob_t *sums = w->sums[set].data();
      if (!r.summed(seg)) {
        r.sumAgain(seg, w->sums[2].data());
        sums = w->sums[2].data();
      }
      storeSegment(map, &w->tables[set], r.segStart(seg), r.segEnd(seg), sums);
    }
    cur = summarise({blockNorms.data(), blocks, BlockInds, BlockInds}, estimates.data(), blocks);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
    bool slow = serialTime > 0
                    ? took > SplitGain * serialTime
                    : r.callerBlocks > 0 && took > SerialShare * blocks * r.callerTime / r.callerBlocks;
    slowSteps = slow ? slowSteps + 1 : 0;
    if (!slow) pause = SerialSteps;
    if (slowSteps >= 2) {
      serialLeft = pause;
      pause = std::min(2 * pause, MaxSerialSteps);
      busyPause.store(pause, std::memory_order_relaxed);
      busyUntil.store(ticksNow() + std::chrono::steady_clock::duration(BusyMemory).count(),
                      std::memory_order_relaxed);
      serialSum = 0;
      serialCount = 0;
      slowSteps = 1;  // one more such step after the pause, and it pauses again
    }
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