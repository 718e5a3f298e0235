#include "requests/unknownPairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "twopoint/twoPointPacked.h"

namespace qorv {

namespace {

// Observations that say something about the inheritance state.
bool isInformativeObs(obs_t o) {
  o &= 15;
  return o != 0 && o != 15;
}

// The patterns two observations allow, as a set of 4 bits.
int patternClass(obs_t a, obs_t b) {
  int cls = 0;
  for (int j = 0; j < 4; j++) {
    if (!(a >> j & 1)) continue;
    for (int k = 0; k < 4; k++) {
      if (b >> k & 1) cls |= 1 << (j ^ k);
    }
  }
  return cls;
}

// One bit per individual with an informative observation of the marker.
std::vector<uint64_t> informativeBits(const marker_t &m, int numInds) {
  std::vector<uint64_t> bits((numInds + 63) / 64, 0);
  for (int k = 0; k < numInds; k++) {
    if (isInformativeObs(m.obs[k])) bits[k / 64] |= uint64_t(1) << (k % 64);
  }
  return bits;
}

// pairIsKnown over the individuals informative for both markers only:
// everyone else allows every pattern.
bool knownFromBits(const marker_t &a, const marker_t &b, const std::vector<uint64_t> &bitsA,
                   const std::vector<uint64_t> &bitsB) {
  for (size_t w = 0; w < bitsA.size(); w++) {
    for (uint64_t both = bitsA[w] & bitsB[w]; both; both &= both - 1) {
      int k = static_cast<int>(w * 64) + __builtin_ctzll(both);
      int cls = patternClass(a.obs[k] & 15, b.obs[k] & 15);
      if (cls != 0 && cls != 15) return true;
    }
  }
  return false;
}

}  // namespace

bool pairIsKnown(const marker_t &a, const marker_t &b, int numInds) {
  if (numInds <= 0 || !a.obs || !b.obs) return false;
  return knownFromBits(a, b, informativeBits(a, numInds), informativeBits(b, numInds));
}

long markUnknownPairs(const pedigree_t *ped, twoPointMatrix_t *matrix) {
  if (!ped || !matrix) return 0;
  int n = std::min<int>(ped->numMarks, static_cast<int>(matrix->lods.size()));
  // The class counts of the packed markers tell it as pairIsKnown does, from
  // a few words per pair instead of every individual.
  packedSet_t set;
  buildPackedSet(&set, ped, n);
  long unknown = 0;
  for (int i = 1; i < n; i++) {
    for (int j = 0; j < i; j++) {
      if (packedPairKnown(set, i, j)) continue;
      matrix->lods[i][j] = NAN;
      if (static_cast<size_t>(i) < matrix->dists.size()) matrix->dists[i][j] = NAN;
      if (static_cast<size_t>(i) < matrix->thetas.size()) matrix->thetas[i][j] = NAN;
      unknown++;
    }
  }
  return unknown;
}

std::vector<int> uninformativeMarkers(const pedigree_t *ped) {
  std::vector<int> out;
  if (!ped) return out;
  for (int i = 0; i < ped->numMarks; i++) {
    bool any = false;
    for (int k = 0; k < ped->numInds && !any; k++) any = isInformativeObs(ped->markers[i].obs[k]);
    if (!any) out.push_back(i);
  }
  return out;
}

}  // namespace qorv
