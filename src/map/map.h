// The map record: an ordered marker list with maternal and paternal
// recombination fractions per interval, error rates per marker and the
// log-likelihood; and the mapping function.
#pragma once

#include <cstdio>

#include "data/genmap.h"

namespace qorv {

// A map shares its parental arrays (recombsFath == recombsMoth and
// errorsFath == errorsMoth) or separates them; sharing is recognised by
// comparing the pointers. The record lives in the caller's storage.
struct map_t {
  pedigree_t *ped = nullptr;  // data set of the markers; not owned
  int numMarks = 0;
  marker_t **order = nullptr;     // numMarks markers of ped, first to last; array owned
  prob_t *recombsMoth = nullptr;  // numMarks - 1 fractions; entry i: order[i]..order[i+1]
  prob_t *recombsFath = nullptr;
  prob_t *errorsMoth = nullptr;  // numMarks error rates; entry i: order[i]
  prob_t *errorsFath = nullptr;
  prob_t logLlhd = 0;  // base-10 log-likelihood of the data under the map
};

// Allocates arrays for numMarks markers (contents undefined), split when
// separateParents, else shared; logLlhd = 0. numMarks >= 1.
void allocMap(map_t *map, pedigree_t *ped, int numMarks, int separateParents);
// Allocates fresh arrays for model's numMarks with model's sharing of each pair.
void allocSimilarMap(map_t *map, const map_t *model);
// Copies src's values into the arrays dst already holds (room and sharing must match).
void copyMap(map_t *dst, const map_t *src);
// Frees the arrays, each shared array once; the fields keep their values.
void freeMap(map_t *map);
// Exchanges the complete contents of two records; no array is copied.
void swapMaps(map_t *a, map_t *b);

// Kosambi distance in centimorgans of a recombination fraction, in [0, 300].
prob_t theta2DistKosambi(prob_t theta);
prob_t theta2Dist(prob_t theta);

// Normalisation: rewrites the numbers of a fitted map that carry no
// information, or that can be told in two equivalent ways, into one canonical
// form before the map is reported or exported. logLlhd is never changed.

// Maps of fewer than 3 markers are left alone. Otherwise normalizeMapDists,
// then normalizeMapEnds when both parental pairs are shared or both separate.
void normalizeMap(map_t *map);
// Maps of fewer than 3 markers are left alone. Split error arrays: a marker
// informative for one parent only takes that parent's error rate for the
// other. Split recombination arrays: the two split-end walks. Never changes
// the order.
void normalizeMapDists(map_t *map);
// One split-end walk: from position start in direction dir (+1 or -1), while
// the markers are informative for one parent P only, the other parent's
// fraction of each interval crossed becomes P's. recombOff (0 or -1) turns a
// position into the index of the interval crossed when leaving it in
// direction dir; end is the last position the walk may reach.
void normalizeMapSplitEnd(map_t *map, int start, int dir, int recombOff, int end);
// At each end, a marker of the block at distance practically 0 beyond the end
// marker whose error rates exceed the end interval's fractions changes places
// with the end marker, exchanging those values. Maps of fewer than 3 markers
// are left alone.
void normalizeMapEnds(map_t *map);
// Exchanges the fractions of interval i with the error rates of position j:
// once on shared arrays, for each parent on split arrays.
void swapRecombError(map_t *map, int i, int j);

// Map report: a header line, then per marker in map order its name, the
// cumulative position and the distance to the next marker (cM, Kosambi), its
// error rates and a two-letter code of the parents it is informative for.
// A split pair gets one column per parent.

// Writes the report to an open text stream; the stream is neither flushed
// nor closed, write errors are not detected and the map is not changed.
void writeMapReport(const map_t *map, FILE *fp);
// Writes the report to the file at path (replaced if it exists). Returns 1 on
// success; 0 when the file cannot be opened (after writing "Couldn't open
// <path>" on stderr) or when writing or closing it fails (no message).
int writeMapReport(const map_t *map, const char *path);

}  // namespace qorv
