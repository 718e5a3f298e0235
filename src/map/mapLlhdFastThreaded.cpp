// The fit across the pool's threads: the blocks of individuals of every EM
// step spread over the pool, the sums over individuals taken along the way,
// and the rule that takes a fit off a busy pool for a while.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "map/mapLlhdCommon.h"
#include "map/mapLlhdFast.h"
#include "map/mapLlhdFastInternal.h"
#include "util/threadPool.h"

namespace qorv {

using namespace fastLlhd;
using namespace mapLlhdCommon;

namespace {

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
// as the plain engine sums). Each block adds its own shares, still in its
// cache, once the blocks before it are in: when it leaves the segment, or
// at one of the next few segments it leaves, or when its pass ends. Only
// the shares of a block whose pass has ended are added by another thread.
// (A thread that reads another's share rows leaves copies of their lines in
// its cache, and the owner pays for taking them back when it writes them in
// the next step: measured, that made the pool threads' blocks take 1.6x as
// long as the caller's, whose shares nobody else read.) Of two copies of a
// block the first to leave a segment counts for it, and its slot is read.
struct stepRun_t {
  // How many of the segments a block left before the current one it looks
  // at again for its turn to add (their shares are still in its cache).
  static const int OwnRetries = 8;
  map_t *map = nullptr;
  mapLlhdWork_t *w = nullptr;
  int set = 0, blocks = 0, segments = 0;
  int normsOf = 0;  // which of the set's two tables of normalisers the step writes
  std::thread::id caller;
  std::vector<estimate_t> slotEstimates;  // per block slot
  double callerTime = 0;                  // seconds the caller took for its blocks done whole
  int callerBlocks = 0;                   // and how many (a copy overtaken does not count)
  std::vector<int> blockSlotOf;
  std::vector<const prob_t *> blockNorms[2];  // per table of normalisers and block: its result's
  // What the threads of a step change as they go, each segment's and each
  // block's on cache lines of its own: the threads of neighbouring blocks
  // work on different segments at the same moment, and a line that moves
  // between cores costs several hundred nanoseconds on a virtual machine.
  struct alignas(64) segment_t {
    std::atomic<int> added;    // blocks in its running sums
    std::atomic<bool> adding;  // a thread is adding to its sums
  };
  struct alignas(64) blockState_t {
    std::atomic<bool> passDone;  // a copy has left every segment
  };
  static const int SlotsPerLine = 64 / sizeof(std::atomic<int>);
  struct alignas(64) slotLine_t {
    std::atomic<int> slot[SlotsPerLine];
  };
  int slotRow = 0;  // lines of segSlot per segment
  // Per segment and block: the slot that counts, -1 while none; the blocks
  // of a segment on lines of their own.
  std::unique_ptr<slotLine_t[]> segSlot;
  std::unique_ptr<segment_t[]> segs;
  std::unique_ptr<blockState_t[]> blockStates;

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
    slotRow = (blocks + SlotsPerLine - 1) / SlotsPerLine;
    segSlot.reset(new slotLine_t[(size_t)segments * slotRow]);
    segs.reset(new segment_t[segments]);
    blockStates.reset(new blockState_t[blocks]);
  }
  // Before the step's blocks start (the pool's mutex publishes it to them).
  // The step before may have been on this set: its normalisers stay.
  void reset() {
    normsOf ^= 1;
    callerTime = 0;
    callerBlocks = 0;
    for (int s = 0; s < segments; s++)
      for (int b = 0; b < blocks; b++) slotOf(s, b).store(-1, std::memory_order_relaxed);
    for (int s = 0; s < segments; s++) {
      segs[s].added.store(0, std::memory_order_relaxed);
      segs[s].adding.store(false, std::memory_order_relaxed);
    }
    for (int b = 0; b < blocks; b++) blockStates[b].passDone.store(false, std::memory_order_relaxed);
    std::fill(w->sums[set].begin(), w->sums[set].end(), 0);
  }
  std::atomic<int> &slotOf(int seg, int b) const {
    return segSlot[(size_t)seg * slotRow + b / SlotsPerLine].slot[b % SlotsPerLine];
  }
  const prob_t *slotBase(int slot) const { return w->blocks[set].data() + w->blockSlot * slot; }
  int segStart(int seg) const { return seg * SegmentLen; }
  int segEnd(int seg) const { return std::min((seg + 1) * SegmentLen, map->numMarks - 1); }
  int countOf(int b) const { return std::min(BlockInds, map->ped->numInds - b * BlockInds); }
  bool summed(int seg) const { return segs[seg].added.load(std::memory_order_acquire) == blocks; }

  // Both passes of block b into a slot.
  void block(int64_t b, int slot) {
    auto start = std::chrono::steady_clock::now();
    chunk_t c = blockChunk(w, (int)b, slot, set, normsOf, map->ped->numInds);
    if (!forwardChunk(map, &w->tables[set], c, true, &slotEstimates[slot])) return;
    auto leave = [&](int seg) { left(seg, (int)b, slot); };
    if (!backwardChunk(map, &w->tables[set], c, false, detail::callRef_t<void(int)>(leave))) return;
    passEnded((int)b);
    if (std::this_thread::get_id() != caller) return;
    callerTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    callerBlocks++;
  }
  // A copy of block b in `slot` has left segment seg: it adds its shares
  // there if the blocks before it are in, and those of the few segments it
  // left just before, where they were not.
  void left(int seg, int b, int slot) {
    int none = -1;
    if (slotOf(seg, b).compare_exchange_strong(none, slot)) addFrom(seg, b);
    for (int s = seg + 1; s < std::min(seg + 1 + OwnRetries, segments); s++)
      if (segs[s].added.load() == b && slotOf(s, b).load() == slot) addFrom(s, b);
  }
  // The pass of a copy of block b has ended: from now on any thread may add
  // its shares, and it adds them itself wherever it is next in line.
  void passEnded(int b) {
    blockStates[b].passDone.store(true);
    for (int s = 0; s < segments; s++)
      if (segs[s].added.load() == b) addFrom(s, b);
  }
  // Whether the thread of block b may add block `next`'s shares of segment
  // seg: they are there, and they are b's own or their pass has ended.
  bool mayAdd(int seg, int next, int b) const {
    return slotOf(seg, next).load() >= 0 && (next == b || blockStates[next].passDone.load());
  }
  // Adds to the running sums of segment seg, on the thread of block b, the
  // shares of the blocks next in line that it may add (see mayAdd).
  void addFrom(int seg, int b) {
    // Whoever adds re-checks after letting go, so that a block that became
    // addable while another thread was adding is never left out (every
    // access here is sequentially consistent: the check after letting go
    // sees a slot or a pass's end set before a failed attempt to take over).
    segmentPairs_t pairs;
    bool listed = false;
    for (;;) {
      if (segs[seg].adding.exchange(true)) return;
      int next = segs[seg].added.load();
      for (; next < blocks && mayAdd(seg, next, b); next++) {
        if (!listed) listSegment(map, &w->tables[set], segStart(seg), segEnd(seg), &pairs);
        listed = true;
        addBlock(pairs, slotBase(slotOf(seg, next).load()), countOf(next), w->sums[set].data());
      }
      segs[seg].added.store(next);
      segs[seg].adding.store(false);
      if (next == blocks || !mayAdd(seg, next, b)) return;
    }
  }
  // The sums of segment seg from scratch into sums (once every block has
  // left it), for a segment whose adding was held up.
  void sumAgain(int seg, prob_t *sums) const {
    segmentPairs_t pairs;
    listSegment(map, &w->tables[set], segStart(seg), segEnd(seg), &pairs);
    for (int c = 0; c < pairs.count; c++) sums[pairs.sumAt[c]] = 0;
    for (int b = 0; b < blocks; b++)
      addBlock(pairs, slotBase(slotOf(seg, b).load(std::memory_order_acquire)), countOf(b), sums);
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
// The first step across threads after a pause wakes the pool's threads,
// which slept through it: that step alone is judged slow only beyond a
// step on one thread (else an idle machine with a moment of noise could
// pause fit after fit, see BusyMemory). On a busy machine such steps take
// well over that.
const double WakeGain = 1.0;
const int SerialSteps = 8, MaxSerialSteps = 64;
// A fit that starts within BusyMemory of another fit's pause starts with a
// pause of its own, as long as the next pause of that fit would have been:
// the machine is most likely still busy. A step across threads that is not
// slow forgets it, so that a moment of noise on an idle machine costs the
// fits that follow one pause at most. (Only the speed of a fit depends on
// it, never its results.)
const std::chrono::milliseconds BusyMemory(200);
std::atomic<int64_t> busyUntil{0};  // steady_clock ticks
std::atomic<int> busyPause{0};

int64_t ticksNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Between two steps across threads the pool threads that finished their
// blocks wait for the rest of the step and for the caller's serial part;
// they spin for that long (twice the last step, within these bounds) rather
// than sleep, so that the next step's blocks start at once on cores that
// are awake. Steps on the caller alone release them at once.
const std::chrono::microseconds MinHold(100), MaxHold(2000);
std::chrono::microseconds holdFor(double stepSeconds) {
  auto spin = std::chrono::microseconds((int64_t)(2e6 * stepSeconds));
  return std::min(std::max(spin, MinHold), MaxHold);
}

}  // namespace

// The fit with the blocks of individuals spread over the pool: per EM step
// both passes of every block, each into a slot of its own, with the sums over
// individuals taken along the way (see stepRun_t), then the updates and the
// stop rule on the calling thread. Between the steps the pool threads wait
// spinning for a short while (see holdFor), and sleep in a pause. A
// block held up on a thread that lost its core, or a segment's sums, is
// computed again by the caller, and the first copy to finish counts (every
// copy gives the same bits). The steps use one of two sets of tables: that
// of the step before, unless a copy held up there is still running, which it
// may until a step needs that set again and waits for it. Steps on
// the calling thread alone (see SerialShare) give the same bits too, in
// tables of their own.
void fastLlhd::fitThreaded(map_t *map, mapLlhdWork_t *w, int numThreads) {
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
  bool waking = false;      // the next step across threads is the first after a pause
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
  // The pool threads wait for the next step spinning, while the steps run
  // across threads (see holdFor).
  poolHold_t hold;
  hold.keep(MaxHold);
  // Last: their destructors wait for the copies still running.
  pendingAttempts_t blockCalls[2];
  for (auto &calls : blockCalls) calls.holdWith(&hold);
  for (int step = 0;; step++) {
    const int p = step & 1;
    prev = cur;
    auto stepStart = std::chrono::steady_clock::now();
    if (serialLeft > 0) {
      hold.release();
      serialLeft--;
      cur = stepSerial(map, w, &w->tables[2], serialNorms[p], serialViews[p], codes);
      serialSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
      serialCount++;
      if (serialLeft == 0) serialTime = serialSum / serialCount;
      waking = serialLeft == 0;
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
    hold.keep(holdFor(took));
    bool slow = serialTime > 0
                    ? took > (waking ? WakeGain : SplitGain) * serialTime
                    : r.callerBlocks > 0 && took > SerialShare * blocks * r.callerTime / r.callerBlocks;
    waking = false;
    slowSteps = slow ? slowSteps + 1 : 0;
    if (!slow) {
      pause = SerialSteps;
      if (busyUntil.load(std::memory_order_relaxed) != 0) busyUntil.store(0, std::memory_order_relaxed);
    }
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

}  // namespace qorv
