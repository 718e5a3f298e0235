// The map record: an ordered marker list with maternal and paternal
// recombination fractions per interval, error rates per marker and the
// log-likelihood; and the mapping function.
#pragma once

#include "data/genmap.h"

namespace qorv {

// A map shares its parental arrays (recombsFath == recombsMoth and
// errorsFath == errorsMoth) or separates them; sharing is recognised by
// comparing the pointers. The record lives in the caller's storage.
struct map_t {
  pedigree_t *ped = nullptr;      // data set of the markers; not owned
  int numMarks = 0;
  marker_t **order = nullptr;     // numMarks markers of ped, first to last; array owned
  prob_t *recombsMoth = nullptr;  // numMarks - 1 fractions; entry i: order[i]..order[i+1]
  prob_t *recombsFath = nullptr;
  prob_t *errorsMoth = nullptr;   // numMarks error rates; entry i: order[i]
  prob_t *errorsFath = nullptr;
  prob_t logLlhd = 0;             // base-10 log-likelihood of the data under the map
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

}  // namespace qorv
