#include "requests/twoPointRequest.h"

#include <algorithm>
#include <cstdio>

#include "map/map.h"
#include "twopoint/twoPoint.h"

namespace qorv {

namespace {

int cutToMarkers(int limit, int numMarks) { return std::max(0, std::min(limit, numMarks)); }

// Fills entries 0..i-1 of the two scratch rows with the pairs of marker i.
void fillRow(const pedigree_t *ped, int i, prob_t *lods, prob_t *dists) {
  const marker_t *mi = &ped->markers[i];
  for (int j = 0; j < i; j++) {
    prob_t theta = compute2PtPhased(mi, &ped->markers[j], ped->numInds, &lods[j]);
    dists[j] = theta2Dist(theta);
  }
}

}  // namespace

bool computeTwoPoints(const pedigree_t *ped, int numNames, int numRows, const twoPointSink_t &sink) {
  if (!ped) {
    fprintf(stderr, "Error: no data set for the two-point analysis\n");
    return false;
  }
  int numMarks = cutToMarkers(ped->numMarks, static_cast<int>(ped->markers.size()));
  numNames = cutToMarkers(numNames, numMarks);
  numRows = cutToMarkers(numRows, numMarks);
  if (!sink.name) numNames = 0;
  if (!sink.row) numRows = 0;

  // Row i uses i entries, so two rows of the largest delivered length serve every row.
  std::vector<prob_t> lods(std::max(numRows, 1)), dists(std::max(numRows, 1));
  for (int i = 0; i < std::max(numNames, numRows); i++) {
    if (i < numNames && !sink.name(i, ped->markers[i].name)) return false;
    if (i < numRows) {
      fillRow(ped, i, lods.data(), dists.data());
      if (!sink.row(i, lods.data(), dists.data())) return false;
    }
  }
  return true;
}

twoPointMatrix_t computeTwoPointMatrix(const pedigree_t *ped) {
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
  int all = ped ? ped->numMarks : 0;
  computeTwoPoints(ped, all, all, sink);
  return matrix;
}

}  // namespace qorv
