// Hand-made two-point matrices for the tests of grouping and of the writers.
#pragma once

#include <string>
#include <vector>

#include "requests/twoPointRequest.h"

namespace qorv {

// A matrix of the named markers with the LOD and fraction of every pair (i, j),
// j < i, given by the functions; every distance 0.
inline twoPointMatrix_t matrixOf(const std::vector<std::string> &names, double (*lod)(int, int),
                                 double (*theta)(int, int)) {
  twoPointMatrix_t m;
  m.names = names;
  for (size_t i = 0; i < names.size(); i++) {
    m.lods.emplace_back();
    m.thetas.emplace_back();
    m.dists.emplace_back();
    for (size_t j = 0; j < i; j++) {
      m.lods[i].push_back(lod(i, j));
      m.thetas[i].push_back(theta(i, j));
      m.dists[i].push_back(0);
    }
  }
  return m;
}

}  // namespace qorv
