#include "pairs.h"

#include <algorithm>
#include <numeric>

#include "cliCommon.h"
#include "progress.h"

namespace qorv::cli {

namespace {

// Union-find root with path halving.
int findRoot(std::vector<int> &parent, int k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

}  // namespace

twoPointMatrix_t computePairs(const pedigree_t *ped, bool progress, int threads) {
  twoPointMatrix_t matrix;
  int n = ped->numMarks;
  // Row i costs i estimates: the share done after row i is i(i+1) / n(n-1).
  double total = n > 1 ? 0.5 * n * (n - 1) : 1;
  progress_t bar;
  progressBegin(&bar, "two-point", progress && n > 1);
  twoPointSink_t sink;
  sink.name = [&](int, const std::string &name) {
    matrix.names.push_back(name);
    return true;
  };
  sink.thetas = [&](int i, const prob_t *thetas) {
    matrix.thetas.emplace_back(thetas, thetas + i);
    return true;
  };
  sink.row = [&](int i, const prob_t *lods, const prob_t *dists) {
    matrix.lods.emplace_back(lods, lods + i);
    matrix.dists.emplace_back(dists, dists + i);
    progressUpdate(&bar, 0.5 * i * (i + 1) / total);
    return true;
  };
  computeTwoPoints(ped, n, n, sink, threads);
  progressEnd(&bar);
  return matrix;
}

std::string pairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order) {
  std::string out = "marker1\tmarker2\ttheta\tlod\tcM\n";
  for (size_t a = 0; a < order.size(); a++) {
    for (size_t b = a + 1; b < order.size(); b++) {
      int i = order[a], j = order[b];
      int hi = std::max(i, j), lo = std::min(i, j);
      out += strPrintf("%s\t%s\t%.4f\t%.3f\t%.2f\n", matrix.names[i].c_str(), matrix.names[j].c_str(),
                       matrix.thetas[hi][lo], matrix.lods[hi][lo], matrix.dists[hi][lo]);
    }
  }
  return out;
}

std::vector<std::vector<int>> linkageGroups(const twoPointMatrix_t &matrix, double lodThreshold) {
  int n = static_cast<int>(matrix.names.size());
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  for (int i = 1; i < n; i++) {
    for (int j = 0; j < i; j++) {
      // A NaN LOD fails the comparison and links nothing.
      if (!(matrix.lods[i][j] >= lodThreshold)) continue;
      int ri = findRoot(parent, i), rj = findRoot(parent, j);
      if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
    }
  }
  // Markers in data order, so each group lists its markers ascending.
  std::vector<std::vector<int>> groups;
  std::vector<int> groupOfRoot(n, -1);
  for (int k = 0; k < n; k++) {
    int r = findRoot(parent, k);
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

std::string groupsTsv(const twoPointMatrix_t &matrix, const std::vector<std::vector<int>> &groups) {
  std::string out = "group\tmarker\n";
  for (size_t g = 0; g < groups.size(); g++) {
    for (int k : groups[g]) out += strPrintf("%d\t%s\n", static_cast<int>(g) + 1, matrix.names[k].c_str());
  }
  return out;
}

}  // namespace qorv::cli
