// Two-point estimation over markers packed as bit sets. A pair's pattern
// class depends only on the two observation codes (bits 0..3), so the class
// counts of a pair are sums of |A_v AND B_w| over the codes v of one marker
// and w of the other: one 64-bit word per 64 individuals per code, counted by
// AND + popcount. The estimate from the counts does the plain estimator's
// arithmetic term by term (the LOD once, at the returned theta, as the fast
// estimator does), so theta and LOD are bit for bit those of compute2Pt; a
// cache keyed by the exact counts skips the EM for the many pairs that share
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// How the AND + popcount runs: 256-bit AVX2 or plain 64-bit words. Both give
// the same counts; the AVX2 one is chosen when the processor has it.
enum packedKernel_t { PackedPortable, PackedAvx2 };

// One marker's row as bit sets. Only the codes present are kept, and the most
// frequent of them has no bit set at all: its counts follow from the totals.
struct packedMarker_t {
  int numCodes = 0;         // distinct codes (observation AND 15) in the row
  unsigned char codes[16];  // those codes, ascending, the most frequent moved last
  int totals[16];           // individuals with codes[k]
  size_t offset = 0;        // first word of codes[0] in packedSet_t::words
};

// The packed markers of one data set (or of a list of its markers). Code k of
// marker i occupies numWords words from markers[i].offset + k * numWords,
// individual j at bit j % 64 of word j / 64; the words past numInds are zero.
struct packedSet_t {
  int numInds = 0;
  int numWords = 0;  // words per code, a multiple of 4 so AVX2 needs no tail
  packedKernel_t kernel = PackedPortable;
  std::vector<packedMarker_t> markers;
  std::vector<uint64_t> words;
};

// True when this processor can run the AVX2 kernel.
bool packedAvx2Available();

// Packs marks[0..numMarks) (rows of numInds observations, read only) into
// *set, with the fastest kernel this processor has. A negative numInds counts
// as 0. The set owns copies: later changes to the rows are not seen.
void buildPackedSet(packedSet_t *set, const marker_t *const *marks, int numMarks, int numInds);
// The first numMarks markers of a data set.
void buildPackedSet(packedSet_t *set, const pedigree_t *ped, int numMarks);
// The sets of consecutive runs of markers (built for the same individuals),
// in order, as the one set buildPackedSet makes of all their markers: the
// same words at the same offsets. `parts` must not be empty.
void joinPackedSets(const std::vector<packedSet_t> &parts, packedSet_t *set);

// Pattern-class counts of packed markers i and j, exactly those compute2Pt
// counts with this twists (0..3; higher bits ignored), with its warning on
// stdout for each impossible individual (class 0).
void packedPairCounts(const packedSet_t &set, int i, int j, int twists, int counts[16]);

// Whether some individual is informative for a pair of class counts: its two
// observations allow some recombination patterns but not all four. Everyone
// else falls in class 0 (an impossible observation) or class 15 (a missing
// one, or an outbred pair that says nothing together), whatever the twists.
inline bool countsAreKnown(const int counts[16], int numInds) { return counts[0] + counts[15] < numInds; }

// countsAreKnown of packed markers i and j, without the warnings.
bool packedPairKnown(const packedSet_t &set, int i, int j);

// Theta and LOD by the exact counts. A hit returns the very bits that
// compute2PtFromCounts gave for those counts. Bounded: once full it starts
// over empty. Results that are NaN are never kept, so their messages repeat
// as they would without the cache. One cache per thread.
struct estimateCache_t {
  struct alignas(64) entry_t {  // one cache line
    uint16_t counts[16];
    uint32_t tag = 0;  // 0: empty
    prob_t theta, lod;
  };
  int numInds = -1;
  prob_t initialTheta = -1;
  size_t used = 0;
  std::vector<entry_t> entries;  // a power of two
  size_t hits = 0, misses = 0;   // for benchmarks
};

// An empty cache of 2^log2Entries entries (64 bytes each; the default is
// 1 MiB), log2Entries clamped to 4..24.
void initEstimateCache(estimateCache_t *cache, int log2Entries = 14);

// compute2PtFromCounts(counts, numInds, initialTheta, &lod) through the
// cache (null, or numInds outside 1..65535: no cache). Always computes the
// LOD; stores it in *pLod when pLod is not null.
prob_t estimateFromCounts(const int counts[16], int numInds, prob_t initialTheta, estimateCache_t *cache,
                          prob_t *pLod);

// A cache of the calling thread for estimates from initialTheta, made on first
// use and kept for the life of the thread: for loops whose items may run on
// any thread of the pool.
estimateCache_t *threadEstimateCache(prob_t initialTheta);
// The one for the rows of the pair matrix (packedRow2Pt, packedRowPart2Pt).
estimateCache_t *threadRowCache();

// Messages of estimates held back, to be printed later in the order of the
// pairs: rows computed ahead on other threads are printed when they are
// delivered, so the messages come as one thread would have printed them.
struct estimateMessages_t {
  struct pair_t {
    int impossible;  // warnings for impossible individuals
    int nanReport;   // 0, or the NaN report of the estimate
  };
  std::vector<pair_t> pairs;  // only the pairs with something to say, in order
};

// Prints what the estimator would have printed for each pair of *log, in
// order (the warnings on stdout, flushed; the NaN lines on stderr), and
// empties it.
void printEstimateMessages(estimateMessages_t *log);

// compute2Pt(marker i, marker j, numInds, twists, initialTheta, pLod) of the
// packed markers: the same theta, LOD and messages, bit for bit. The pattern
// classes are symmetric, so (i, j) and (j, i) give the same. The messages go
// into *log when it is given, else straight out.
prob_t packed2Pt(const packedSet_t &set, int i, int j, int twists, prob_t initialTheta,
                 estimateCache_t *cache, prob_t *pLod, estimateMessages_t *log = nullptr);

// compute2PtUnphased(marker i, marker j, numInds, twists, pLod) of the packed
// markers, as phasing uses it (start 0.5), with the calling thread's cache;
// the messages as packed2Pt.
prob_t packedUnphased2Pt(const packedSet_t &set, int i, int j, int twists, prob_t *pLod,
                         estimateMessages_t *log = nullptr);

// One row of the pair matrix: thetas[j] and lods[j] of compute2PtPhased(marker
// i, marker j) for every j < i (arrays of at least i entries), in order of j
// (so the messages come in the plain loop's order). cache may be null.
void packedRow2Pt(const packedSet_t &set, int i, estimateCache_t *cache, prob_t *thetas, prob_t *lods);

// packedRow2Pt for the pairs jBegin <= j < jEnd of row i alone, into
// thetas[j] and lods[j]: the share of one thread, with that thread's cache.
// j may also lie above i (the pairs are symmetric). The messages go into
// *log when it is given, else straight out. known[j], when known is given,
// is countsAreKnown of the pair: the counts are at hand, so it costs nothing.
void packedRowPart2Pt(const packedSet_t &set, int i, int jBegin, int jEnd, estimateCache_t *cache,
                      prob_t *thetas, prob_t *lods, estimateMessages_t *log = nullptr,
                      unsigned char *known = nullptr);

}  // namespace qorv
