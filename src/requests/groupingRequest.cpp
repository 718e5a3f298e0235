#include "requests/groupingRequest.h"

#include <algorithm>
#include <cmath>

#include "map/map.h"
#include "requests/unknownPairs.h"
#include "util/parallel.h"
#include "util/threadPool.h"
#include "util/unionFind.h"

namespace qorv {

twoPointMatrix_t computePairMatrix(const pedigree_t *ped, int numThreads, const pairProgress_t &progress) {
  twoPointMatrix_t matrix;
  int n = ped ? ped->numMarks : 0;
  // Row i holds i pairs: rows 0..i hold i(i+1)/2 of the n(n-1)/2.
  long total = static_cast<long>(n) * (n - 1) / 2;
  // A pair the data say nothing about gets θ and LOD NaN, from the flags
  // the row's class counts give.
  const unsigned char *rowKnown = nullptr;
  auto copyRow = [&](int i, const prob_t *values) {
    std::vector<prob_t> row(values, values + i);
    for (int j = 0; j < i; j++)
      if (!rowKnown[j]) row[j] = NAN;
    return row;
  };
  twoPointSink_t sink;
  sink.name = [&](int, const std::string &name) {
    matrix.names.push_back(name);
    return true;
  };
  sink.known = [&](int, const unsigned char *known) {
    rowKnown = known;
    return true;
  };
  sink.thetas = [&](int i, const prob_t *thetas) {
    matrix.thetas.push_back(copyRow(i, thetas));
    return true;
  };
  sink.row = [&](int i, const prob_t *lods, const prob_t *) {
    matrix.lods.push_back(copyRow(i, lods));
    if (progress && n > 1) progress(static_cast<long>(i) * (i + 1) / 2, total);
    return true;
  };
  computeTwoPoints(ped, n, n, sink, numThreads);
  return matrix;
}

prob_t pairDist(const twoPointMatrix_t &matrix, int hi, int lo) {
  if (static_cast<size_t>(hi) < matrix.dists.size()) return matrix.dists[hi][lo];
  prob_t theta = matrix.thetas[hi][lo];
  return std::isnan(theta) ? theta : theta2Dist(theta);
}

namespace {

// θ of the pair, or 0 for a matrix that carries no θ rows (LOD alone decides).
prob_t thetaOf(const twoPointMatrix_t &matrix, int i, int j) {
  return static_cast<size_t>(i) < matrix.thetas.size() ? matrix.thetas[i][j] : 0;
}

}  // namespace

std::vector<std::vector<int>> linkageGroups(const twoPointMatrix_t &matrix, double lodThreshold,
                                            double maxTheta) {
  int n = static_cast<int>(matrix.names.size());
  unionFind_t sets(n);
  for (int i = 1; i < n; i++) {
    for (int j = 0; j < i; j++) {
      // A NaN LOD or θ fails the comparison and links nothing. A θ above
      // 0.5 with a high LOD says the pair recombines more often than not:
      // evidence of a fault or of few individuals, never of linkage.
      if (!(matrix.lods[i][j] >= lodThreshold) || !(thetaOf(matrix, i, j) <= maxTheta)) continue;
      int ri = sets.find(i), rj = sets.find(j);
      if (ri != rj) sets.attach(std::max(ri, rj), std::min(ri, rj));
    }
  }
  // Markers in data order, so each group lists its markers ascending.
  std::vector<std::vector<int>> groups;
  std::vector<int> groupOfRoot(n, -1);
  std::vector<int> roots = sets.roots();
  for (int k = 0; k < n; k++) {
    int r = roots[k];
    if (groupOfRoot[r] < 0) {
      groupOfRoot[r] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[groupOfRoot[r]].push_back(k);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const std::vector<int> &a, const std::vector<int> &b) { return a.size() > b.size(); });
  return groups;
}

void forEachGroup(int numGroups, int numThreads, const std::function<void(int group)> &job) {
  parallelFor(numGroups, resolveThreads(numThreads), [&job](int64_t g) { job(static_cast<int>(g)); });
}

}  // namespace qorv
