// The plain likelihood engine: its building blocks, its edge cases and a
// comparison with a brute-force EM that sums over every inheritance path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "map/mapLlhd.h"

namespace qorv {
namespace {

// A data set from rows of observations written as hex digits, one digit per
// individual; marker i is named M<i+1>.
void makePed(pedigree_t *ped, const std::vector<std::string> &rows) {
  *ped = test::pedigreeFromRows(test::numberedNames("M", (int)rows.size(), 1), test::hexRows(rows));
}

// A map of every marker of the data set in file order.
struct TestMap {
  map_t map;
  TestMap(pedigree_t *ped, bool split) {
    allocMap(&map, ped, ped->numMarks, split);
    for (int i = 0; i < ped->numMarks; i++) map.order[i] = &ped->markers[i];
  }
  ~TestMap() { freeMap(&map); }
  TestMap(const TestMap &) = delete;
  TestMap &operator=(const TestMap &) = delete;
};

// Intercross-like codes (1 AA, 6 H, 8 BB, 7 not BB, e not AA, f missing),
// with an isolated double recombinant at the third marker that the error
// rates can absorb.
const std::vector<std::string> IntercrossRows = {
    "1686816f1866",
    "168681618e66",
    "1f8686816866",
    "16e687f18668",
};
// An outbred family: lm x ll (5/a), nn x np (3/c), hk x hk (1/6/8),
// ef x eg (1/2/4/8) markers, some observations missing.
const std::vector<std::string> OutbredRows = {
    "5a5a55aa5a5f",
    "3c3cc3fc33cc",
    "1682816f8618",
    "1482f1241824",
};
// Backcross: informative for the mother only.
const std::vector<std::string> BackcrossRows = {
    "55a5a5aa5a5a",
    "55a5aaa55a5a",
    "5aa5aaf55a55",
    "5aa5aaa5aa55",
};

// ---- brute force ----------------------------------------------------------

struct params_t {
  std::vector<double> recombsMoth, recombsFath, errorsMoth, errorsFath;
};

struct bruteStep_t {
  double logLlhd;  // base 10
  params_t next;   // the EM update
};

double change(double moth, double fath, int x) {
  return ((x & 1) ? moth : 1 - moth) * ((x & 2) ? fath : 1 - fath);
}

// Sums over every path of true states and every pattern of observation
// errors of every individual: the likelihood and the expected share of
// maternal and paternal recombinations and errors.
bruteStep_t bruteForceStep(const pedigree_t &ped, const params_t &par, bool shared) {
  int n = ped.numMarks, numInds = ped.numInds;
  std::vector<double> recM(n, 0), recF(n, 0), errM(n, 0), errF(n, 0);
  double logLlhd = 0;
  for (int k = 0; k < numInds; k++) {
    std::vector<double> pathRecM(n, 0), pathRecF(n, 0), pathErrM(n, 0), pathErrF(n, 0);
    double total = 0;
    std::vector<int> states(n), errs(n);
    std::function<void(int, double)> walk = [&](int pos, double weight) {
      if (pos == n) {
        total += weight;
        for (int i = 0; i + 1 < n; i++) {
          int x = states[i] ^ states[i + 1];
          if (x & 1) pathRecM[i] += weight;
          if (x & 2) pathRecF[i] += weight;
        }
        for (int i = 0; i < n; i++) {
          if (errs[i] & 1) pathErrM[i] += weight;
          if (errs[i] & 2) pathErrF[i] += weight;
        }
        return;
      }
      obs_t o = ped.markers[pos].obs[k];
      for (int s = 0; s < 4; s++) {
        double w = weight;
        if (pos == 0)
          w *= 0.25;
        else
          w *= change(par.recombsMoth[pos - 1], par.recombsFath[pos - 1], states[pos - 1] ^ s);
        for (int x = 0; x < 4; x++) {
          double e = change(par.errorsMoth[pos], par.errorsFath[pos], x);
          if (!((o >> (s ^ x)) & 1) || w * e == 0) continue;
          states[pos] = s;
          errs[pos] = x;
          walk(pos + 1, w * e);
        }
      }
    };
    walk(0, 1.0);
    logLlhd += std::log10(total);
    for (int i = 0; i < n; i++) {
      recM[i] += pathRecM[i] / total;
      recF[i] += pathRecF[i] / total;
      errM[i] += pathErrM[i] / total;
      errF[i] += pathErrF[i] / total;
    }
  }
  auto update = [&](double oldM, double oldF, double sumM, double sumF, double *newM, double *newF) {
    if (oldM < 1e-7 && oldF < 1e-7) {
      *newM = *newF = 0;
    } else if (shared) {
      *newM = *newF = 0.5 * (sumM + sumF) / numInds;
    } else {
      *newM = sumM / numInds;
      *newF = sumF / numInds;
    }
  };
  bruteStep_t out{logLlhd, par};
  for (int i = 0; i + 1 < n; i++)
    update(par.recombsMoth[i], par.recombsFath[i], recM[i], recF[i], &out.next.recombsMoth[i],
           &out.next.recombsFath[i]);
  for (int i = 1; i + 1 < n; i++)
    update(par.errorsMoth[i], par.errorsFath[i], errM[i], errF[i], &out.next.errorsMoth[i],
           &out.next.errorsFath[i]);
  return out;
}

// Brute-force EM from the documented starting values with the same stop rule.
bruteStep_t bruteForceFit(const pedigree_t &ped, bool shared) {
  int n = ped.numMarks;
  params_t par{std::vector<double>(n - 1, 0.1), std::vector<double>(n - 1, 0.1), std::vector<double>(n, 0.1),
               std::vector<double>(n, 0.1)};
  par.errorsMoth[0] = par.errorsFath[0] = par.errorsMoth[n - 1] = par.errorsFath[n - 1] = 0;
  bruteStep_t step = bruteForceStep(ped, par, shared);
  double before;
  do {
    before = step.logLlhd;
    step = bruteForceStep(ped, step.next, shared);
  } while (step.logLlhd - before > 0.001);
  return step;
}

TEST(MapLlhd, MatchesBruteForceEm) {
  struct {
    const char *what;
    const std::vector<std::string> *rows;
  } cases[] = {{"intercross", &IntercrossRows}, {"outbred", &OutbredRows}};
  for (auto &c : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (split ? " split" : " shared"));
      pedigree_t ped;
      makePed(&ped, *c.rows);
      TestMap m(&ped, split);
      computeMapLlhd(&m.map);
      bruteStep_t ref = bruteForceFit(ped, !split);
      EXPECT_NEAR(m.map.logLlhd, ref.logLlhd, 1e-9);
      for (int i = 0; i + 1 < ped.numMarks; i++) {
        EXPECT_NEAR(m.map.recombsMoth[i], ref.next.recombsMoth[i], 1e-9) << "interval " << i;
        EXPECT_NEAR(m.map.recombsFath[i], ref.next.recombsFath[i], 1e-9) << "interval " << i;
      }
      for (int i = 0; i < ped.numMarks; i++) {
        EXPECT_NEAR(m.map.errorsMoth[i], ref.next.errorsMoth[i], 1e-9) << "marker " << i;
        EXPECT_NEAR(m.map.errorsFath[i], ref.next.errorsFath[i], 1e-9) << "marker " << i;
      }
      // The fit must have moved away from the starting values.
      EXPECT_GT(std::fabs(m.map.recombsMoth[1] - 0.1), 0.01);
    }
  }
}

// The engine's likelihood at the parameters it leaves in the map (one more
// forward pass) is the brute-force likelihood there, and EM did not lose.
TEST(MapLlhd, ForwardPassIsTheLikelihoodAtFittedParameters) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "shared");
    pedigree_t ped;
    makePed(&ped, OutbredRows);
    TestMap m(&ped, split);
    computeMapLlhd(&m.map);
    params_t fitted{{m.map.recombsMoth, m.map.recombsMoth + 3},
                    {m.map.recombsFath, m.map.recombsFath + 3},
                    {m.map.errorsMoth, m.map.errorsMoth + 4},
                    {m.map.errorsFath, m.map.errorsFath + 4}};
    double brute = bruteForceStep(ped, fitted, !split).logLlhd;
    double fromFit = m.map.logLlhd;
    emStep(&m.map);
    EXPECT_NEAR(m.map.logLlhd, brute, 1e-9);
    EXPECT_GE(brute, fromFit - 1e-12);
  }
}

TEST(MapLlhd, OneMarkerMap) {
  for (bool split : {false, true}) {
    pedigree_t ped;
    makePed(&ped, {"1686816f"});
    TestMap m(&ped, split);
    m.map.errorsMoth[0] = m.map.errorsFath[0] = 0.3;
    m.map.logLlhd = -5;
    computeMapLlhd(&m.map);
    EXPECT_EQ(m.map.errorsMoth[0], 0.0);
    EXPECT_EQ(m.map.errorsFath[0], 0.0);
    EXPECT_EQ(m.map.logLlhd, 0.0);
    EXPECT_EQ(m.map.order[0], &ped.markers[0]);
  }
}

TEST(MapLlhd, EmptyMapIsLeftUnchanged) {
  pedigree_t ped;
  makePed(&ped, {"15"});
  map_t map;
  map.ped = &ped;
  map.numMarks = 0;
  map.logLlhd = 42;
  computeMapLlhd(&map);
  EXPECT_EQ(map.logLlhd, 42);
  EXPECT_EQ(map.numMarks, 0);
}

// Two fully typed backcross markers, 3 recombinants among 10: the maternal
// fraction is the recombinant share, the paternal meiosis is uninformative,
// and the likelihood has a closed form.
TEST(MapLlhd, TwoMarkerBackcrossSplit) {
  pedigree_t ped;
  makePed(&ped, {"5a5a5a5a5a", "5aa55a5a55"});
  TestMap m(&ped, true);
  computeMapLlhd(&m.map);
  EXPECT_DOUBLE_EQ(m.map.recombsMoth[0], 0.3);
  EXPECT_DOUBLE_EQ(m.map.recombsFath[0], 0.1);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(m.map.errorsMoth[i], 0.0);
    EXPECT_EQ(m.map.errorsFath[i], 0.0);
  }
  double expected = 7 * std::log10(0.5 * 0.7) + 3 * std::log10(0.5 * 0.3);
  EXPECT_NEAR(m.map.logLlhd, expected, 1e-12);
}

TEST(MapLlhd, BackcrossPaternalValuesStayAtStart) {
  pedigree_t ped;
  makePed(&ped, BackcrossRows);
  TestMap m(&ped, true);
  computeMapLlhd(&m.map);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(m.map.recombsFath[i], 0.1, 1e-12) << i;
    EXPECT_GT(std::fabs(m.map.recombsMoth[i] - 0.1), 1e-3) << i;
  }
  for (int i = 1; i < 3; i++) EXPECT_NEAR(m.map.errorsFath[i], 0.1, 1e-12) << i;
  EXPECT_EQ(m.map.errorsFath[0], 0.0);
  EXPECT_EQ(m.map.errorsFath[3], 0.0);
}

// The stop rule: the map holds the parameters after the first step n >= 2
// whose log-likelihood gains no more than 0.001 over step n - 1, and
// logLlhd is that of step n's forward pass.
TEST(MapLlhd, StopsAtFirstSmallGain) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "shared");
    pedigree_t ped;
    makePed(&ped, IntercrossRows);
    TestMap fit(&ped, split);
    computeMapLlhd(&fit.map);

    TestMap steps(&ped, split);
    int n = ped.numMarks;
    for (int i = 0; i < n - 1; i++) steps.map.recombsMoth[i] = steps.map.recombsFath[i] = 0.1;
    for (int i = 0; i < n; i++)
      steps.map.errorsMoth[i] = steps.map.errorsFath[i] = (i == 0 || i == n - 1) ? 0 : 0.1;
    std::vector<double> llhds;
    emStep(&steps.map);
    llhds.push_back(steps.map.logLlhd);
    do {
      emStep(&steps.map);
      llhds.push_back(steps.map.logLlhd);
    } while (llhds.back() - llhds[llhds.size() - 2] > 0.001 && llhds.size() < 1000);
    ASSERT_GT(llhds.size(), 3u) << "fixture should need several steps";
    // Every earlier step gained more than the threshold.
    for (size_t s = 1; s + 1 < llhds.size(); s++) EXPECT_GT(llhds[s] - llhds[s - 1], 0.001);

    EXPECT_EQ(fit.map.logLlhd, llhds.back());
    for (int i = 0; i < n - 1; i++) {
      EXPECT_EQ(fit.map.recombsMoth[i], steps.map.recombsMoth[i]);
      EXPECT_EQ(fit.map.recombsFath[i], steps.map.recombsFath[i]);
    }
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(fit.map.errorsMoth[i], steps.map.errorsMoth[i]);
      EXPECT_EQ(fit.map.errorsFath[i], steps.map.errorsFath[i]);
    }
  }
}

// Identical fully informative neighbours: the fraction becomes exactly 0 and
// stays there; a second call starts afresh and ignores what the map held.
TEST(MapLlhd, ZeroFractionAndRestart) {
  pedigree_t ped;
  makePed(&ped, {"1818881118", "1818881118", "1881881818"});
  TestMap a(&ped, true), b(&ped, true);
  computeMapLlhd(&a.map);
  EXPECT_EQ(a.map.recombsMoth[0], 0.0);
  EXPECT_EQ(a.map.recombsFath[0], 0.0);
  EXPECT_GT(a.map.recombsMoth[1], 0.05);
  for (int i = 0; i < 2; i++) b.map.recombsMoth[i] = b.map.recombsFath[i] = 0.4;
  for (int i = 0; i < 3; i++) b.map.errorsMoth[i] = b.map.errorsFath[i] = 0.3;
  computeMapLlhd(&b.map);
  computeMapLlhd(&a.map);
  EXPECT_EQ(a.map.logLlhd, b.map.logLlhd);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(a.map.recombsMoth[i], b.map.recombsMoth[i]);
    EXPECT_EQ(a.map.recombsFath[i], b.map.recombsFath[i]);
  }
  EXPECT_EQ(a.map.errorsMoth[1], b.map.errorsMoth[1]);
  EXPECT_EQ(a.map.errorsFath[1], b.map.errorsFath[1]);
}

// Without individuals there is no information: the values stay at their
// starting values instead of becoming 0 / 0.
TEST(MapLlhd, NoIndividualsKeepsStartingValues) {
  for (bool split : {false, true}) {
    pedigree_t ped;
    makePed(&ped, {"", "", ""});
    TestMap m(&ped, split);
    computeMapLlhd(&m.map);
    EXPECT_EQ(m.map.logLlhd, 0.0);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(m.map.recombsMoth[i], 0.1);
      EXPECT_EQ(m.map.recombsFath[i], 0.1);
    }
    EXPECT_EQ(m.map.errorsMoth[1], 0.1);
    EXPECT_EQ(m.map.errorsFath[1], 0.1);
  }
}

// ---- building blocks -------------------------------------------------------

// Three individuals' left and right state probabilities for computeDist.
const genProbs_t Left[3] = {{{0.4, 0.1, 0.3, 0.2}}, {{0.7, 0.1, 0.1, 0.1}}, {{0, 0.5, 0.5, 0}}};
const genProbs_t Right[3] = {{{0.1, 0.6, 0.2, 0.1}}, {{0.25, 0.25, 0.25, 0.25}}, {{0.3, 0, 0, 0.7}}};

TEST(ComputeDist, SharedLocationGetsMeanOfBothShares) {
  for (double start : {0.05, 0.2, 0.45}) {
    double moth = start, fath = start, shared = start;
    computeDist(Left, Right, 3, &moth, &fath);
    computeDist(Left, Right, 3, &shared, &shared);
    EXPECT_NE(moth, fath);
    EXPECT_DOUBLE_EQ(shared, 0.5 * (moth + fath)) << start;
  }
}

TEST(ComputeDist, NegligiblePairBecomesExactlyZero) {
  struct {
    double moth, fath;
    bool zero;
  } cases[] = {{5e-8, 9e-8, true}, {0, 0, true}, {5e-8, 2e-7, false}, {1e-7, 0, false}};
  for (auto &c : cases) {
    double moth = c.moth, fath = c.fath;
    computeDist(Left, Right, 3, &moth, &fath);
    if (c.zero) {
      EXPECT_EQ(moth, 0.0) << c.moth << " " << c.fath;
      EXPECT_EQ(fath, 0.0) << c.moth << " " << c.fath;
    } else {
      EXPECT_GT(moth + fath, 0.0) << c.moth << " " << c.fath;
    }
  }
  double shared = 5e-8;
  computeDist(Left, Right, 3, &shared, &shared);
  EXPECT_EQ(shared, 0.0);
}

TEST(ComputeMarkerProbs, ErrorModelAndExactEmission) {
  pedigree_t ped;
  makePed(&ped, {"6", "6", "6"});
  TestMap m(&ped, true);
  m.map.errorsMoth[0] = 0.1;
  m.map.errorsFath[0] = 0.2;
  m.map.errorsMoth[1] = 5e-8;
  m.map.errorsFath[1] = 9e-8;
  m.map.errorsMoth[2] = 0;
  m.map.errorsFath[2] = 2e-7;
  genProbs_t e[3];
  computeMarkerProbs(&m.map, e);
  // Observation {1, 2}: e(l) = q(1 ^ l) + q(2 ^ l) with q = .72 .08 .18 .02.
  const double withErrors[4] = {0.26, 0.74, 0.74, 0.26};
  for (int l = 0; l < 4; l++) {
    EXPECT_NEAR(e[0].p[l], withErrors[l], 1e-15) << l;
    EXPECT_EQ(e[1].p[l], (l == 1 || l == 2) ? 1.0 : 0.0) << l;
  }
  // One rate above the threshold: computed, so not exactly 0 outside the set.
  EXPECT_GT(e[2].p[0], 0.0);
}

// Fractions below 1e-7 in both parents give an exact identity transition.
TEST(ComputeCondProbs, NegligibleIntervalIsIdentity) {
  pedigree_t ped;
  makePed(&ped, {"7e", "f7"});
  TestMap m(&ped, true);
  genProbs_t e[4], probs[4], pre[4];
  m.map.errorsMoth[0] = m.map.errorsFath[0] = m.map.errorsMoth[1] = m.map.errorsFath[1] = 0;
  computeMarkerProbs(&m.map, e);
  m.map.recombsMoth[0] = 5e-8;
  m.map.recombsFath[0] = 9e-8;
  computeCondProbs(&m.map, probs, pre, e, +1, nullptr);
  for (int k = 0; k < 2; k++)
    for (int s = 0; s < 4; s++) EXPECT_EQ(pre[2 + k].p[s], probs[k].p[s]) << k << " " << s;

  m.map.recombsFath[0] = 2e-7;
  computeCondProbs(&m.map, probs, pre, e, +1, nullptr);
  bool anyDiffers = false;
  for (int s = 0; s < 4; s++) anyDiffers |= pre[2].p[s] != probs[0].p[s];
  EXPECT_TRUE(anyDiffers);
}

}  // namespace
}  // namespace qorv
