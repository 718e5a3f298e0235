// The two-point request: names, LODs and map distances of every marker pair
// of a data set, as lower triangles without the diagonal. Free of JNI.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// Where the results go. name(i, name) receives the name of marker i;
// row(i, lods, dists) receives row i: lods[j] and dists[j] (centimorgans,
// in [0, 300]) for the pair of marker i with marker j, j = 0..i-1. The row
// pointers are scratch owned by the request and valid during the call only.
// Either callback may be empty; returning false stops the request at once.
struct twoPointSink_t {
  std::function<bool(int i, const std::string &name)> name;
  std::function<bool(int i, const prob_t *lods, const prob_t *dists)> row;
};

// Delivers the names of markers 0..numNames-1 and rows 0..numRows-1, in
// marker order, each limit cut to the data set's number of markers (names
// and rows interleave: name i comes before row i). Pairs are estimated with
// compute2PtPhased and converted by theta2Dist; only two scratch rows are
// allocated. A null data set writes an error line and delivers nothing.
// Returns false when there was no data set or a callback stopped it.
bool computeTwoPoints(const pedigree_t *ped, int numNames, int numRows, const twoPointSink_t &sink);

// The whole matrix as plain rows: names[i], lods[i] and dists[i] (length i).
struct twoPointMatrix_t {
  std::vector<std::string> names;
  std::vector<std::vector<prob_t>> lods;
  std::vector<std::vector<prob_t>> dists;
};

// Every name and row of the data set; empty for a null data set (with the
// error line of computeTwoPoints).
twoPointMatrix_t computeTwoPointMatrix(const pedigree_t *ped);

}  // namespace qorv
