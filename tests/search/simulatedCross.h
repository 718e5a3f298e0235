// Data sets simulated in memory with a known marker order, for the search
// tests: along the true order, each parent's transmitted homologue switches
// between neighbouring markers with the given recombination fraction; the
// observations are the state sets a backcross, an intercross or a fully
// informative outbred family shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "data/genmap.h"
#include "search/SFMT.h"

namespace qorv::test {

enum crossKind_t {
  Backcross,   // the mother's homologue only
  Intercross,  // A, H, B: heterozygotes cannot tell states 1 and 2 apart
  FullyKnown   // both parents' homologues seen (an outbred family with four genotype classes)
};

struct crossDesign_t {
  int numMarks = 8;
  int numInds = 120;
  double theta = 0.1;     // between true neighbours, in the mother
  double thetaFath = -1;  // in the father; negative: the same as theta
  double missing = 0.0;   // chance that an observation is missing
  crossKind_t kind = Backcross;
  uint32_t seed = 1;
  // storeOrder[k] is the true position of the k-th marker of the data set; the
  // markers are named by their true position, "t0", "t1", ...
  std::vector<int> storeOrder;
};

inline double simFraction(sfmt_t *rng) { return gen_rand32(rng) * 2.3283064365386963e-10; }

// Fills `ped` (whose previous contents are dropped) with the simulated data set.
inline void simulateCross(pedigree_t *ped, const crossDesign_t &d) {
  sfmt_t rng;
  init_gen_rand(&rng, d.seed);
  int n = d.numMarks, k = d.numInds;
  double thetaFath = d.thetaFath < 0 ? d.theta : d.thetaFath;
  // homologue[i * k + j]: state of individual j at true position i
  std::vector<int> state(static_cast<size_t>(n) * k);
  for (int j = 0; j < k; j++) {
    int m = simFraction(&rng) < 0.5, p = simFraction(&rng) < 0.5;
    for (int i = 0; i < n; i++) {
      if (i > 0 && simFraction(&rng) < d.theta) m ^= 1;
      if (i > 0 && simFraction(&rng) < thetaFath) p ^= 1;
      state[static_cast<size_t>(i) * k + j] = m + 2 * p;
    }
  }
  std::vector<std::string> names;
  for (int s = 0; s < n; s++)
    names.push_back("t" + std::to_string(d.storeOrder.empty() ? s : d.storeOrder[s]));
  *ped = blankPedigree(names, k);
  obsKind_t kind = d.kind == Backcross ? MotherOnly : d.kind == FullyKnown ? FullyInformative : Codominant;
  for (int s = 0; s < n; s++) {
    int truePos = d.storeOrder.empty() ? s : d.storeOrder[s];
    marker_t &mark = ped->markers[s];
    for (int j = 0; j < k; j++) {
      int st = state[static_cast<size_t>(truePos) * k + j];
      obs_t o = observe(st, kind);
      if (d.missing > 0 && simFraction(&rng) < d.missing) o = Obs1111;
      mark.obs[j] = o;
    }
  }
}

// True positions of a map's markers, read back from their names.
inline std::vector<int> truePositions(marker_t *const *order, int numMarks) {
  std::vector<int> pos;
  for (int i = 0; i < numMarks; i++) pos.push_back(std::stoi(order[i]->name.substr(1)));
  return pos;
}

// True when the positions run 0, 1, ..., n-1 forwards or backwards.
inline bool isTrueOrder(const std::vector<int> &pos) {
  int n = static_cast<int>(pos.size());
  bool fwd = true, back = true;
  for (int i = 0; i < n; i++) {
    fwd = fwd && pos[i] == i;
    back = back && pos[i] == n - 1 - i;
  }
  return fwd || back;
}

}  // namespace qorv::test
