// Simulated linkage groups of known order for the large-map benchmarks:
// markers evenly spread over a chromosome of a given length (Haldane
// fractions between neighbours), a backcross or an outbred family coded in
// its true phase, a share of missing and of wrong observations, stored in a
// shuffled order. Keeps what the benchmarks compare against: the true order
// and the recombinations that actually happened.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/genmap.h"
#include "map/map.h"

namespace qorv::bench {

struct largeDesign_t {
  int numMarks = 500;
  int numInds = 200;
  double lengthCm = 150;  // true map length (Haldane)
  double missing = 0.03;  // share of observations set to 15
  double wrong = 0.005;   // share replaced by another code of the marker's type
  bool outbred = false;   // false: backcross (mother only)
  uint32_t seed = 7;
};

struct largeTruth_t {
  std::vector<int> truePos;          // true position of each marker of the data set
  std::vector<int> trueOrder;        // data set index of the marker at each true position
  std::vector<double> realisedMoth;  // per true interval: share of individuals recombinant in the mother
  std::vector<double> realisedFath;  // the same in the father (all 0 in a backcross: it shows none)
};

// Observation of state s at a marker of the given type: 0 backcross (lm x ll),
// 1 nn x np, 2 hk x hk, 3 ef x eg.
inline obs_t largeObserve(int type, int s) {
  int m = s & 1, p = s >> 1;
  switch (type) {
    case 1:
      return p ? Obs1100 : Obs0011;
    case 2:
      return m + p == 0 ? Obs0001 : (m + p == 1 ? Obs0110 : Obs1000);
    case 3:
      return 1 << s;
    default:
      return m ? Obs1010 : Obs0101;
  }
}

inline double unit(std::mt19937 &rng) { return rng() / 4294967296.0; }

inline void simulateLargeGroup(pedigree_t *ped, largeTruth_t *truth, const largeDesign_t &d) {
  std::mt19937 rng(d.seed);
  int n = d.numMarks, K = d.numInds;
  double theta = n > 1 ? 0.5 * (1 - std::exp(-2 * d.lengthCm / 100.0 / (n - 1))) : 0;
  std::vector<int> type(n, 0);
  if (d.outbred) {
    // Half fully informative, the rest spread over the one-parent and the
    // hk x hk types.
    for (int i = 0; i < n; i++) {
      int r = static_cast<int>(rng() % 6);
      type[i] = r < 3 ? 3 : r - 3;
    }
  }
  truth->trueOrder.resize(n);
  for (int i = 0; i < n; i++) truth->trueOrder[i] = i;
  std::shuffle(truth->trueOrder.begin(), truth->trueOrder.end(), rng);  // true position -> data set index
  truth->truePos.assign(n, 0);
  for (int i = 0; i < n; i++) truth->truePos[truth->trueOrder[i]] = i;
  truth->realisedMoth.assign(std::max(n - 1, 0), 0.0);
  truth->realisedFath.assign(std::max(n - 1, 0), 0.0);

  *ped = pedigree_t();
  ped->numMarks = n;
  ped->numInds = K;
  ped->obsBlock.reset(new obs_t[static_cast<size_t>(n) * K]);
  ped->markers.resize(n);
  for (int i = 0; i < n; i++) {
    ped->markers[i].name = "s" + std::to_string(i);
    ped->markers[i].obs = ped->obsBlock.get() + static_cast<size_t>(i) * K;
  }
  for (int k = 0; k < K; k++) {
    int s = static_cast<int>(rng() & 3);
    for (int t = 0; t < n; t++) {
      if (t > 0) {
        if (unit(rng) < theta) {
          s ^= 1;
          truth->realisedMoth[t - 1] += 1.0 / K;
        }
        // A backcross shows the mother's meioses only: the father's
        // crossovers are drawn (the data stay the same for a seed) but not
        // counted, so that they do not split what no data can order.
        if (unit(rng) < theta) {
          s ^= 2;
          if (d.outbred) truth->realisedFath[t - 1] += 1.0 / K;
        }
      }
      int idx = truth->trueOrder[t];
      obs_t o = largeObserve(type[idx], s);
      // A wrong observation is another code of the marker's type: drawing
      // any code would leave half of a backcross's errors right.
      if (unit(rng) < d.wrong) {
        obs_t right = o;
        while (o == right) o = largeObserve(type[idx], static_cast<int>(rng() & 3));
      }
      if (unit(rng) < d.missing) o = Obs1111;
      ped->markers[idx].obs[k] = o;
    }
  }
}

// Kendall tau between the true positions of a found order and the found
// positions, taken with the sign that makes it non-negative (a map has no
// direction). order: data set indices of the markers in map order.
inline double kendallTau(const std::vector<int> &order, const std::vector<int> &truePos) {
  int n = static_cast<int>(order.size());
  if (n < 2) return 1;
  std::vector<int> t(n);
  for (int i = 0; i < n; i++) t[i] = truePos[order[i]];
  long long concordant = 0, discordant = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) (t[j] > t[i] ? concordant : discordant)++;
  double tau = static_cast<double>(concordant - discordant) / (static_cast<double>(n) * (n - 1) / 2);
  return std::fabs(tau);
}

// Per true position, the number of the stretch of markers between realised
// crossovers it lies in: markers of one stretch had the same inheritance in
// every individual (no crossover between them in a parent the data show), so
// no data can order them among themselves.
inline std::vector<int> realisedStretches(const largeTruth_t &truth) {
  std::vector<int> stretch(truth.trueOrder.size(), 0);
  for (size_t t = 1; t < stretch.size(); t++)
    stretch[t] = stretch[t - 1] + (truth.realisedMoth[t - 1] > 0 || truth.realisedFath[t - 1] > 0 ? 1 : 0);
  return stretch;
}

// Kendall tau over the pairs that the data can order: pairs of one realised
// stretch (see realisedStretches) are left out, whatever order they are in.
// Sign and orientation as kendallTau.
inline double kendallTauSeparated(const std::vector<int> &order, const largeTruth_t &truth) {
  std::vector<int> stretch = realisedStretches(truth);
  int n = static_cast<int>(order.size());
  std::vector<int> t(n);
  for (int i = 0; i < n; i++) t[i] = truth.truePos[order[i]];
  long long concordant = 0, discordant = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      if (stretch[t[i]] == stretch[t[j]]) continue;
      (t[j] > t[i] ? concordant : discordant)++;
    }
  long long pairs = concordant + discordant;
  return pairs ? std::fabs(static_cast<double>(concordant - discordant) / pairs) : 1;
}

// Share of the pairs of one realised stretch that the order puts as the
// truth does, oriented as kendallTau: about 0.5 when nothing in the data
// orders them, which is what an order found from the data alone can expect.
// 1 when there are no such pairs.
inline double tiedConcordance(const std::vector<int> &order, const largeTruth_t &truth) {
  std::vector<int> stretch = realisedStretches(truth);
  int n = static_cast<int>(order.size());
  std::vector<int> t(n);
  for (int i = 0; i < n; i++) t[i] = truth.truePos[order[i]];
  long long concordant = 0, discordant = 0, tiedConcordant = 0, tied = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      bool same = t[j] > t[i];
      (same ? concordant : discordant)++;
      if (stretch[t[i]] != stretch[t[j]]) continue;
      tied++;
      if (same) tiedConcordant++;
    }
  if (tied == 0) return 1;
  if (discordant > concordant) tiedConcordant = tied - tiedConcordant;
  return static_cast<double>(tiedConcordant) / static_cast<double>(tied);
}

// Share of all pairs that lie in one realised stretch. An order that puts
// every stretch right but its members in a random order has an expected
// kendallTau of 1 minus this share: the most a search can be expected to reach.
inline double tiedPairShare(const largeTruth_t &truth) {
  std::vector<int> stretch = realisedStretches(truth);
  double n = static_cast<double>(stretch.size()), tied = 0;
  for (size_t a = 0, b = 0; a < stretch.size(); a = b) {
    while (b < stretch.size() && stretch[b] == stretch[a]) b++;
    tied += 0.5 * static_cast<double>(b - a) * static_cast<double>(b - a - 1);
  }
  return n > 1 ? tied / (0.5 * n * (n - 1)) : 0;
}

// Kosambi length in cM of a list of fractions.
inline double kosambiLength(const std::vector<double> &fractions) {
  double len = 0;
  for (double f : fractions) len += theta2DistKosambi(std::min(f, 0.4999));
  return len;
}

}  // namespace qorv::bench
