#include "requests/twoPointRequest.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "map/map.h"
#include "twopoint/twoPointPacked.h"
#include "util/parallel.h"
#include "util/threadPool.h"

namespace qorv {

namespace {

int cutToMarkers(int limit, int numMarks) { return std::max(0, std::min(limit, numMarks)); }

// Pairs that pay for one more thread at the default thread count.
const int64_t PairsPerThread = 8192;

// The threads for the pairs of numRows rows. At the default (numThreads 0 or
// less) a small data set stays on fewer threads: its pairs take less time
// than starting pool threads and filling their tables. A count that the
// caller gives is kept. The results are the same for every count.
int threadsForRows(int numThreads, int64_t numRows) {
  int threads = resolveThreads(numThreads);
  if (numThreads > 0) return threads;
  int64_t pairs = numRows * (numRows - 1) / 2;
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, 1 + pairs / PairsPerThread)));
}

// What one row of pairs leaves for its delivery: its values and the messages
// its estimates would have printed, held back so that they come out in row
// order whichever thread computed the row.
struct rowSlot_t {
  std::vector<prob_t> lods, dists, thetas;
  std::vector<unsigned char> known;  // when the sink or the renderer asks for it
  estimateMessages_t messages;
  std::string text;
};

// Makes room for entries 0..len-1 (at least one, so that even an empty row
// hands out valid pointers).
void fitRow(rowSlot_t *slot, int len) {
  size_t size = static_cast<size_t>(std::max(len, 1));
  if (slot->thetas.size() >= size) return;
  slot->lods.resize(size);
  slot->dists.resize(size);
  slot->thetas.resize(size);
}

// theta2Dist through a table of the calling thread: the pairs share the
// thetas of their few class counts, a few thousand in a data set, and the
// logarithm costs more than the look-up (4096 entries, 64 KiB, took a
// backcross of 2000 markers on one thread from 85 to 75 ms against 256). The
// table holds exact results by the bits of theta, so the distance is the one
// theta2Dist gives.
class distTable_t {
 public:
  // Every entry holds a true pair from the start: theta 0 and its distance.
  distTable_t() {
    prob_t zero = theta2Dist(0);
    for (entry_t &e : entries_) e = {0, zero};
  }
  prob_t dist(prob_t theta) {
    uint64_t bits;
    std::memcpy(&bits, &theta, sizeof bits);
    entry_t &e = entries_[(bits * 0x9e3779b97f4a7c15ull) >> (64 - Log2Entries)];
    if (e.bits != bits) e = {bits, theta2Dist(theta)};
    return e.dist;
  }

 private:
  static const int Log2Entries = 12;
  struct entry_t {
    uint64_t bits;
    prob_t dist;
  };
  entry_t entries_[1 << Log2Entries];
};

// Looked up once a row: in a shared library every access to a thread_local
// is a call, which the compiler repeats for every pair when it sees the
// variable (hence out of line).
[[gnu::noinline]] distTable_t *threadDistTable() {
  thread_local distTable_t table;
  return &table;
}

// Estimates the pairs of marker i with the markers jBegin..jEnd-1 into the
// entries j of the slot, with the calling thread's cache; every value depends
// on the pair alone, so the row is the same whichever thread estimates it.
void fillRow(const packedSet_t &set, int i, int jBegin, int jEnd, rowSlot_t *slot,
             unsigned char *known = nullptr) {
  slot->messages.pairs.clear();
  packedRowPart2Pt(set, i, jBegin, jEnd, threadRowCache(), slot->thetas.data(), slot->lods.data(),
                   &slot->messages, known);
  distTable_t *table = threadDistTable();
  for (int j = jBegin; j < jEnd; j++) slot->dists[j] = table->dist(slot->thetas[j]);
}

int markersOf(const pedigree_t *ped) {
  return cutToMarkers(ped->numMarks, static_cast<int>(ped->markers.size()));
}

// buildPackedSet of the first numMarks markers, in blocks on numThreads
// threads, joined into the one set it would have made (the same words at the
// same offsets): packed on the calling thread alone it was a tenth of a
// request on every core.
void packMarkers(packedSet_t *set, const pedigree_t *ped, int numMarks, int numThreads) {
  const int BlockMarks = 64;
  int numBlocks = (numMarks + BlockMarks - 1) / BlockMarks;
  if (numThreads <= 1 || numBlocks <= 1) {
    buildPackedSet(set, ped, numMarks);
    return;
  }
  std::vector<const marker_t *> marks(numMarks);
  for (int i = 0; i < numMarks; i++) marks[i] = &ped->markers[i];
  std::vector<packedSet_t> blocks(numBlocks);
  parallelFor(numBlocks, numThreads, [&](int64_t b) {
    int first = static_cast<int>(b) * BlockMarks;
    buildPackedSet(&blocks[b], marks.data() + first, std::min(BlockMarks, numMarks - first), ped->numInds);
  });
  joinPackedSets(blocks, set);
}

// Hands each row to a sink's rowAnyThread on the thread that estimated it,
// once: the pipeline may estimate a held-up row a second time on the calling
// thread, and only the first copy to finish stores it. The calling thread
// then learns, in row order, how each store went.
class rowStores_t {
 public:
  rowStores_t(const twoPointSink_t &sink, int numRows)
      : sink_(sink), state_(sink.rowAnyThread ? new std::atomic<unsigned char>[numRows] : nullptr) {
    if (state_)
      for (int i = 0; i < numRows; i++) state_[i].store(Free, std::memory_order_relaxed);
  }

  // Just after row i has been estimated into slot, on the thread that did it.
  void store(int i, const rowSlot_t &slot) {
    if (!state_) return;
    unsigned char expected = Free;
    if (!state_[i].compare_exchange_strong(expected, Storing)) return;  // the other copy has it
    // Past a failed row nothing more is delivered: its stores would be wasted.
    if (i > firstFailed_.load()) {
      state_[i].store(Skipped, std::memory_order_release);
      return;
    }
    bool ok;
    try {
      ok = sink_.rowAnyThread(i, slot.lods.data(), slot.dists.data());
    } catch (...) {
      state_[i].store(Failed, std::memory_order_release);  // the caller must not wait for it
      throw;
    }
    if (!ok) {
      int first = firstFailed_.load();
      while (i < first && !firstFailed_.compare_exchange_weak(first, i)) {
      }
    }
    state_[i].store(ok ? Stored : Failed, std::memory_order_release);
  }

  // On the calling thread, once a copy of row i has been estimated: whether
  // the row was stored. Waits while a held-up copy is still storing it. A
  // row is skipped only after an earlier failed row, which stops the
  // delivery before this one is asked for.
  bool stored(int i) const {
    if (!state_) return true;
    unsigned char state;
    while ((state = state_[i].load(std::memory_order_acquire)) == Storing) std::this_thread::yield();
    return state == Stored;
  }

 private:
  enum : unsigned char { Free, Storing, Stored, Failed, Skipped };
  const twoPointSink_t &sink_;
  std::unique_ptr<std::atomic<unsigned char>[]> state_;
  std::atomic<int> firstFailed_{INT_MAX};
};

}  // namespace

bool computeTwoPoints(const pedigree_t *ped, int numNames, int numRows, const twoPointSink_t &sink,
                      int numThreads) {
  if (!ped) {
    fprintf(stderr, "Error: no data set for the two-point analysis\n");
    return false;
  }
  int numMarks = markersOf(ped);
  numNames = cutToMarkers(numNames, numMarks);
  numRows = cutToMarkers(numRows, numMarks);
  if (!sink.name) numNames = 0;
  if (!sink.row && !sink.thetas && !sink.known && !sink.rowAnyThread) numRows = 0;

  int threads = threadsForRows(numThreads, numRows);
  packedSet_t set;
  packMarkers(&set, ped, numRows, threads);
  // Rows run ahead on the pool, each into a slot of its own, and are handed
  // to the sink here, in order, with their messages: the same callbacks and
  // output in the same order as row after row on one thread.
  std::vector<rowSlot_t> slots(pipelineSlots(threads));
  rowStores_t stores(sink, numRows);
  auto compute = [&](int64_t item, int s) {
    int i = static_cast<int>(item);
    rowSlot_t &slot = slots[s];
    fitRow(&slot, i);
    if (sink.known) slot.known.resize(slot.thetas.size());
    fillRow(set, i, 0, i, &slot, sink.known ? slot.known.data() : nullptr);
    stores.store(i, slot);
  };
  auto deliver = [&](int64_t item, int s) {
    int i = static_cast<int>(item);
    rowSlot_t &slot = slots[s];
    if (i < numNames && !sink.name(i, ped->markers[i].name)) return false;
    printEstimateMessages(&slot.messages);
    if (sink.known && !sink.known(i, slot.known.data())) return false;
    if (sink.thetas && !sink.thetas(i, slot.thetas.data())) return false;
    if (!stores.stored(i)) return false;
    return !sink.row || sink.row(i, slot.lods.data(), slot.dists.data());
  };
  if (!orderedPipeline(numRows, threads, compute, deliver)) return false;
  for (int i = numRows; i < numNames; i++)
    if (!sink.name(i, ped->markers[i].name)) return false;
  return true;
}

bool computeTwoPointsByFirst(const pedigree_t *ped, int numThreads, const pairRowRender_t &render,
                             const pairRowDeliver_t &deliver) {
  if (!ped) {
    fprintf(stderr, "Error: no data set for the two-point analysis\n");
    return false;
  }
  int n = markersOf(ped);
  int threads = threadsForRows(numThreads, n);
  packedSet_t set;
  packMarkers(&set, ped, n, threads);
  std::vector<rowSlot_t> slots(pipelineSlots(threads));
  auto compute = [&](int64_t item, int s) {
    int a = static_cast<int>(item);
    rowSlot_t &slot = slots[s];
    fitRow(&slot, n);
    slot.known.resize(slot.thetas.size());
    fillRow(set, a, a + 1, n, &slot, slot.known.data());
    slot.text.clear();
    if (render)
      render(a, slot.thetas.data(), slot.lods.data(), slot.dists.data(), slot.known.data(), &slot.text);
  };
  auto hand = [&](int64_t item, int s) {
    int a = static_cast<int>(item);
    const rowSlot_t &slot = slots[s];
    int numUnknown = 0;
    for (int b = a + 1; b < n; b++) numUnknown += slot.known[b] ? 0 : 1;
    printEstimateMessages(&slots[s].messages);
    return !deliver || deliver(a, slot.text, numUnknown);
  };
  return orderedPipeline(n, threads, compute, hand);
}

twoPointMatrix_t computeTwoPointMatrix(const pedigree_t *ped, int numThreads) {
  twoPointMatrix_t matrix;
  twoPointSink_t sink;
  sink.name = [&](int, const std::string &name) {
    matrix.names.push_back(name);
    return true;
  };
  sink.row = [&](int i, const prob_t *lods, const prob_t *dists) {
    matrix.lods.emplace_back(lods, lods + i);
    matrix.dists.emplace_back(dists, dists + i);
    return true;
  };
  sink.thetas = [&](int i, const prob_t *thetas) {
    matrix.thetas.emplace_back(thetas, thetas + i);
    return true;
  };
  int all = ped ? ped->numMarks : 0;
  computeTwoPoints(ped, all, all, sink, numThreads);
  return matrix;
}

}  // namespace qorv
