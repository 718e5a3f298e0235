#include "requests/twoPointRequest.h"

#include <algorithm>
#include <cstdio>

#include "map/map.h"
#include "twopoint/twoPointFast.h"
#include "util/parallel.h"
#include "util/rowItems.h"

namespace qorv {

namespace {

int cutToMarkers(int limit, int numMarks) { return std::max(0, std::min(limit, numMarks)); }

// Fills entries 0..i-1 of the three scratch rows with the pairs of marker i,
// on numThreads threads: every pair writes only its own entries, so the row
// is the same whichever thread estimates which pair.
void fillRow(const pedigree_t *ped, int i, prob_t *lods, prob_t *dists, prob_t *thetas, int numThreads) {
  const marker_t *mi = &ped->markers[i];
  forEachRowItem(i, numThreads, [&](int j) {
    thetas[j] = compute2PtPhasedFast(mi, &ped->markers[j], ped->numInds, &lods[j]);
    dists[j] = theta2Dist(thetas[j]);
  });
}

}  // namespace

bool computeTwoPoints(const pedigree_t *ped, int numNames, int numRows, const twoPointSink_t &sink,
                      int numThreads) {
  if (!ped) {
    fprintf(stderr, "Error: no data set for the two-point analysis\n");
    return false;
  }
  int numMarks = cutToMarkers(ped->numMarks, static_cast<int>(ped->markers.size()));
  numNames = cutToMarkers(numNames, numMarks);
  numRows = cutToMarkers(numRows, numMarks);
  if (!sink.name) numNames = 0;
  if (!sink.row && !sink.thetas) numRows = 0;

  int threads = resolveThreads(numThreads);
  // Row i uses i entries, so rows of the largest delivered length serve every row.
  size_t rowLen = std::max(numRows, 1);
  std::vector<prob_t> lods(rowLen), dists(rowLen), thetas(rowLen);
  for (int i = 0; i < std::max(numNames, numRows); i++) {
    if (i < numNames && !sink.name(i, ped->markers[i].name)) return false;
    if (i < numRows) {
      fillRow(ped, i, lods.data(), dists.data(), thetas.data(), threads);
      if (sink.thetas && !sink.thetas(i, thetas.data())) return false;
      if (sink.row && !sink.row(i, lods.data(), dists.data())) return false;
    }
  }
  return true;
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
