#include "twopoint/twoPointPacked.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "twopoint/twoPointCommon.h"

namespace qorv {

using namespace twoPointCommon;

namespace {

// Pattern class of every pair of codes for each twists: bit (twists ^ j ^ k)
// for every state j of the first code and k of the second.
struct classTable_t {
  unsigned char cls[4][16][16];
  classTable_t() {
    for (int twists = 0; twists < 4; twists++)
      for (int g1 = 0; g1 < 16; g1++)
        for (int g2 = 0; g2 < 16; g2++) {
          int possRecomb = 0;
          for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
              if ((g1 >> j) & 1 && (g2 >> k) & 1) possRecomb |= 1 << (twists ^ j ^ k);
          cls[twists][g1][g2] = (unsigned char)possRecomb;
        }
  }
};

const classTable_t &classTable() {
  static const classTable_t table;  // immutable after its thread-safe construction
  return table;
}

// Bit count without the popcnt instruction, which the portable build may lack.
inline int popcount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (int)((x * 0x0101010101010101ull) >> 56);
}

// out[v * nb + w] = |a_v AND b_w|, a_v the v-th of na bit sets of numWords
// words at a, b_w likewise.
void andCountsPortable(const uint64_t *a, int na, const uint64_t *b, int nb, int numWords, int *out) {
  for (int v = 0; v < na; v++) {
    const uint64_t *av = a + (size_t)v * numWords;
    for (int w = 0; w < nb; w++) {
      const uint64_t *bw = b + (size_t)w * numWords;
      int sum = 0;
      for (int k = 0; k < numWords; k++) sum += popcount64(av[k] & bw[k]);
      out[v * nb + w] = sum;
    }
  }
}

// andCountsPortable on 256 bits at a time, the bits of each byte counted by
// table lookup of its two nibbles; numWords is a multiple of 4.
__attribute__((target("avx2"))) void andCountsAvx2(const uint64_t *a, int na, const uint64_t *b, int nb,
                                                   int numWords, int *out) {
  const __m256i nibbleBits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                              0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  for (int v = 0; v < na; v++) {
    const uint64_t *av = a + (size_t)v * numWords;
    for (int w = 0; w < nb; w++) {
      const uint64_t *bw = b + (size_t)w * numWords;
      __m256i acc = zero;
      for (int k = 0; k < numWords; k += 4) {
        __m256i x = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(av + k)),
                                     _mm256_loadu_si256((const __m256i *)(bw + k)));
        __m256i lo = _mm256_and_si256(x, lowNibble);
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble);
        __m256i bytes =
            _mm256_add_epi8(_mm256_shuffle_epi8(nibbleBits, lo), _mm256_shuffle_epi8(nibbleBits, hi));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(bytes, zero));
      }
      __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      out[v * nb + w] = (int)(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
    }
  }
}

// andCountsPortable by the popcount builtin: the processor's instruction
// where it is inlined into a function compiled for it (countPairAvx2), for
// bit sets of a few words, where it beats the 256-bit lookup and its sum.
__attribute__((always_inline)) inline void andCountsPopcnt(const uint64_t *a, int na, const uint64_t *b,
                                                           int nb, int numWords, int *out) {
  for (int v = 0; v < na; v++) {
    const uint64_t *av = a + (size_t)v * numWords;
    for (int w = 0; w < nb; w++) {
      const uint64_t *bw = b + (size_t)w * numWords;
      int sum = 0;
      for (int k = 0; k < numWords; k++) sum += __builtin_popcountll(av[k] & bw[k]);
      out[v * nb + w] = sum;
    }
  }
}

// Up to this many words per bit set, andCountsPopcnt is the faster.
const int MaxPopcntWords = 8;

// The class counts of packed markers p and q under the class table cls of
// one twists, without the warnings, the bit sets counted by andCounts. Only
// the pairs of codes that have bits are counted from them; the pairs with the
// commonest code of either marker follow from the totals. Inlined into one
// function per kernel, so that the AVX2 one is compiled for it as a whole
// (countPairAvx2, which takes the commonest case apart).
enum andCounts_t { AndPortable, AndPopcnt, AndAvx2 };

template <andCounts_t Kernel>
__attribute__((always_inline)) inline void countPairWith(const packedSet_t &set, const packedMarker_t &p,
                                                         const packedMarker_t &q,
                                                         const unsigned char (*cls)[16], int counts[16]) {
  for (int c = 0; c < 16; c++) counts[c] = 0;
  int na = p.numCodes - 1, nb = q.numCodes - 1;
  if (na < 0 || nb < 0) return;  // no individuals
  int inner[15 * 15];
  if (na > 0 && nb > 0) {
    const uint64_t *a = set.words.data() + p.offset, *b = set.words.data() + q.offset;
    if (Kernel == AndPopcnt)
      andCountsPopcnt(a, na, b, nb, set.numWords, inner);
    else if (Kernel == AndAvx2)
      andCountsAvx2(a, na, b, nb, set.numWords, inner);
    else
      andCountsPortable(a, na, b, nb, set.numWords, inner);
  }
  int colSums[15] = {0};
  const unsigned char *qCodes = q.codes;
  for (int v = 0; v < na; v++) {
    const unsigned char *row = cls[p.codes[v]];
    int rowSum = 0;
    for (int w = 0; w < nb; w++) {
      int c = inner[v * nb + w];
      counts[row[qCodes[w]]] += c;
      rowSum += c;
      colSums[w] += c;
    }
    counts[row[qCodes[nb]]] += p.totals[v] - rowSum;
  }
  const unsigned char *lastRow = cls[p.codes[na]];
  int lastSum = 0;
  for (int w = 0; w < nb; w++) {
    int c = q.totals[w] - colSums[w];
    counts[lastRow[qCodes[w]]] += c;
    lastSum += c;
  }
  counts[lastRow[qCodes[nb]]] += p.totals[na] - lastSum;
}

void countPairPortable(const packedSet_t &set, const packedMarker_t &p, const packedMarker_t &q,
                       const unsigned char (*cls)[16], int counts[16]) {
  countPairWith<AndPortable>(set, p, q, cls, counts);
}

// Lane c of row c all ones: adding (row c AND n) to sixteen 16-bit counts
// adds n to count c alone, so the nine cells below add up in registers.
struct classLanes_t {
  alignas(32) uint16_t lanes[16][16];
  classLanes_t() {
    for (int c = 0; c < 16; c++)
      for (int k = 0; k < 16; k++) lanes[c][k] = c == k ? 0xffff : 0;
  }
};

const classLanes_t &classLanes() {
  static const classLanes_t lanes;  // immutable after its thread-safe construction
  return lanes;
}

// The nine cells of two markers with two coded sets each, from the four
// AND counts of their coded sets and their totals.
struct twoByTwo_t {
  int x[3][3];
};

__attribute__((always_inline)) inline twoByTwo_t twoByTwoCells(const packedMarker_t &p,
                                                               const packedMarker_t &q, int x00, int x01,
                                                               int x10, int x11) {
  twoByTwo_t t;
  t.x[0][0] = x00, t.x[0][1] = x01, t.x[1][0] = x10, t.x[1][1] = x11;
  t.x[0][2] = p.totals[0] - x00 - x01, t.x[1][2] = p.totals[1] - x10 - x11;
  t.x[2][0] = q.totals[0] - x00 - x10, t.x[2][1] = q.totals[1] - x01 - x11;
  t.x[2][2] = p.totals[2] - t.x[2][0] - t.x[2][1];
  return t;
}

// The sixteen class counts of the cells, cell (v, w) in the lanes at
// cellLanes[v][w], written as ints.
__attribute__((target("avx2"), always_inline)) inline void storeTwoByTwo(
    const uint16_t *const cellLanes[3][3], const twoByTwo_t &t, int counts[16]) {
  __m256i sum = _mm256_setzero_si256();
  for (int v = 0; v < 3; v++)
    for (int w = 0; w < 3; w++)
      sum = _mm256_add_epi16(sum, _mm256_and_si256(_mm256_load_si256((const __m256i *)cellLanes[v][w]),
                                                   _mm256_set1_epi16((short)t.x[v][w])));
  _mm256_storeu_si256((__m256i *)counts, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum)));
  _mm256_storeu_si256((__m256i *)(counts + 8), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1)));
}

// The lanes of the classes of p's three codes with every code.
__attribute__((always_inline)) inline void classLanesOf(const packedMarker_t &p,
                                                        const unsigned char (*cls)[16],
                                                        const uint16_t *laneOf[3][16]) {
  const classLanes_t &lanes = classLanes();
  for (int v = 0; v < 3; v++)
    for (int c = 0; c < 16; c++) laneOf[v][c] = lanes.lanes[cls[p.codes[v]][c]];
}

// The four AND counts of the coded sets of p (at a) and q (at b).
template <int FixedWords>
__attribute__((target("popcnt"), always_inline)) inline void andTwoByTwo(const uint64_t *a, const uint64_t *b,
                                                                         int numWords, int x[4]) {
  const int words = FixedWords > 0 ? FixedWords : numWords;
  const uint64_t *a1 = a + words, *b1 = b + words;
  int x00 = 0, x01 = 0, x10 = 0, x11 = 0;
  for (int k = 0; k < words; k++) {
    x00 += __builtin_popcountll(a[k] & b[k]);
    x01 += __builtin_popcountll(a[k] & b1[k]);
    x10 += __builtin_popcountll(a1[k] & b[k]);
    x11 += __builtin_popcountll(a1[k] & b1[k]);
  }
  x[0] = x00, x[1] = x01, x[2] = x10, x[3] = x11;
}

// countPairWith for two markers with two coded sets each (three codes: a
// backcross, or an outbred marker of one parent, with missing observations),
// at most 65535 individuals: the nine cells in straight lines, summed by class
// in 16-bit lanes.
__attribute__((target("avx2,popcnt"), always_inline)) inline void countTwoByTwoAvx2(
    const packedSet_t &set, const packedMarker_t &p, const packedMarker_t &q, const unsigned char (*cls)[16],
    int counts[16]) {
  const classLanes_t &lanes = classLanes();
  const uint16_t *cellLanes[3][3];
  for (int v = 0; v < 3; v++)
    for (int w = 0; w < 3; w++) cellLanes[v][w] = lanes.lanes[cls[p.codes[v]][q.codes[w]]];
  int x[4];
  andTwoByTwo<0>(set.words.data() + p.offset, set.words.data() + q.offset, set.numWords, x);
  storeTwoByTwo(cellLanes, twoByTwoCells(p, q, x[0], x[1], x[2], x[3]), counts);
}

// countPairWith for one pair by the fastest way for its sizes.
__attribute__((target("avx2,popcnt"), always_inline)) inline void countPairAvx2Inline(
    const packedSet_t &set, const packedMarker_t &p, const packedMarker_t &q, const unsigned char (*cls)[16],
    int counts[16]) {
  if (p.numCodes == 3 && q.numCodes == 3 && set.numInds <= 65535)
    countTwoByTwoAvx2(set, p, q, cls, counts);
  else if (set.numWords <= MaxPopcntWords)
    countPairWith<AndPopcnt>(set, p, q, cls, counts);
  else
    countPairWith<AndAvx2>(set, p, q, cls, counts);
}

__attribute__((target("avx2,popcnt"))) void countPairAvx2(const packedSet_t &set, const packedMarker_t &p,
                                                          const packedMarker_t &q,
                                                          const unsigned char (*cls)[16], int counts[16]) {
  countPairAvx2Inline(set, p, q, cls, counts);
}

// The pairs of marker p with markers j0..j0+num-1 in one call, so that p's
// words and class rows stay at hand.
__attribute__((target("avx2,popcnt"))) void countRowAvx2(const packedSet_t &set, const packedMarker_t &p,
                                                         int j0, int num, const unsigned char (*cls)[16],
                                                         int (*counts)[16]) {
  if (p.numCodes != 3 || set.numInds > 65535) {
    for (int b = 0; b < num; b++) countPairAvx2Inline(set, p, set.markers[j0 + b], cls, counts[b]);
    return;
  }
  // p's lanes once for the row; 200 individuals or so (four words) unrolled.
  const uint16_t *laneOf[3][16];
  classLanesOf(p, cls, laneOf);
  const uint64_t *a = set.words.data() + p.offset;
  for (int b = 0; b < num; b++) {
    const packedMarker_t &q = set.markers[j0 + b];
    if (q.numCodes != 3) {
      countPairAvx2Inline(set, p, q, cls, counts[b]);
      continue;
    }
    int x[4];
    if (set.numWords == 4)
      andTwoByTwo<4>(a, set.words.data() + q.offset, 4, x);
    else
      andTwoByTwo<0>(a, set.words.data() + q.offset, set.numWords, x);
    const uint16_t *cellLanes[3][3];
    for (int v = 0; v < 3; v++)
      for (int w = 0; w < 3; w++) cellLanes[v][w] = laneOf[v][q.codes[w]];
    storeTwoByTwo(cellLanes, twoByTwoCells(p, q, x[0], x[1], x[2], x[3]), counts[b]);
  }
}

// The class counts of packed markers p and q under the class table cls of
// one twists, without the warnings, by the set's kernel.
void countPair(const packedSet_t &set, const packedMarker_t &p, const packedMarker_t &q,
               const unsigned char (*cls)[16], int counts[16]) {
  if (set.kernel == PackedAvx2)
    countPairAvx2(set, p, q, cls, counts);
  else
    countPairPortable(set, p, q, cls, counts);
}

// countPair of marker p with markers j0..j0+num-1 into counts[0..num).
void countRow(const packedSet_t &set, const packedMarker_t &p, int j0, int num,
              const unsigned char (*cls)[16], int (*counts)[16]) {
  if (set.kernel == PackedAvx2) {
    countRowAvx2(set, p, j0, num, cls, counts);
    return;
  }
  for (int b = 0; b < num; b++) countPairPortable(set, p, set.markers[j0 + b], cls, counts[b]);
}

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
