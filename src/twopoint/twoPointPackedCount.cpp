// The class counts of two packed markers: AND and popcount over their bit
// sets of coded individuals, by a portable kernel or an AVX2 one chosen when
// the set is packed. The estimate from the counts is in twoPointPacked.cpp.
#include "twopoint/twoPointPackedCount.h"

#include <immintrin.h>

#include <cstdint>

namespace qorv::packedCount {

const classTable_t &classTable() {
  static const classTable_t table;  // immutable after its thread-safe construction
  return table;
}

namespace {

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

}  // namespace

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

}  // namespace qorv::packedCount
