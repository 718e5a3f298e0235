// The layout of the fast engine's workspace: its tables on one thread or
// in block slots across threads, how many threads a fit is worth, and
// growing the workspace ahead of a search.
#include <algorithm>

#include "map/mapLlhdFast.h"
#include "map/mapLlhdFastInternal.h"
#include "util/parallel.h"
#include "util/threadPool.h"

namespace qorv {
namespace fastLlhd {

namespace {

// Rows start on 64-byte boundaries of the table, so that the individuals of
// different threads never share a cache line.
const int RowAlign = 8;

template <typename V>
void growTo(V &v, size_t n) {
  if (v.size() < n) v.resize(n);
}

// The slots of a fit across threads: a block's tables live in one run of the
// workspace of their own (so that a pass over a block streams through
// memory instead of touching a short piece of every row of tables as wide as
// all individuals), and a block computed again on the caller, when a thread
// holding it lost its core, goes to a spare slot (see parallelForAttempts).
// Doubles of a slot (see SlotFwd), and of its normalisers.
size_t blockSlotSize(int numMarks) { return (size_t)BlockInds * (SlotRows * (size_t)numMarks + NumRows); }
size_t normsSlotSize(int numMarks) { return (size_t)BlockInds * numMarks; }

void growTables(stepTables_t *t, int numMarks) {
  growTo(t->trans, 4 * (size_t)numMarks);
  growTo(t->identity, (size_t)numMarks);
  growTo(t->errTrans, 4 * (size_t)numMarks);
  growTo(t->emit, 64 * (size_t)numMarks);
  growTo(t->exactErr, (size_t)numMarks);
}

}  // namespace

int blockSlots(int numInds, int threads) { return attemptSlots(numBlocks(numInds), threads); }

void layOut(mapLlhdWork_t *w, int numMarks, int numInds, int threads) {
  int stride = (numInds + RowAlign - 1) / RowAlign * RowAlign;
  w->stride = stride;
  w->numMarks = numMarks;
  growTables(&w->tables[0], numMarks);
  // A fit across threads also goes on on its caller alone when the pool's
  // threads do not get a core, in whole-width tables.
  size_t cells = (size_t)numMarks * stride;
  growTo(w->fwd, 4 * cells);
  growTo(w->fwdPre, 4 * cells);
  growTo(w->norms[0], cells);
  growTo(w->norms[1], cells);
  growTo(w->rows, (size_t)NumRows * stride);
  if (threads > 1) {
    for (int p = 1; p < 3; p++) growTables(&w->tables[p], numMarks);
    w->blockSlot = blockSlotSize(numMarks);
    size_t slots = blockSlots(numInds, threads);
    for (int set = 0; set < 2; set++) {
      growTo(w->blocks[set], w->blockSlot * slots);
      for (auto &norms : w->slotNorms[set]) growTo(norms, normsSlotSize(numMarks) * slots);
    }
    for (auto &sums : w->sums) growTo(sums, 4 * (size_t)numMarks);
  }
}

}  // namespace fastLlhd

using namespace fastLlhd;

int fitThreadsFor(int numThreads, int numMarks, int numInds) {
  // A split needs a block and about 3000 cells (positions x individuals)
  // per thread, and 30000 cells in all (100 markers x 300 individuals).
  // Side by side beside the other work of a shared 15-core machine (load
  // 11-15), on 15 threads against one: 100 x 300 took 0.63 of the time,
  // 200 x 300 0.55, 300 x 300 0.5-0.6, 1000 x 300 0.4-0.6, but 50 x 300
  // gained nothing (a step is then not much longer than the meeting of the
  // threads). Beside 15 busy processes as well the splits took 0.95-1.15 of
  // the one-thread time: a fit whose steps across threads take longer than
  // on its caller alone goes on there (see computeMapLlhdFast).
  const double MinSplitCells = 30000;
  const int MinCells = 3000;
  // The split keeps two sets of block slots (about 20 doubles a cell, and
  // more with the spares) besides the 10 of one thread: the requests check
  // for the latter before they start, so a split that would take much more
  // than that stays on one thread.
  const double MaxSplitBytes = 512.0 * 1048576;
  double cells = (double)std::max(numMarks, 0) * std::max(numInds, 0);
  if (cells < MinSplitCells) return 1;
  int byCells = (int)std::min(cells / MinCells, 1e6);
  int threads = std::min(resolveThreads(numThreads), std::min(numBlocks(numInds), byCells));
  if (threads > 1) {
    double slotBytes = (double)blockSlotSize(numMarks) + 2.0 * normsSlotSize(numMarks);
    double bytes = (2.0 * blockSlots(numInds, threads) * slotBytes + 10 * cells) * sizeof(prob_t);
    if (bytes > MaxSplitBytes) return 1;
  }
  return std::max(threads, 1);
}

void reserveMapLlhdWork(mapLlhdWork_t *work, int numMarks, int numInds, int numThreads) {
  int threads = std::min(resolveThreads(numThreads), numBlocks(numInds));
  layOut(work, std::max(numMarks, 1), std::max(numInds, 0), threads);
}
}  // namespace qorv
