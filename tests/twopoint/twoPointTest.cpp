// Two-point estimation against hand-derived values and against a brute-force
// maximisation of the pair likelihood written independently of the EM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "twopoint/twoPoint.h"

namespace qorv {
namespace {

using test::CapturedStream;

typedef std::vector<obs_t> row_t;

// Appends `count` copies of the pair (g1, g2) to the two rows.
void addPairs(row_t &r1, row_t &r2, int count, obs_t g1, obs_t g2) {
  r1.insert(r1.end(), count, g1);
  r2.insert(r2.end(), count, g2);
}

struct result_t {
  prob_t theta;
  prob_t lod;
  int iters;
  std::string out;  // what the call wrote on stdout
  std::string err;  // and on stderr
};

result_t estimate(const row_t &r1, const row_t &r2, int twists, prob_t initialTheta, int numInds = -1) {
  marker_t m1, m2;
  m1.obs = const_cast<obs_t *>(r1.data());
  m2.obs = const_cast<obs_t *>(r2.data());
  result_t res{};
  CapturedStream out(stdout), err(stderr);
  res.theta = compute2PtCounted(&m1, &m2, numInds < 0 ? (int)r1.size() : numInds, twists, initialTheta,
                                &res.lod, &res.iters);
  res.out = out.text();
  res.err = err.text();
  return res;
}

// ---- The independent oracle: the likelihood of each individual is the
// probability that its pair of meioses shows a pattern compatible with both
// observations, each meiosis recombinant with probability theta.

prob_t patternProb(int r, prob_t theta) {
  return ((r & 1) ? theta : 1 - theta) * ((r & 2) ? theta : 1 - theta);
}

prob_t individualLlhd(obs_t g1, obs_t g2, int twists, prob_t theta) {
  bool compatible[4] = {false, false, false, false};
  for (int s1 = 0; s1 < 4; s1++)
    for (int s2 = 0; s2 < 4; s2++)
      if ((g1 >> s1 & 1) && (g2 >> s2 & 1)) compatible[s1 ^ s2 ^ twists] = true;
  prob_t p = 0;
  for (int r = 0; r < 4; r++)
    if (compatible[r]) p += patternProb(r, theta);
  return p;
}

// log10 L(theta) / L(0.5) summed over the individuals that carry information.
prob_t oracleLod(const row_t &r1, const row_t &r2, int twists, prob_t theta) {
  prob_t lod = 0;
  for (size_t i = 0; i < r1.size(); i++) {
    prob_t free = individualLlhd(r1[i], r2[i], twists, 0.5);
    if (free > 0 && free < 1) lod += log10(individualLlhd(r1[i], r2[i], twists, theta) / free);
  }
  return lod;
}

// The theta in [0, 1] of highest likelihood: a fine grid, then golden section
// around the best grid point.
prob_t oracleTheta(const row_t &r1, const row_t &r2, int twists) {
  const int steps = 2000;
  int best = 0;
  for (int k = 1; k <= steps; k++)
    if (oracleLod(r1, r2, twists, (prob_t)k / steps) > oracleLod(r1, r2, twists, (prob_t)best / steps))
      best = k;
  prob_t lo = std::max(0, best - 1) / (prob_t)steps, hi = std::min(steps, best + 1) / (prob_t)steps;
  const prob_t g = (std::sqrt(5.0) - 1) / 2;
  for (int it = 0; it < 80; it++) {
    prob_t a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (oracleLod(r1, r2, twists, a) > oracleLod(r1, r2, twists, b))
      hi = b;
    else
      lo = a;
  }
  return (lo + hi) / 2;
}

// ---- Edge cases with values derived by hand.

// Backcross pair, 100 individuals, `recomb` of them recombinant: all of them
// in the classes {0,2} and {1,3}.
void backcross(row_t &r1, row_t &r2, int recomb, int total = 100) {
  addPairs(r1, r2, total - recomb, Obs0101, Obs0101);
  addPairs(r1, r2, recomb, Obs0101, Obs1010);
}

struct edgeCase_t {
  const char *what;
  row_t r1, r2;
  int twists;
  prob_t initialTheta;
  prob_t theta;  // expected
  prob_t lod;    // expected
  int iters;     // expected, 0 when not derived
  std::string out;
};

std::vector<edgeCase_t> edgeCases() {
  std::vector<edgeCase_t> cases;
  const prob_t bcLod = 80 * log10(1.6) + 20 * log10(0.4);
  edgeCase_t c{};

  c = {"backcross phased", {}, {}, 0, 0.2, 0.2, bcLod, 1, ""};
  backcross(c.r1, c.r2, 20);
  cases.push_back(c);
  c = {"backcross unphased", {}, {}, 0, 0.5, 0.2, bcLod, 2, ""};
  backcross(c.r1, c.r2, 20);
  cases.push_back(c);
  c = {"backcross unphased, maternal twist", {}, {}, 1, 0.5, 0.8, bcLod, 2, ""};
  backcross(c.r1, c.r2, 20);
  cases.push_back(c);

  // Identical fully informative markers: every individual in class {0}.
  c = {"identical markers", {}, {}, 0, 0.2, 0.0, 40 * log10(4.0), 2, ""};
  for (obs_t g : {Obs0001, Obs0010, Obs0100, Obs1000}) addPairs(c.r1, c.r2, 10, g, g);
  cases.push_back(c);

  for (prob_t start : {0.2, 0.5}) {
    c = {"one marker missing everywhere", {}, {}, 0, start, start, 0.0, 1, ""};
    for (obs_t g : {Obs0001, Obs0110, Obs1000, Obs1111}) addPairs(c.r1, c.r2, 5, g, Obs1111);
    cases.push_back(c);
  }
  c = {"no individuals", {}, {}, 0, 0.2, 0.2, 0.0, 1, ""};
  cases.push_back(c);

  // The impossible individuals count as non-recombinant in n but add nothing
  // else: theta = 10 / (102 - 50) with two of them.
  c = {"impossible genotypes", {}, {}, 0, 0.2, 10.0 / 52, 0, 0, ""};
  backcross(c.r1, c.r2, 20);
  addPairs(c.r1, c.r2, 1, Obs0000, Obs0101);
  addPairs(c.r1, c.r2, 1, Obs1010, Obs0000);
  c.lod = 80 * log10(2 * (1 - c.theta)) + 20 * log10(2 * c.theta);
  c.out = "Warning: data set includes impossible genotype.Warning: data set includes impossible genotype.";
  cases.push_back(c);

  // Intercross: AA-AA is {0}, AA-BB {3}, AA-AB {1,2}; the expected share of
  // recombinant meioses is fixed, so one update lands on it:
  // (30 * 0.5 + 10) / 100.
  c = {"intercross", {}, {}, 0, 0.2, 0.25, 0, 2, ""};
  addPairs(c.r1, c.r2, 60, Obs0001, Obs0001);
  addPairs(c.r1, c.r2, 10, Obs0001, Obs1000);
  addPairs(c.r1, c.r2, 30, Obs0001, Obs0110);
  c.lod = 60 * log10(2.25) + 10 * log10(0.25) + 30 * log10(0.75);
  cases.push_back(c);

  // Outbred <abxcd> against <abxcd>: every pattern known. 19 recombinant
  // meioses of 100.
  c = {"outbred, both parents informative", {}, {}, 0, 0.2, 0.19, 0, 2, ""};
  addPairs(c.r1, c.r2, 35, Obs0001, Obs0001);
  addPairs(c.r1, c.r2, 5, Obs0100, Obs1000);  // state 2 vs 3: maternal recombinant
  addPairs(c.r1, c.r2, 6, Obs0010, Obs1000);  // 1 vs 3: paternal
  addPairs(c.r1, c.r2, 4, Obs1000, Obs0001);  // both
  c.lod = 35 * log10(0.81 * 0.81 / 0.25) + 11 * log10(0.19 * 0.81 / 0.25) + 4 * log10(0.19 * 0.19 / 0.25);
  cases.push_back(c);

  // Outbred <abxcd> against <lmxll>: only the mother's meiosis is shared,
  // 8 recombinants of 40.
  c = {"outbred, mother only", {}, {}, 0, 0.5, 0.2, 32 * log10(1.6) + 8 * log10(0.4), 2, ""};
  addPairs(c.r1, c.r2, 16, Obs0001, Obs0101);  // ac with ll
  addPairs(c.r1, c.r2, 16, Obs1000, Obs1010);  // bd with lm
  addPairs(c.r1, c.r2, 4, Obs0010, Obs0101);   // bc with ll: recombinant
  addPairs(c.r1, c.r2, 4, Obs0100, Obs1010);   // ad with lm: recombinant
  cases.push_back(c);
  return cases;
}

TEST(TwoPoint, EdgeCasesWithKnownResults) {
  for (const edgeCase_t &c : edgeCases()) {
    SCOPED_TRACE(c.what);
    result_t res = estimate(c.r1, c.r2, c.twists, c.initialTheta);
    EXPECT_NEAR(res.theta, c.theta, 1e-12);
    EXPECT_NEAR(res.lod, c.lod, 1e-9);
    if (c.iters) {
      EXPECT_EQ(res.iters, c.iters);
    }
    EXPECT_EQ(res.out, c.out);
    EXPECT_EQ(res.err, "");
  }
}

TEST(TwoPoint, EntryPointsFixTwistsAndStart) {
  row_t r1, r2;
  backcross(r1, r2, 20);
  marker_t m1, m2;
  m1.obs = r1.data();
  m2.obs = r2.data();
  prob_t lod = -1;
  EXPECT_NEAR(compute2PtPhased(&m1, &m2, 100, &lod), 0.2, 1e-12);
  EXPECT_NEAR(lod, 8.3708, 5e-5);
  lod = -1;
  EXPECT_NEAR(compute2PtUnphased(&m1, &m2, 100, 1, &lod), 0.8, 1e-12);
  EXPECT_NEAR(lod, 8.3708, 5e-5);
  // Start values show where a pair carries no information.
  row_t missing(100, Obs1111);
  m2.obs = missing.data();
  EXPECT_EQ(compute2PtPhased(&m1, &m2, 100, nullptr), 0.2);
  EXPECT_EQ(compute2PtUnphased(&m1, &m2, 100, 0, nullptr), 0.5);
  EXPECT_EQ(compute2Pt(&m1, &m2, 100, 2, 0.3, nullptr), 0.3);
}

// The stop rule is on theta alone: the returned value is the one whose LOD was
// evaluated last, which may differ from the final update by up to 0.001.
TEST(TwoPoint, ReturnsTheLastEvaluatedTheta) {
  // Classes {0,3} (AB-AB intercross) need many EM steps; the MLE is the root
  // of the score, reached only to within the tolerance.
  row_t r1, r2;
  addPairs(r1, r2, 40, Obs0001, Obs0001);
  addPairs(r1, r2, 30, Obs0110, Obs0110);
  addPairs(r1, r2, 10, Obs0001, Obs0110);
  result_t res = estimate(r1, r2, 0, 0.2);
  EXPECT_GT(res.iters, 2);
  EXPECT_NEAR(res.lod, oracleLod(r1, r2, 0, res.theta), 1e-9);
  EXPECT_NEAR(res.theta, oracleTheta(r1, r2, 0), 0.002);
}

TEST(TwoPoint, ClampsToTheUnitInterval) {
  // A start just outside [0, 1] that is already within the tolerance of the
  // update stays where it is, and only the clamp brings it back.
  row_t r1, r2;
  addPairs(r1, r2, 50, Obs0001, Obs0001);
  EXPECT_EQ(estimate(r1, r2, 0, -0.0005).theta, 0.0);
  EXPECT_EQ(estimate(r1, r2, 3, 1.0005).theta, 1.0);
  EXPECT_EQ(estimate(r1, r2, 3, 0.2).theta, 1.0);
}

TEST(TwoPoint, NaNIsReported) {
  row_t r1, r2;
  backcross(r1, r2, 20);
  result_t res = estimate(r1, r2, 0, std::numeric_limits<prob_t>::quiet_NaN());
  EXPECT_TRUE(std::isnan(res.theta));
  EXPECT_EQ(res.err, "Internal error: Recombination fraction set to NaN\n");

  // A start below 0 gives one pattern a negative probability; with the update
  // within the tolerance the loop stops there, so the LOD is NaN while theta
  // is clamped.
  row_t s1, s2;
  addPairs(s1, s2, 1999, Obs0001, Obs0001);
  addPairs(s1, s2, 1, Obs0001, Obs0010);
  res = estimate(s1, s2, 0, -0.0005);
  EXPECT_EQ(res.theta, 0.0);
  EXPECT_TRUE(std::isnan(res.lod));
  EXPECT_EQ(res.err, "Internal error: LOD score set to NaN\n");
}

// Twists beyond the two phase bits must not reach outside the 16 classes.
TEST(TwoPoint, HighTwistBitsAreIgnored) {
  row_t r1, r2;
  backcross(r1, r2, 20);
  EXPECT_EQ(estimate(r1, r2, 1 | 8, 0.5).theta, estimate(r1, r2, 1, 0.5).theta);
  EXPECT_EQ(estimate(r1, r2, 0x7ffffff0, 0.2).theta, estimate(r1, r2, 0, 0.2).theta);
}

// ---- Simulated intercross and outbred pairs against the oracle.

// How an individual's inheritance state shows in a marker's observation.
using markerKind_t = test::obsKind_t;
using test::Codominant;
using test::DominantB;
using test::FatherOnly;
using test::FullyInformative;
using test::MotherOnly;
using test::observe;

struct simCase_t {
  const char *what;
  markerKind_t kind1, kind2;
  prob_t theta;  // simulated, both meioses
  int twists;    // phase flip applied to the second marker's states
  int numInds;
  uint32_t seed;
};

// Two markers `theta` apart with 10% missing observations.
void simulate(const simCase_t &c, row_t &r1, row_t &r2) {
  std::mt19937 rng(c.seed);
  auto uniform = [&] { return rng() / 4294967296.0; };
  for (int i = 0; i < c.numInds; i++) {
    int s1 = rng() & 3;
    int r = (uniform() < c.theta ? 1 : 0) | (uniform() < c.theta ? 2 : 0);
    int s2 = s1 ^ r ^ c.twists;
    r1.push_back(uniform() < 0.1 ? Obs1111 : observe(s1, c.kind1));
    r2.push_back(uniform() < 0.1 ? Obs1111 : observe(s2, c.kind2));
  }
}

const simCase_t simCases[] = {
    {"intercross codominant pair", Codominant, Codominant, 0.1, 0, 200, 1},
    {"intercross codominant with dominant", Codominant, DominantB, 0.15, 0, 300, 2},
    {"intercross dominant pair", DominantB, DominantB, 0.1, 0, 400, 3},
    {"outbred abxcd with hkxhk", FullyInformative, Codominant, 0.2, 0, 150, 4},
    {"outbred lmxll with hkxhk", MotherOnly, Codominant, 0.1, 0, 200, 5},
    {"outbred nnxnp with hkxhk dominant", FatherOnly, DominantB, 0.1, 0, 300, 6},
    {"outbred abxcd pair, both phases flipped", FullyInformative, FullyInformative, 0.1, 3, 100, 7},
    {"outbred lmxll with abxcd, maternal phase flipped", MotherOnly, FullyInformative, 0.15, 1, 120, 8},
    {"unlinked codominant pair", Codominant, Codominant, 0.5, 0, 200, 9},
};

TEST(TwoPoint, SimulatedPairsMatchBruteForceMaximum) {
  for (const simCase_t &c : simCases) {
    SCOPED_TRACE(c.what);
    row_t r1, r2;
    simulate(c, r1, r2);
    result_t res = estimate(r1, r2, 0, 0.2);
    prob_t best = oracleTheta(r1, r2, 0);
    EXPECT_NEAR(res.theta, best, 0.002);
    // The reported LOD is the likelihood ratio at the returned theta ...
    EXPECT_NEAR(res.lod, oracleLod(r1, r2, 0, res.theta), 1e-9);
    // ... and as good as the maximum to within the stop rule's slack.
    EXPECT_LT(oracleLod(r1, r2, 0, best) - res.lod, 0.002);
  }
}

TEST(TwoPoint, MirroredTwistsGiveOneMinusTheta) {
  for (const simCase_t &c : simCases) {
    SCOPED_TRACE(c.what);
    row_t r1, r2;
    simulate(c, r1, r2);
    for (int twists = 0; twists < 4; twists++) {
      result_t plain = estimate(r1, r2, twists, 0.5);
      result_t mirror = estimate(r1, r2, twists ^ 3, 0.5);
      EXPECT_NEAR(mirror.theta, 1 - plain.theta, 1e-9) << "twists " << twists;
      EXPECT_NEAR(mirror.lod, plain.lod, 1e-9) << "twists " << twists;
      // Swapping the two markers changes nothing.
      result_t swapped = estimate(r2, r1, twists, 0.5);
      EXPECT_EQ(swapped.theta, plain.theta);
      EXPECT_EQ(swapped.lod, plain.lod);
    }
  }
}

// Without information on the father, his twist bit changes nothing.
TEST(TwoPoint, TwistOfAnUninformativeParentIsNeutral) {
  simCase_t c{"lmxll with abxcd", MotherOnly, FullyInformative, 0.15, 0, 120, 11};
  row_t r1, r2;
  simulate(c, r1, r2);
  for (int twists : {0, 1}) {
    result_t plain = estimate(r1, r2, twists, 0.5);
    result_t other = estimate(r1, r2, twists ^ 2, 0.5);
    EXPECT_EQ(other.theta, plain.theta);
    EXPECT_EQ(other.lod, plain.lod);
  }
}

}  // namespace
}  // namespace qorv
