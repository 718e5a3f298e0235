#include "twopoint/twoPointPacked.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "twopoint/twoPointCommon.h"
#include "twopoint/twoPointPackedCount.h"

namespace qorv {

using namespace twoPointCommon;

namespace {

using packedCount::classTable;
using packedCount::countPair;
using packedCount::countRow;

// The warning of the plain estimator for each impossible individual, flushed
// so that it survives an abrupt exit of the host.
void warnImpossible(int impossible) {
  if (impossible == 0) return;
  for (int k = 0; k < impossible; k++) printf("Warning: data set includes impossible genotype.");
  fflush(stdout);
}

// The messages of one pair: printed now without a log, else kept in it.
void tell(estimateMessages_t *log, int impossible, nanReport_t report) {
  if (!log) {
    warnImpossible(impossible);
    printNanReport(report);
  } else if (impossible || report != NanNone) {
    log->pairs.push_back(estimateMessages_t::pair_t{impossible, (int)report});
  }
}

// Where the cache keeps counts: 16 counts of at most 65535.
const int MaxCachedInds = 65535;

uint64_t hashCounts(const uint16_t key[16]) {
  uint64_t parts[4];
  std::memcpy(parts, key, sizeof parts);
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (uint64_t x : parts) {
    h ^= x;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return h;
}

}  // namespace

bool packedAvx2Available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

void buildPackedSet(packedSet_t *set, const marker_t *const *marks, int numMarks, int numInds) {
  if (numInds < 0) numInds = 0;
  if (numMarks < 0) numMarks = 0;
  set->numInds = numInds;
  set->numWords = (numInds + 255) / 256 * 4;
  set->kernel = packedAvx2Available() ? PackedAvx2 : PackedPortable;
  set->markers.assign(numMarks, packedMarker_t());
  set->words.clear();
  for (int i = 0; i < numMarks; i++) {
    packedMarker_t &pm = set->markers[i];
    const obs_t *row = marks[i]->obs;
    int histogram[16] = {0};
    for (int j = 0; j < numInds; j++) histogram[row[j] & 15]++;
    int slotOf[16];
    int commonest = -1;
    for (int c = 0; c < 16; c++) {
      if (!histogram[c]) continue;
      if (commonest < 0 || histogram[c] > histogram[commonest]) commonest = c;
    }
    pm.numCodes = 0;
    for (int c = 0; c < 16; c++) {
      if (!histogram[c] || c == commonest) continue;
      slotOf[c] = pm.numCodes;
      pm.codes[pm.numCodes] = (unsigned char)c;
      pm.totals[pm.numCodes++] = histogram[c];
    }
    if (commonest >= 0) {
      slotOf[commonest] = -1;  // no bits: its individuals are the rest
      pm.codes[pm.numCodes] = (unsigned char)commonest;
      pm.totals[pm.numCodes++] = histogram[commonest];
    }
    pm.offset = set->words.size();
    int coded = pm.numCodes > 0 ? pm.numCodes - 1 : 0;
    set->words.resize(pm.offset + (size_t)coded * set->numWords, 0);
    uint64_t *base = set->words.data() + pm.offset;
    for (int j = 0; j < numInds; j++) {
      int slot = slotOf[row[j] & 15];
      if (slot >= 0) base[(size_t)slot * set->numWords + j / 64] |= 1ull << (j % 64);
    }
  }
}

void buildPackedSet(packedSet_t *set, const pedigree_t *ped, int numMarks) {
  std::vector<const marker_t *> marks(numMarks > 0 ? numMarks : 0);
  for (size_t i = 0; i < marks.size(); i++) marks[i] = &ped->markers[i];
  buildPackedSet(set, marks.data(), (int)marks.size(), ped->numInds);
}

void joinPackedSets(const std::vector<packedSet_t> &parts, packedSet_t *set) {
  size_t numMarks = 0, numWords = 0;
  for (const packedSet_t &part : parts) {
    numMarks += part.markers.size();
    numWords += part.words.size();
  }
  set->numInds = parts[0].numInds;
  set->numWords = parts[0].numWords;
  set->kernel = parts[0].kernel;
  set->markers.clear();
  set->markers.reserve(numMarks);
  set->words.clear();
  set->words.reserve(numWords);
  for (const packedSet_t &part : parts) {
    size_t base = set->words.size();
    for (packedMarker_t pm : part.markers) {
      pm.offset += base;
      set->markers.push_back(pm);
    }
    set->words.insert(set->words.end(), part.words.begin(), part.words.end());
  }
}

void packedPairCounts(const packedSet_t &set, int i, int j, int twists, int counts[16]) {
  countPair(set, set.markers[i], set.markers[j], classTable().cls[twists & 3], counts);
  warnImpossible(counts[0]);
}

bool packedPairKnown(const packedSet_t &set, int i, int j) {
  int counts[16];
  countPair(set, set.markers[i], set.markers[j], classTable().cls[0], counts);
  return countsAreKnown(counts, set.numInds);
}

void initEstimateCache(estimateCache_t *cache, int log2Entries) {
  if (log2Entries < 4) log2Entries = 4;
  if (log2Entries > 24) log2Entries = 24;
  cache->entries.assign((size_t)1 << log2Entries, estimateCache_t::entry_t());
  cache->used = 0;
  cache->numInds = -1;
  cache->initialTheta = -1;
  cache->hits = cache->misses = 0;
}

namespace {

// The bits of a value: a start of -0.0 or a NaN is a start of its own.
uint64_t bitsOf(prob_t value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Makes the cache fit for estimates at this size and start: the estimate is a
// function of the counts, numInds and the start alone, so a cache made for
// another size or start starts over. False when the counts cannot be keyed.
bool bindCache(estimateCache_t *cache, int numInds, prob_t initialTheta) {
  if (!cache || numInds < 1 || numInds > MaxCachedInds) return false;
  if (cache->entries.empty()) initEstimateCache(cache);
  if (cache->numInds != numInds || bitsOf(cache->initialTheta) != bitsOf(initialTheta)) {
    for (auto &e : cache->entries) e.tag = 0;
    cache->used = 0;
    cache->numInds = numInds;
    cache->initialTheta = initialTheta;
  }
  return true;
}

struct cacheKey_t {
  uint16_t counts[16];
  uint64_t hash;
};

void makeKey(const int counts[16], cacheKey_t *key) {
  for (int c = 0; c < 16; c++) key->counts[c] = (uint16_t)counts[c];
  key->hash = hashCounts(key->counts);
}

const estimateCache_t::entry_t *firstProbe(const estimateCache_t &cache, const cacheKey_t &key) {
  return &cache.entries[(size_t)key.hash & (cache.entries.size() - 1)];
}

// The estimate of a bound cache for these counts: the kept one, or a new one
// kept unless NaN; *report says what the estimate has to report.
prob_t cachedEstimate(estimateCache_t *cache, const int counts[16], const cacheKey_t &key, prob_t *pLod,
                      nanReport_t *report) {
  *report = NanNone;
  uint32_t tag = (uint32_t)(key.hash >> 32) | 1;
  size_t mask = cache->entries.size() - 1;
  size_t slot = (size_t)key.hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const estimateCache_t::entry_t &e = cache->entries[slot];
    if (e.tag == 0) break;
    if (e.tag == tag && std::memcmp(e.counts, key.counts, sizeof key.counts) == 0) {
      cache->hits++;
      if (pLod) *pLod = e.lod;
      return e.theta;
    }
  }
  cache->misses++;
  prob_t lod;
  prob_t theta = estimateQuietly(counts, cache->numInds, cache->initialTheta, &lod, report);
  if (pLod) *pLod = lod;
  if (*report != NanNone) return theta;
  if (cache->used + 1 > cache->entries.size() / 4 * 3) {
    // Full: start over rather than evict, which keeps probing simple.
    for (auto &e : cache->entries) e.tag = 0;
    cache->used = 0;
    slot = (size_t)key.hash & mask;
  }
  while (cache->entries[slot].tag != 0) slot = (slot + 1) & mask;
  estimateCache_t::entry_t &e = cache->entries[slot];
  std::memcpy(e.counts, key.counts, sizeof key.counts);
  e.tag = tag;
  e.theta = theta;
  e.lod = lod;
  cache->used++;
  return theta;
}

}  // namespace

namespace {

// The estimate through the cache when it can be keyed, else directly;
// *report says what it has to report.
prob_t estimateReported(const int counts[16], int numInds, prob_t initialTheta, estimateCache_t *cache,
                        prob_t *lod, nanReport_t *report) {
  if (!bindCache(cache, numInds, initialTheta))
    return estimateQuietly(counts, numInds, initialTheta, lod, report);
  cacheKey_t key;
  makeKey(counts, &key);
  return cachedEstimate(cache, counts, key, lod, report);
}

}  // namespace

prob_t estimateFromCounts(const int counts[16], int numInds, prob_t initialTheta, estimateCache_t *cache,
                          prob_t *pLod) {
  prob_t lod;
  nanReport_t report;
  prob_t theta = estimateReported(counts, numInds, initialTheta, cache, &lod, &report);
  printNanReport(report);
  if (pLod) *pLod = lod;
  return theta;
}

prob_t packed2Pt(const packedSet_t &set, int i, int j, int twists, prob_t initialTheta,
                 estimateCache_t *cache, prob_t *pLod, estimateMessages_t *log) {
  int counts[16];
  countPair(set, set.markers[i], set.markers[j], classTable().cls[twists & 3], counts);
  prob_t lod;
  nanReport_t report;
  prob_t theta = estimateReported(counts, set.numInds, initialTheta, cache, &lod, &report);
  tell(log, counts[0], report);
  if (pLod) *pLod = lod;
  return theta;
}

prob_t packedUnphased2Pt(const packedSet_t &set, int i, int j, int twists, prob_t *pLod,
                         estimateMessages_t *log) {
  return packed2Pt(set, i, j, twists, UnphasedStart, threadEstimateCache(UnphasedStart), pLod, log);
}

void packedRow2Pt(const packedSet_t &set, int i, estimateCache_t *cache, prob_t *thetas, prob_t *lods) {
  packedRowPart2Pt(set, i, 0, i, cache, thetas, lods);
}

void packedRowPart2Pt(const packedSet_t &set, int i, int jBegin, int jEnd, estimateCache_t *cache,
                      prob_t *thetas, prob_t *lods, estimateMessages_t *log, unsigned char *known) {
  const prob_t start = PhasedStart;
  const unsigned char(*cls)[16] = classTable().cls[0];
  const packedMarker_t &p = set.markers[i];
  if (!bindCache(cache, set.numInds, start)) {
    for (int j = jBegin; j < jEnd; j++) {
      int counts[16];
      countPair(set, p, set.markers[j], cls, counts);
      nanReport_t report;
      thetas[j] = estimateQuietly(counts, set.numInds, start, &lods[j], &report);
      tell(log, counts[0], report);
      if (known) known[j] = countsAreKnown(counts, set.numInds);
    }
    return;
  }
  // Counts a few pairs ahead and asks for their cache lines before the first
  // is looked up; the messages still come pair by pair, as in the plain loop.
  const int Ahead = 8;
  int counts[Ahead][16];
  cacheKey_t keys[Ahead];
  for (int j0 = jBegin; j0 < jEnd; j0 += Ahead) {
    int num = jEnd - j0 < Ahead ? jEnd - j0 : Ahead;
    countRow(set, p, j0, num, cls, counts);
    // A separate pass: the keys read the counts whole, which waits less once
    // their last increments have left the store buffer.
    for (int b = 0; b < num; b++) {
      makeKey(counts[b], &keys[b]);
      __builtin_prefetch(firstProbe(*cache, keys[b]));
    }
    for (int b = 0; b < num; b++) {
      nanReport_t report;
      thetas[j0 + b] = cachedEstimate(cache, counts[b], keys[b], &lods[j0 + b], &report);
      tell(log, counts[b][0], report);
      if (known) known[j0 + b] = countsAreKnown(counts[b], set.numInds);
    }
  }
}

estimateCache_t *threadEstimateCache(prob_t initialTheta) {
  // One for the pair matrix's start and one for phasing's, so that a thread
  // that serves both does not start its cache over at every switch.
  thread_local estimateCache_t caches[2];
  return &caches[initialTheta == PhasedStart ? 0 : 1];
}

estimateCache_t *threadRowCache() { return threadEstimateCache(PhasedStart); }

void printEstimateMessages(estimateMessages_t *log) {
  for (const estimateMessages_t::pair_t &m : log->pairs) {
    warnImpossible(m.impossible);
    printNanReport((nanReport_t)m.nanReport);
  }
  log->pairs.clear();
}

}  // namespace qorv
