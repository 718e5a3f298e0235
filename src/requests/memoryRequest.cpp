#include "requests/memoryRequest.h"

#include <string>

#include "util/memoryLimit.h"

namespace qorv {

uint64_t pairMatrixBytes(int numMarks) {
  if (numMarks <= 0) return 0;
  uint64_t n = static_cast<uint64_t>(numMarks);
  // Two triangles of doubles (θ and LOD; distances are derived from θ), and
  // per marker two row vectors and a name.
  return n * (n - 1) / 2 * 2 * sizeof(double) + n * (2 * 24 + 32);
}

uint64_t mapWorkspaceBytes(int numMarks, int numInds) {
  if (numMarks <= 0 || numInds <= 0) return 0;
  uint64_t stride = (static_cast<uint64_t>(numInds) + 7) / 8 * 8;
  return static_cast<uint64_t>(numMarks) * stride * 14 * sizeof(double);
}

bool pairMatrixFits(const pedigree_t *ped) {
  if (!ped) return true;
  return fitsInMemory(pairMatrixBytes(ped->numMarks),
                      "the two-point matrix of " + std::to_string(ped->numMarks) + " markers");
}

bool mapWorkspaceFits(int numMarks, int numInds) {
  return fitsInMemory(
      mapWorkspaceBytes(numMarks, numInds),
      "a map of " + std::to_string(numMarks) + " markers and " + std::to_string(numInds) + " individuals");
}

}  // namespace qorv
