// The frontier-limited exact search: bit sets, partial solutions, exact and
// early elimination, rejection.
#include <gtest/gtest.h>

#include "common/testUtil.h"
#include "phasingFixtures.h"

namespace qorv {
namespace {

using test::makeGraph;
using test::makeRelation;

std::vector<bool> bitsOf(const solution_t &sol, int numNodes) {
  std::vector<bool> bits;
  for (int n = 0; n < numNodes; n++) bits.push_back(testSolution(sol, n));
  return bits;
}

TEST(SolutionBits, LayoutIsLeastSignificantFirst) {
  solution_t sol = newSolution(12);
  ASSERT_EQ(sol.size(), 2u);
  sol.assign(2, 0);
  setSolution(sol, 0, true);
  setSolution(sol, 9, true);
  setSolution(sol, 11, true);
  setSolution(sol, 11, false);
  EXPECT_EQ(sol[0], 0x01);
  EXPECT_EQ(sol[1], 0x02);
  EXPECT_TRUE(testSolution(sol, 9));
  EXPECT_FALSE(testSolution(sol, 8));
  EXPECT_EQ(newSolution(0).size(), 0u);
  EXPECT_EQ(newSolution(8).size(), 1u);
}

// Three partials' worth of frontier (positions 0..2 on nodes 5, 6, 7) with
// lod = -index, except where a test overrides it.
partialsState_t threeNodeState() {
  partialsState_t st;
  st.numNodes = 8;
  st.partials.push_back(partial_t{newSolution(8), 0.0});
  for (int node : {5, 6, 7}) {
    doublePartials(&st, node);
    st.frontierNodes.push_back(node);
    st.numFrontiers++;
  }
  for (size_t i = 0; i < st.partials.size(); i++) st.partials[i].lod = -double(i);
  return st;
}

TEST(PartialSolutions, DoublingGivesEachIndexBitItsNode) {
  partialsState_t st = threeNodeState();
  ASSERT_EQ(st.partials.size(), 8u);
  for (int i = 0; i < 8; i++) {
    for (int p = 0; p < 3; p++) EXPECT_EQ(testSolution(st.partials[i].solution, 5 + p), bool((i >> p) & 1));
  }
}

TEST(PartialSolutions, CollapseKeepsTheBetterOfEachPairAndTheOtherBits) {
  // Eliminate the middle position (node 6): pairs (0,2), (1,3), (4,6), (5,7).
  partialsState_t st = threeNodeState();
  st.partials[2].lod = 0.5;   // bit 1 wins
  st.partials[5].lod = -7.0;  // equal to partial 7: bit 0 wins
  collapseNode(&st, 1);
  ASSERT_EQ(st.partials.size(), 4u);
  EXPECT_EQ(st.frontierNodes, (std::vector<int>{5, 7}));
  EXPECT_EQ(st.numFrontiers, 2);
  const double lods[4] = {0.5, -1, -4, -7};
  const bool node6[4] = {true, false, false, false};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(st.partials[i].lod, lods[i]) << i;
    EXPECT_EQ(testSolution(st.partials[i].solution, 6), node6[i]) << i;
    EXPECT_EQ(testSolution(st.partials[i].solution, 5), bool(i & 1)) << i;
    EXPECT_EQ(testSolution(st.partials[i].solution, 7), bool(i & 2)) << i;
  }
}

TEST(PartialSolutions, EarlyEliminationTakesTheMostDecidedNode) {
  // lod = -index: maxMinLod is -1 for position 0, -2 for 1, -4 for 2.
  partialsState_t st = threeNodeState();
  double thresh = -1e300;
  prematureCollapse(&st, &thresh, false);
  EXPECT_EQ(st.numFrontiers, 3);  // nothing below the floor, nothing forced
  prematureCollapse(&st, &thresh, true);
  EXPECT_EQ(thresh, -4);
  EXPECT_EQ(st.frontierNodes, (std::vector<int>{5, 6}));
  // Now every position whose maxMinLod is below -4 goes without force.
  partialsState_t again = threeNodeState();
  double high = -1.5;
  prematureCollapse(&again, &high, false);
  EXPECT_EQ(high, -1.5);
  EXPECT_EQ(again.frontierNodes, (std::vector<int>{5}));
}

TEST(MaxLlhdPhases, GraphWithoutRelationsKeepsEveryBitZero) {
  auto g = makeGraph(5, {});
  auto sol = maxLlhdPhases(g.get(), findNodeOrder(g.get()), 18);
  ASSERT_TRUE(sol);
  EXPECT_EQ(bitsOf(*sol, 5), std::vector<bool>(5, false));
}

TEST(MaxLlhdPhases, RepulsionSwapsTheSecondNode) {
  auto g = makeGraph(2, {makeRelation(0, 1, {0, 5})});
  auto sol = maxLlhdPhases(g.get(), findNodeOrder(g.get()), 18);
  ASSERT_TRUE(sol);
  EXPECT_EQ(bitsOf(*sol, 2), (std::vector<bool>{false, true}));
  EXPECT_EQ(test::totalScore(*g, *sol), 0);
}

TEST(MaxLlhdPhases, OddCycleViolatesItsWeakestRelation) {
  // Three relations on nodes 0, 1, 2, one of them in repulsion: no bits
  // satisfy all three. Each row puts the weakest relation elsewhere.
  struct Case {
    double m01, m12, m02;
    int repelled;  // 0: 0-1, 1: 1-2, 2: 0-2
  } cases[] = {{5, 4, 3, 2}, {3, 5, 4, 0}, {4, 3, 5, 1}, {5, 3, 4, 2}, {2, 6, 7, 2}};
  for (const Case &c : cases) {
    auto lods = [&](double m, int which) {
      return which == c.repelled ? std::vector<double>{0, m} : std::vector<double>{m, 0};
    };
    auto g = makeGraph(3, {makeRelation(0, 1, lods(c.m01, 0)), makeRelation(1, 2, lods(c.m12, 1)),
                           makeRelation(0, 2, lods(c.m02, 2))});
    auto sol = maxLlhdPhases(g.get(), findNodeOrder(g.get()), 18);
    ASSERT_TRUE(sol);
    double weakest = std::min(c.m01, std::min(c.m12, c.m02));
    EXPECT_EQ(test::totalScore(*g, *sol), -weakest) << c.m01 << " " << c.m12 << " " << c.m02;
    EXPECT_FALSE(testSolution(*sol, findNodeOrder(g.get())[0]));
  }
}

TEST(MaxLlhdPhases, TiesKeepBitZero) {
  // Both relative phases score the same.
  auto g = makeGraph(3, {makeRelation(0, 1, {2, 2}), makeRelation(1, 2, {0, 0})});
  auto sol = maxLlhdPhases(g.get(), findNodeOrder(g.get()), 18);
  ASSERT_TRUE(sol);
  EXPECT_EQ(bitsOf(*sol, 3), std::vector<bool>(3, false));
}

TEST(MaxLlhdPhases, TwoPairRelationFixesOneNodePerDirectGroup) {
  // Fathers 0, 2 in coupling and mothers 1, 3 in repulsion.
  auto g = makeGraph(4, {makeRelation(0, 2, {1, 6, 0, 2}, 1, 3)});
  std::vector<int> order = findNodeOrder(g.get());
  auto sol = maxLlhdPhases(g.get(), order, 18);
  ASSERT_TRUE(sol);
  EXPECT_EQ(test::totalScore(*g, *sol), 0);
  EXPECT_FALSE(testSolution(*sol, 0));  // first of the father group
  EXPECT_FALSE(testSolution(*sol, 1));  // first of the mother group
  EXPECT_FALSE(testSolution(*sol, 2));
  EXPECT_TRUE(testSolution(*sol, 3));
}

// Greedy decisions under a frontier limit of 0: visiting 0, 1, 2 decides the
// weak relation 0-1 first, then both strong ones conflict with it, so the
// result falls below the threshold of that decision and is rejected. Visiting
// the strong relation first decides correctly.
TEST(MaxLlhdPhases, RejectsWhenAnEarlyDecisionMayHaveLostTheOptimum) {
  auto g = makeGraph(3, {makeRelation(0, 1, {1, 0}), makeRelation(1, 2, {6, 0}), makeRelation(0, 2, {0, 5})});
  EXPECT_FALSE(maxLlhdPhases(g.get(), {0, 1, 2}, 0));
  auto sol = maxLlhdPhases(g.get(), {0, 2, 1}, 0);
  ASSERT_TRUE(sol);
  EXPECT_EQ(test::totalScore(*g, *sol), -1);
  // Without a binding limit the weak-first order is solved exactly.
  auto exact = maxLlhdPhases(g.get(), {0, 1, 2}, 1);
  ASSERT_TRUE(exact);
  EXPECT_EQ(test::totalScore(*g, *exact), -1);
}

// Random graphs of one- and two-pair relations, small enough that the limit
// of 18 never binds: the search is exact and never rejects.
TEST(MaxLlhdPhases, UnboundSearchFindsTheOptimum) {
  test::Lcg rng(7);
  for (int round = 0; round < 300; round++) {
    int numNodes = 3 + rng.next() % 9;
    std::vector<relation> rels;
    int numRels = rng.next() % (2 * numNodes);
    for (int r = 0; r < numRels; r++) {
      int a = rng.next() % numNodes, b = rng.next() % numNodes;
      if (a == b) continue;
      double m = 0.5 + rng.next() % 80 / 10.0;
      int c = rng.next() % numNodes, d = rng.next() % numNodes;
      if (rng.chance(0.3) && c != d && c != a && c != b && d != a && d != b) {
        std::vector<double> lods = {0, 0, 0, 0};
        lods[rng.next() % 4] = m;
        lods[rng.next() % 4] = m / 2;
        rels.push_back(makeRelation(a, b, lods, c, d));
      } else {
        rels.push_back(
            makeRelation(a, b, rng.chance(0.5) ? std::vector<double>{m, 0} : std::vector<double>{0, m}));
      }
    }
    auto g = makeGraph(numNodes, rels);
    auto sol = maxLlhdPhases(g.get(), findNodeOrder(g.get()), 18);
    ASSERT_TRUE(sol) << round;
    EXPECT_NEAR(test::totalScore(*g, *sol), test::bruteForceBest(*g), 1e-9) << round;
  }
}

TEST(MaxLlhdPhases, IncompleteOrderIsReported) {
  auto g = makeGraph(3, {makeRelation(0, 1, {3, 0}), makeRelation(1, 2, {3, 0})});
  test::CapturedStream err(stderr);
  auto sol = maxLlhdPhases(g.get(), {0, 1}, 18);
  EXPECT_TRUE(sol);
  EXPECT_EQ(err.text(), "Internal error: Wrong number of frontier nodes in finding phases.\n");
}

}  // namespace
}  // namespace qorv
