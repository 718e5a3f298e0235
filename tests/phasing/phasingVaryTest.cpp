// The threshold search, swapPhases and the final linking, on hand-made data
// sets and on simulated outbred families with known phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "data/ped.h"
#include "phasingFixtures.h"
#include "twopoint/twoPoint.h"

namespace qorv {
namespace {

using test::blockPed;
using test::makePed;
using test::rowsOf;

void expectTries(const std::vector<phasingTry_t> &tries, const std::vector<phasingTry_t> &expected) {
  ASSERT_EQ(tries.size(), expected.size());
  for (size_t i = 0; i < tries.size(); i++) {
    EXPECT_NEAR(tries[i].thresh, expected[i].thresh, 1e-12) << i;
    EXPECT_EQ(tries[i].solved, expected[i].solved) << i;
  }
}

double pooledTheta(const pedigree_t &ped, int m1, int m2, double *lod) {
  return compute2PtPhased(&ped.markers[m1], &ped.markers[m2], ped.numInds, lod);
}

TEST(PhasingVary, DataWithoutInformativeMarkers) {
  pedigree_t missing = makePed({{15, 15, 15}, {15, 15, 15}});
  swap_t codes[2] = {5, 15};
  std::vector<phasingTry_t> tries;
  EXPECT_EQ(phasingVaryWith(&missing, codes, MaxNumFrontier, &tries), 0.0);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(rowsOf(missing), (std::vector<std::vector<obs_t>>{{15, 15, 15}, {15, 15, 15}}));
  EXPECT_EQ(tries.size(), 5u);

  pedigree_t none = makePed({});
  EXPECT_EQ(phasingVary(&none, nullptr), 0.0);
}

// Three consistent markers (0-1 coupling, 1-2 repulsion): solved at every
// threshold; the solution found at the last one is applied.
TEST(PhasingVary, SolvedEverywhereTriesFiveThresholdsAndSkipsFinalLinking) {
  pedigree_t ped = blockPed(3, {{0, 1, 20, 0}, {1, 2, 20, 20}});
  std::vector<std::vector<obs_t>> before = rowsOf(ped);
  swap_t codes[3];
  std::vector<phasingTry_t> tries;
  EXPECT_EQ(phasingVaryWith(&ped, codes, MaxNumFrontier, &tries), 0.0);
  double t = 3.0;
  std::vector<phasingTry_t> expected;
  for (int k = 0; k < 5; k++, t -= 0.8) expected.push_back({t, true});
  expectTries(tries, expected);
  EXPECT_EQ(codes[0], InformMoth);
  EXPECT_EQ(codes[1], InformMoth);
  EXPECT_EQ(codes[2], InformMoth | SwapMoth);
  swapMaternalPhase(&ped.markers[2], ped.numInds);
  EXPECT_EQ(rowsOf(ped), before);  // only marker 2 was swapped
}

// Markers 1, 2, 3 form an odd cycle (1-2, 2-3 coupling with LOD 6, 1-3
// repulsion with LOD 3.6); marker 0 hangs on marker 1 with LOD 1.6. With no
// early decision allowed to stand (frontier limit 0), deciding that weak link
// first makes the cycle's cost exceed its threshold: rejected while the link
// is in the graph, solved once it is thinned away.
TEST(PhasingVary, FirstFailureAtOnePointFourBisectsBelowTwoPointTwo) {
  pedigree_t ped = blockPed(4, {{0, 1, 10, 1}, {1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 12, 12}});
  double linkLod = 0;
  pooledTheta(ped, 0, 1, &linkLod);
  ASSERT_GT(linkLod, 1.5);
  ASSERT_LT(linkLod, 1.6);
  swap_t codes[4];
  std::vector<phasingTry_t> tries;
  double result = phasingVaryWith(&ped, codes, 0, &tries);
  expectTries(tries, {{3.0, true}, {2.2, true}, {1.4, false}, {1.8, true}, {1.6, true}, {1.5, false}});
  EXPECT_NEAR(result, 1.6, 1e-12);
  EXPECT_EQ(result, tries[4].thresh);
  // The final linking oriented marker 0 by its weak evidence.
  double lod = 0;
  EXPECT_LT(pooledTheta(ped, 0, 1, &lod), 0.5);
}

// The cycle as above is solved on its own; marker 0 shares no individual with
// the others, so it is related to them (LOD 0) only below threshold 0, where
// the complete graph makes the search decide a tie first.
TEST(PhasingVary, FailureBelowZeroBisectsBetweenZeroAndPointSix) {
  pedigree_t ped = blockPed(4, {{1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 12, 12}, {0, 0, 8, 0}});
  swap_t codes[4];
  std::vector<phasingTry_t> tries;
  double result = phasingVaryWith(&ped, codes, 0, &tries);
  expectTries(tries, {{3.0, true},
                      {2.2, true},
                      {1.4, true},
                      {0.6, true},
                      {-0.2, false},
                      {0.3, true},
                      {0.15, true},
                      {0.075, true}});
  EXPECT_NEAR(result, 0.075, 1e-12);
}

// The weak link of the first case made strong (LOD 4.2) but still weaker than
// the cycle's cost (6): rejected at 3.0, so the threshold rises on that graph.
TEST(PhasingVary, FailureAtThreeRaisesTheThreshold) {
  pedigree_t ped = blockPed(4, {{0, 1, 14, 0}, {1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 30, 30}});
  double linkLod = 0;
  pooledTheta(ped, 0, 1, &linkLod);
  ASSERT_GT(linkLod, 4.2);
  ASSERT_LT(linkLod, 4.3);
  swap_t codes[4];
  std::vector<phasingTry_t> tries;
  double result = phasingVaryWith(&ped, codes, 0, &tries);
  expectTries(tries, {{3.0, false}, {3.8, false}, {4.6, true}, {4.2, false}, {4.4, true}, {4.3, true}});
  EXPECT_NEAR(result, 4.3, 1e-12);
}

// Two father-only markers (nn x np type: 3 and 12) and no relations.
TEST(FinalPhasing, TwoMarkersWithoutRelationsAreOrientedByTheirEvidence) {
  std::vector<obs_t> a, repelled, coupled;
  for (int j = 0; j < 20; j++) {
    bool p = (j % 3) == 0;
    a.push_back(p ? 12 : 3);
    repelled.push_back(p ? 3 : 12);
    coupled.push_back(p ? 12 : 3);
  }
  struct Case {
    std::vector<obs_t> second;
    bool swapped;
  } cases[] = {{repelled, true}, {coupled, false}};
  for (const Case &c : cases) {
    pedigree_t ped = makePed({a, c.second});
    swap_t codes[2];
    auto g = buildLinkageRelations(&ped, 1e9, codes);
    ASSERT_EQ(g->numRelations, 0);
    ASSERT_EQ((*g->markerIds)[0].fatherNode, 0);
    ASSERT_EQ((*g->markerIds)[1].fatherNode, 1);
    finalPhasing(g.get(), &ped, codes);
    EXPECT_EQ(codes[0], InformFath | (c.swapped ? SwapFath : 0));
    EXPECT_EQ(codes[1], InformFath);
    std::vector<obs_t> expected0 = a;
    if (c.swapped) {
      for (obs_t &o : expected0) o = swapPaternalObs(o);
    }
    EXPECT_EQ(rowsOf(ped)[0], expected0);
    EXPECT_EQ(rowsOf(ped)[1], c.second);
  }
}

// Two fully informative markers, mothers in repulsion (4 of 40 meioses
// excepted) and fathers in coupling: the twisted estimate is selected, so the
// mother link says "flip" and the father link does not. The four direct
// groups (nodes 0..3: father, mother of marker 0, then of marker 1) are
// joined: father link (2,0), mother link (3,1), then the evidence-free link
// (1,0), which orients the father pair against the mother pair with parity
// false; so nodes 0, 1, 2 end flipped against node 3.
TEST(FinalPhasing, TwistedEvidenceFlipsTheMotherGroupOnly) {
  std::vector<obs_t> a, b;
  for (int j = 0; j < 40; j++) {
    int m = j % 2, p = (j / 2) % 2;
    a.push_back(1 << (m + 2 * p));
    int m2 = j < 4 ? m : m ^ 1;
    b.push_back(1 << (m2 + 2 * p));
  }
  pedigree_t ped = makePed({a, b});
  swap_t codes[2];
  auto g = buildLinkageRelations(&ped, 1e9, codes);
  ASSERT_EQ(g->numNodes, 4);
  finalPhasing(g.get(), &ped, codes);
  EXPECT_EQ(codes[0], InformMoth | SwapMoth | InformFath | SwapFath);
  EXPECT_EQ(codes[1], InformMoth | InformFath | SwapFath);
  double lod = 0;
  EXPECT_LT(compute2PtUnphased(&ped.markers[0], &ped.markers[1], ped.numInds, 0, &lod), 0.2);
  EXPECT_GT(lod, 3);
}

TEST(FinalPhasing, UnionFindWithParity) {
  // 0 <- 1 (flipped) <- 2 (flipped): group 2 is flipped twice relative to 0.
  std::vector<relPhase_t> rp = {{0, false}, {0, true}, {1, true}, {3, false}};
  bool parity = false;
  EXPECT_EQ(findRootRelPhase(rp, 2, &parity), 0);
  EXPECT_FALSE(parity);
  parity = false;
  EXPECT_EQ(findRootRelPhase(rp, 1, &parity), 0);
  EXPECT_TRUE(parity);
  EXPECT_EQ(findRootRelPhase(rp, 3, nullptr), 3);

  std::vector<link_t> links(3);
  links[0] = {1, 0, 0, false};
  links[1] = {2, 0, 0, false};
  links[2] = {2, 1, 0, false};
  linkGroups(links, 0, 2, 2.5, true);   // either order of the two groups
  linkGroups(links, 2, 0, 2.5, false);  // equal strength: the first stays
  linkGroups(links, 1, 1, 9, true);     // same group: nothing
  linkGroups(links, 2, 1, -1, true);    // no evidence: nothing
  EXPECT_EQ(links[1].strength, 2.5);
  EXPECT_TRUE(links[1].parity);
  EXPECT_EQ(links[0].strength, 0);
  EXPECT_EQ(links[2].strength, 0);
  EXPECT_FALSE(links[2].parity);
  EXPECT_EQ(compareLinks(&links[1], &links[0]), -1);
  EXPECT_EQ(compareLinks(&links[0], &links[1]), 1);
  EXPECT_EQ(compareLinks(&links[0], &links[2]), 0);
}

TEST(SwapPhases, AppliesAndTogglesPerParent) {
  // Intercross-type marker (both parents) and a backcross-type one.
  pedigree_t ped = makePed({{1, 6, 8, 2}, {5, 10, 10, 5}});
  swap_t codes[2];
  auto g = buildLinkageRelations(&ped, 1e9, codes);
  solution_t bits = newSolution(g->numNodes);
  setSolution(bits, 0, true);  // father of marker 0
  setSolution(bits, 1, true);  // mother of marker 0
  setSolution(bits, 2, true);  // mother of marker 1
  swapPhases(&ped, bits, g.get(), codes);
  EXPECT_EQ(codes[0], InformFath | SwapFath | InformMoth | SwapMoth);
  EXPECT_EQ(codes[1], InformMoth | SwapMoth);
  EXPECT_EQ(rowsOf(ped)[0], (std::vector<obs_t>{8, 6, 1, 4}));  // both swaps leave 6 as it is
  EXPECT_EQ(rowsOf(ped)[1], (std::vector<obs_t>{10, 5, 5, 10}));
  swapPhases(&ped, bits, g.get(), codes);
  EXPECT_EQ(codes[0], InformFath | InformMoth);
  EXPECT_EQ(rowsOf(ped)[0], (std::vector<obs_t>{1, 6, 8, 2}));
}

// ---------------------------------------------------------------------------
// Simulated outbred full-sib families.

// Alleles of the mother's and the father's homologues 0 and 1 per type.
struct segType_t {
  const char *name;
  int moth[2], fath[2];
};
const segType_t SegTypes[] = {
    {"lmxll", {0, 1}, {0, 0}}, {"nnxnp", {0, 0}, {0, 1}}, {"hkxhk", {0, 1}, {0, 1}},
    {"efxeg", {0, 1}, {0, 2}}, {"abxcd", {0, 1}, {2, 3}},
};

struct family_t {
  pedigree_t ped;
  std::vector<int> group;                // linkage group of each marker
  std::vector<bool> flipMoth, flipFath;  // coding phase against the truth
  std::vector<bool> informMoth, informFath;
};

// numGroups linkage groups of marksPerGroup markers, theta between
// neighbours; each marker's parental phases coded at random; some missing.
family_t simulateFamily(uint64_t seed, int numGroups, int marksPerGroup, int numInds, double theta) {
  test::Lcg rng(seed);
  int numMarks = numGroups * marksPerGroup;
  family_t fam;
  std::vector<const segType_t *> types;
  for (int i = 0; i < numMarks; i++) {
    types.push_back(&SegTypes[rng.next() % 5]);
    fam.group.push_back(i / marksPerGroup);
    fam.flipMoth.push_back(rng.chance(0.5));
    fam.flipFath.push_back(rng.chance(0.5));
    fam.informMoth.push_back(types[i]->moth[0] != types[i]->moth[1]);
    fam.informFath.push_back(types[i]->fath[0] != types[i]->fath[1]);
  }
  std::vector<std::vector<obs_t>> rows(numMarks, std::vector<obs_t>(numInds));
  for (int j = 0; j < numInds; j++) {
    int m = 0, p = 0;
    for (int i = 0; i < numMarks; i++) {
      if (i % marksPerGroup == 0) {
        m = rng.next() % 2;
        p = rng.next() % 2;
      } else {
        if (rng.chance(theta)) m ^= 1;
        if (rng.chance(theta)) p ^= 1;
      }
      const segType_t &t = *types[i];
      int a = t.moth[m], b = t.fath[p];
      obs_t obs = 0;
      for (int s = 0; s < 4; s++) {
        int cm = t.moth[(s & 1) ^ fam.flipMoth[i]], cf = t.fath[(s >> 1) ^ fam.flipFath[i]];
        if ((cm == a && cf == b) || (cm == b && cf == a)) obs |= 1 << s;
      }
      rows[i][j] = rng.chance(0.05) ? 15 : obs;
    }
  }
  fam.ped = makePed(rows);
  return fam;
}

// Per parent and linkage group, coding flip XOR swap must be one value.
void expectPhasesAgreeWithTruth(const family_t &fam, const swap_t *codes) {
  for (int parent = 0; parent < 2; parent++) {
    std::vector<int> seen(fam.group.back() + 1, -1);
    for (size_t i = 0; i < fam.group.size(); i++) {
      bool inform = parent ? fam.informFath[i] : fam.informMoth[i];
      if (!inform) continue;
      bool swapped = codes[i] & (parent ? SwapFath : SwapMoth);
      int phase = (parent ? fam.flipFath[i] : fam.flipMoth[i]) != swapped;
      int &g = seen[fam.group[i]];
      if (g < 0) g = phase;
      EXPECT_EQ(phase, g) << "marker " << i << " parent " << parent;
    }
  }
}

// With the frontier limit of 18 these families are solved at every threshold;
// a limit of 2 makes the search fail on the denser graphs, so the threshold is
// bisected and the final linking has to orient the pieces.
TEST(PhasingFamilies, PhasesAgreeWithTheTruthAndLinkedPairsEndInCoupling) {
  struct Case {
    uint64_t seed;
    int limit;
  } cases[] = {{11, MaxNumFrontier}, {12, MaxNumFrontier}, {13, MaxNumFrontier}, {11, 2}, {13, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " limit " << c.limit);
    family_t fam = simulateFamily(c.seed, 2, 8, 120, 0.08);
    std::vector<std::vector<obs_t>> before = rowsOf(fam.ped);
    int n = fam.ped.numMarks;
    std::vector<swap_t> codes(n);
    double thresh = phasingVaryWith(&fam.ped, codes.data(), c.limit, nullptr);
    if (c.limit < MaxNumFrontier) {
      EXPECT_GT(thresh, 0.0);
    }

    for (int i = 0; i < n; i++) {
      swap_t inform = (fam.informMoth[i] ? InformMoth : 0) | (fam.informFath[i] ? InformFath : 0);
      EXPECT_EQ(codes[i] & (InformMoth | InformFath), inform) << i;
      if (!fam.informMoth[i]) {
        EXPECT_FALSE(codes[i] & SwapMoth) << i;
      }
      if (!fam.informFath[i]) {
        EXPECT_FALSE(codes[i] & SwapFath) << i;
      }
      // The observations are the originals with exactly the coded swaps.
      std::vector<obs_t> row = before[i];
      marker_t expected{"", row.data()};
      if (codes[i] & SwapFath) swapPaternalPhase(&expected, fam.ped.numInds);
      if (codes[i] & SwapMoth) swapMaternalPhase(&expected, fam.ped.numInds);
      EXPECT_EQ(rowsOf(fam.ped)[i], row) << i;
    }
    expectPhasesAgreeWithTruth(fam, codes.data());

    int linked = 0;
    for (int i = 0; i < n; i++) {
      for (int j = i + 1; j < n; j++) {
        double lod = 0;
        double theta = pooledTheta(fam.ped, i, j, &lod);
        if (fam.group[i] != fam.group[j] || lod <= 3) continue;
        linked++;
        EXPECT_LT(theta, 0.5) << i << " " << j;
      }
    }
    EXPECT_GT(linked, 10);

    // Phasing the phased data again changes nothing.
    std::vector<std::vector<obs_t>> phased = rowsOf(fam.ped);
    std::vector<swap_t> again(n);
    phasingVaryWith(&fam.ped, again.data(), c.limit, nullptr);
    EXPECT_EQ(rowsOf(fam.ped), phased);
    for (int i = 0; i < n; i++) EXPECT_EQ(again[i], codes[i] & (InformMoth | InformFath)) << i;
  }
}

}  // namespace
// The threshold trials run ahead on the threads: every scenario above (raising,
// lowering to a failure, solved down past 0) and simulated families give the
// serial run's trials, threshold, phase codes and phased data at every count.
TEST(PhasingVary, TrialsSideBySideGiveTheSerialResult) {
  std::vector<std::function<pedigree_t()>> sets = {
      [] {
        return blockPed(4, {{0, 1, 10, 1}, {1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 12, 12}});
      },
      [] {
        return blockPed(4, {{1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 12, 12}, {0, 0, 8, 0}});
      },
      [] {
        return blockPed(4, {{0, 1, 14, 0}, {1, 2, 20, 0}, {2, 3, 20, 0}, {1, 3, 30, 30}});
      },
      [] { return simulateFamily(21, 2, 10, 100, 0.08).ped; },
      [] { return simulateFamily(22, 3, 6, 80, 0.12).ped; }};
  for (size_t c = 0; c < sets.size(); c++) {
    for (int limit : {0, 2, MaxNumFrontier}) {
      SCOPED_TRACE(testing::Message() << "set " << c << " limit " << limit);
      pedigree_t serial = sets[c]();
      std::vector<swap_t> serialCodes(serial.numMarks);
      std::vector<phasingTry_t> serialTries;
      double serialThresh = phasingVaryWith(&serial, serialCodes.data(), limit, &serialTries, 1);
      for (int threads : {2, 3, 4, 8}) {
        pedigree_t ped = sets[c]();
        std::vector<swap_t> codes(ped.numMarks);
        std::vector<phasingTry_t> tries;
        EXPECT_EQ(phasingVaryWith(&ped, codes.data(), limit, &tries, threads), serialThresh) << threads;
        ASSERT_EQ(tries.size(), serialTries.size()) << threads;
        for (size_t i = 0; i < tries.size(); i++) {
          EXPECT_EQ(tries[i].thresh, serialTries[i].thresh) << threads << " try " << i;
          EXPECT_EQ(tries[i].solved, serialTries[i].solved) << threads << " try " << i;
        }
        EXPECT_EQ(codes, serialCodes) << threads;
        EXPECT_EQ(rowsOf(ped), rowsOf(serial)) << threads;
      }
    }
  }
}

// The final linking with every one of the count (count - 1) / 2 links of the
// direct groups stored, sorted whole, and the plain two-point estimator.
void plainFinalPhasing(const linkageRelations *rels, pedigree_t *ped, swap_t *resultSwaps) {
  std::vector<int> groupOf = findDirectGroups(rels);
  std::vector<int> number(rels->numNodes, -1);
  int count = 0;
  for (int n = 0; n < rels->numNodes; n++) {
    if (groupOf[n] == n) number[n] = count++;
  }
  for (int &g : groupOf) g = number[g];
  std::vector<link_t> links;
  for (int i = 1; i < count; i++) {
    for (int j = 0; j < i; j++) links.push_back(link_t{i, j, 0.0, false});
  }
  const std::vector<markerId> &ids = *rels->markerIds;
  for (int i = 1; i < ped->numMarks; i++) {
    for (int j = 0; j < i; j++) {
      bool f = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
      bool m = ids[i].motherNode != -1 && ids[j].motherNode != -1;
      if (!f && !m) continue;
      double lod = 0, lodTwist = 0;
      double theta = compute2PtUnphased(&ped->markers[i], &ped->markers[j], ped->numInds, 0, &lod);
      if (f && m) {
        double thetaTwist =
            compute2PtUnphased(&ped->markers[i], &ped->markers[j], ped->numInds, 1, &lodTwist);
        bool twist = lodTwist > lod;
        double selected = twist ? thetaTwist : theta;
        linkGroups(links, groupOf[ids[i].motherNode], groupOf[ids[j].motherNode], lod,
                   (selected > 0.5) != twist);
        linkGroups(links, groupOf[ids[i].fatherNode], groupOf[ids[j].fatherNode], lod, selected > 0.5);
      } else {
        int a = f ? ids[i].fatherNode : ids[i].motherNode, b = f ? ids[j].fatherNode : ids[j].motherNode;
        linkGroups(links, groupOf[a], groupOf[b], lod, theta > 0.5);
      }
    }
  }
  std::stable_sort(links.begin(), links.end(),
                   [](const link_t &a, const link_t &b) { return compareLinks(&a, &b) < 0; });
  std::vector<relPhase_t> relPhases(count);
  for (int g = 0; g < count; g++) relPhases[g] = relPhase_t{g, false};
  for (const link_t &link : links) {
    bool p = link.parity;
    int root1 = findRootRelPhase(relPhases, link.ndx1, &p);
    int root2 = findRootRelPhase(relPhases, link.ndx2, &p);
    if (root1 != root2) relPhases[root2] = relPhase_t{root1, p};
  }
  solution_t bits = newSolution(rels->numNodes);
  for (int n = 0; n < rels->numNodes; n++) {
    bool parity = false;
    findRootRelPhase(relPhases, groupOf[n], &parity);
    setSolution(bits, n, parity);
  }
  swapPhases(ped, bits, rels, resultSwaps);
}

// The threshold search as one thread runs it, each graph built from the data
// set and searched by the plain order and search, the pieces linked by
// plainFinalPhasing: what phasingVaryWith did before its estimates were
// shared between the trials.
double plainThresholdSearch(pedigree_t *ped, swap_t *resultSwaps, int maxNumFrontier,
                            std::vector<phasingTry_t> *tries) {
  auto solve = [&](const linkageRelations *g, solution_t *sol) {
    std::optional<solution_t> found = maxLlhdPhases(g, findNodeOrder(g), maxNumFrontier);
    if (found) *sol = *found;
    return found.has_value();
  };
  auto solveThinned = [&](const linkageRelations *g, double t, solution_t *sol) {
    auto thinned = threshRelations(g, t);
    return solve(thinned.get(), sol);
  };
  solution_t sol;
  double t = 3.0, lower = 0, upper = 0;
  auto g = buildLinkageRelations(ped, t, resultSwaps);
  bool solved = solve(g.get(), &sol);
  tries->push_back({t, solved});
  if (solved) {
    while (true) {
      t = t - 0.8;
      g = buildLinkageRelations(ped, t, nullptr);
      bool ok = solve(g.get(), &sol);
      tries->push_back({t, ok});
      if (!ok) {
        lower = t >= 0 ? t : 0.0;
        upper = t + 0.8;
        break;
      }
      if (!(t > 0)) {
        swapPhases(ped, sol, g.get(), resultSwaps);
        return 0.0;
      }
    }
  } else {
    do {
      t = t + 0.8;
      solved = solveThinned(g.get(), t, &sol);
      tries->push_back({t, solved});
    } while (!solved);
    upper = t;
    lower = t - 0.8;
  }
  for (int k = 0; k < 3; k++) {
    double mid = (upper + lower) * 0.5;
    bool ok = solveThinned(g.get(), mid, &sol);
    tries->push_back({mid, ok});
    (ok ? upper : lower) = mid;
  }
  swapPhases(ped, sol, g.get(), resultSwaps);
  auto linked = threshRelations(g.get(), upper);
  plainFinalPhasing(linked.get(), ped, resultSwaps);
  return upper;
}

// Families whose graphs exceed small frontier limits, so that searches are rejected, thresholds raised or
// bisected and the pieces linked: the same trials, threshold, codes, phased data and messages as the plain
// search, at one thread and several.
TEST(PhasingVary, SharedEstimatesAndFastSearchGiveThePlainResult) {
  struct Case {
    uint64_t seed;
    int groups, marks, inds;
    double theta;
    int limit;
  } cases[] = {{31, 2, 20, 100, 0.05, 6},
               {32, 3, 12, 100, 0.06, 4},
               {33, 2, 12, 100, 0.08, 2},
               {34, 4, 8, 60, 0.15, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    family_t plainFam = simulateFamily(c.seed, c.groups, c.marks, c.inds, c.theta);
    std::vector<swap_t> plainCodes(plainFam.ped.numMarks);
    std::vector<phasingTry_t> plainTries;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    double plainThresh = plainThresholdSearch(&plainFam.ped, plainCodes.data(), c.limit, &plainTries);
    std::string plainErr = testing::internal::GetCapturedStderr();
    std::string plainOut = testing::internal::GetCapturedStdout();
    bool rejectedSome = false;
    for (const phasingTry_t &tr : plainTries) rejectedSome = rejectedSome || !tr.solved;
    EXPECT_TRUE(rejectedSome);
    for (int threads : {1, 4}) {
      family_t fam = simulateFamily(c.seed, c.groups, c.marks, c.inds, c.theta);
      std::vector<swap_t> codes(fam.ped.numMarks);
      std::vector<phasingTry_t> tries;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      double thresh = phasingVaryWith(&fam.ped, codes.data(), c.limit, &tries, threads);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), plainErr);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), plainOut);
      EXPECT_EQ(thresh, plainThresh) << threads;
      ASSERT_EQ(tries.size(), plainTries.size()) << threads;
      for (size_t i = 0; i < tries.size(); i++) {
        EXPECT_EQ(tries[i].thresh, plainTries[i].thresh) << threads << " try " << i;
        EXPECT_EQ(tries[i].solved, plainTries[i].solved) << threads << " try " << i;
      }
      EXPECT_EQ(codes, plainCodes) << threads;
      EXPECT_EQ(rowsOf(fam.ped), rowsOf(plainFam.ped)) << threads;
    }
  }
}

}  // namespace qorv
