#include "linkedPairs.h"

#include <algorithm>

#include "cliCommon.h"
#include "pairs.h"

namespace qorv::cli {

std::string linkedPairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod) {
  std::string out = strPrintf("# pairs with LOD >= %g only: %zu markers are too many to list every pair\n",
                              minLod, order.size());
  out += "marker1\tmarker2\ttheta\tlod\tcM\n";
  for (size_t a = 0; a < order.size(); a++) {
    for (size_t b = a + 1; b < order.size(); b++) {
      int i = order[a], j = order[b];
      int hi = std::max(i, j), lo = std::min(i, j);
      if (!(matrix.lods[hi][lo] >= minLod)) continue;
      out += strPrintf("%s\t%s\t%.4f\t%.3f\t%.2f\n", matrix.names[i].c_str(), matrix.names[j].c_str(),
                       matrix.thetas[hi][lo], matrix.lods[hi][lo], matrix.dists[hi][lo]);
    }
  }
  return out;
}

std::string runPairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod) {
  if (order.size() <= static_cast<size_t>(AllPairsMaxMarks)) return pairsTsv(matrix, order);
  return linkedPairsTsv(matrix, order, minLod);
}

}  // namespace qorv::cli
