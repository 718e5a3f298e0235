#include "pairs.h"

#include <algorithm>
#include <cmath>

#include "cliCommon.h"
#include "progress.h"

namespace qorv::cli {

twoPointMatrix_t computePairs(const pedigree_t *ped, bool progress, int threads) {
  progress_t bar;
  progressBegin(&bar, "two-point", progress && ped->numMarks > 1);
  pairProgress_t report;
  if (progress) {
    report = [&bar](long done, long total) { progressUpdate(&bar, static_cast<double>(done) / total); };
  }
  twoPointMatrix_t matrix = computePairMatrix(ped, threads, report);
  progressEnd(&bar);
  return matrix;
}

std::string pairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order) {
  std::string out = "marker1\tmarker2\ttheta\tlod\tcM\n";
  for (size_t a = 0; a < order.size(); a++) {
    for (size_t b = a + 1; b < order.size(); b++) {
      int i = order[a], j = order[b];
      int hi = std::max(i, j), lo = std::min(i, j);
      if (std::isnan(matrix.lods[hi][lo])) {  // unknown: no individual informative for both
        out += matrix.names[i] + "\t" + matrix.names[j] + "\tNA\tNA\tNA\n";
        continue;
      }
      out += strPrintf("%s\t%s\t%.4f\t%.3f\t%.2f\n", matrix.names[i].c_str(), matrix.names[j].c_str(),
                       matrix.thetas[hi][lo], matrix.lods[hi][lo], matrix.dists[hi][lo]);
    }
  }
  return out;
}

std::string groupsTsv(const twoPointMatrix_t &matrix, const std::vector<std::vector<int>> &groups) {
  // A marker linked to no other is no group: it is listed as unlinked, after
  // the groups (which come largest first, so the numbers stay those of the groups).
  std::string out = "group\tmarker\n", unlinked;
  for (size_t g = 0; g < groups.size(); g++) {
    if (groups[g].size() == 1) {
      unlinked += "unlinked\t" + matrix.names[groups[g][0]] + "\n";
      continue;
    }
    for (int k : groups[g]) out += strPrintf("%d\t%s\n", static_cast<int>(g) + 1, matrix.names[k].c_str());
  }
  return out + unlinked;
}

}  // namespace qorv::cli
