// The fast two-point estimator against the plain one, its oracle: the same
// theta and LOD bit for bit, and the same warnings, for every pair of
// observation codes and for simulated marker pairs of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testUtil.h"
#include "twopoint/twoPoint.h"
#include "twopoint/twoPointFast.h"

namespace qorv {
namespace {

// Two markers over the same individuals.
struct pair_t {
  std::vector<obs_t> a, b;
  marker_t m1, m2;
  void point() {
    m1.obs = a.data();
    m2.obs = b.data();
  }
};

bool sameBits(prob_t x, prob_t y) {
  return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
}

// Both estimators on the pair, every twists and both starting values.
void expectSame(pair_t &p, const std::string &what) {
  p.point();
  int numInds = (int)p.a.size();
  for (int twists = 0; twists < 4; twists++) {
    for (prob_t start : {0.2, 0.5}) {
      prob_t lodPlain = -1, lodFast = -2;
      test::CapturedStream outPlain(stdout);
      prob_t plain = compute2Pt(&p.m1, &p.m2, numInds, twists, start, &lodPlain);
      std::string textPlain = outPlain.text();
      test::CapturedStream outFast(stdout);
      prob_t fast = compute2PtFast(&p.m1, &p.m2, numInds, twists, start, &lodFast);
      std::string textFast = outFast.text();
      EXPECT_TRUE(sameBits(plain, fast)) << what << " twists " << twists << ": " << plain << " vs " << fast;
      EXPECT_TRUE(sameBits(lodPlain, lodFast))
          << what << " twists " << twists << ": " << lodPlain << " vs " << lodFast;
      EXPECT_EQ(textPlain, textFast) << what;
    }
  }
}

TEST(TwoPointFast, EveryPairOfCodesAlone) {
  // One individual per data set: the class of each of the 256 code pairs.
  for (int g1 = 0; g1 < 16; g1++) {
    for (int g2 = 0; g2 < 16; g2++) {
      pair_t p;
      p.a = {g1, 5, 10};  // two backcross individuals keep the estimate away from 0 / 0
      p.b = {g2, 5, 5};
      expectSame(p, std::to_string(g1) + "/" + std::to_string(g2));
    }
  }
}

TEST(TwoPointFast, SimulatedPairsOfEveryKind) {
  std::mt19937 rng(61);
  const std::vector<std::vector<obs_t>> kinds = {{5, 10},         {3, 12},     {1, 6, 8},       {1, 2, 4, 8},
                                                 {7, 11, 13, 14}, {5, 10, 15}, {0, 1, 6, 8, 15}};
  for (size_t k1 = 0; k1 < kinds.size(); k1++) {
    for (size_t k2 = 0; k2 < kinds.size(); k2++) {
      pair_t p;
      for (int i = 0; i < 150; i++) {
        // Linked: the second code follows the first code's kind index most of the time.
        int c1 = (int)(rng() % kinds[k1].size());
        int c2 = rng() % 5 ? c1 % (int)kinds[k2].size() : (int)(rng() % kinds[k2].size());
        p.a.push_back(kinds[k1][c1] | (int)(rng() % 3 == 0 ? 0x30 : 0));  // high bits are ignored
        p.b.push_back(kinds[k2][c2]);
      }
      expectSame(p, "kinds " + std::to_string(k1) + "/" + std::to_string(k2));
    }
  }
}

TEST(TwoPointFast, NoIndividuals) {
  pair_t p;
  expectSame(p, "empty");
}

}  // namespace
}  // namespace qorv
