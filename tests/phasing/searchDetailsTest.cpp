// Details of the exact search and the final linking that decide between
// equally plausible outcomes: which position an early elimination takes, when
// it stops forcing, when the threshold of early decisions is dropped, and
// which of two linked groups is flipped.
#include <gtest/gtest.h>

#include <cfloat>

#include "data/ped.h"
#include "phasingFixtures.h"

namespace qorv {
namespace {

using test::makeGraph;
using test::makeRelation;

// Frontier positions 0, 1, ... on `nodes` (of 8), partial i with lods[i].
partialsState_t stateWith(const std::vector<int> &nodes, const std::vector<double> &lods) {
  partialsState_t st;
  st.numNodes = 8;
  st.partials.push_back(partial_t{newSolution(8), 0.0});
  for (int node : nodes) {
    doublePartials(&st, node);
    st.frontierNodes.push_back(node);
    st.numFrontiers++;
  }
  for (size_t i = 0; i < st.partials.size(); i++) st.partials[i].lod = lods[i];
  return st;
}

TEST(PrematureCollapse, AnEliminationBelowTheThresholdReplacesTheForcedOne) {
  // maxMinLod: -1 for node 5, -2 for node 6 (below -1.5), then -4 for node 7
  // once 6 is gone. Those two go; node 5 stays although force was asked.
  partialsState_t st = stateWith({5, 6, 7}, {0, -1, -2, -3, -4, -5, -6, -7});
  double thresh = -1.5;
  prematureCollapse(&st, &thresh, true);
  EXPECT_EQ(st.frontierNodes, (std::vector<int>{5}));
  EXPECT_EQ(st.numFrontiers, 1);
  EXPECT_EQ(thresh, -1.5);
  ASSERT_EQ(st.partials.size(), 2u);
  EXPECT_EQ(st.partials[0].lod, 0);
  EXPECT_EQ(st.partials[1].lod, -1);
}

TEST(PrematureCollapse, ForcedEliminationOfATieTakesTheLowestPosition) {
  // Both positions have maxMinLod -1 (pairs (0,1),(2,3) and (0,2),(1,3)).
  partialsState_t st = stateWith({5, 6}, {0, -1, -1, -3});
  double thresh = -DBL_MAX;
  prematureCollapse(&st, &thresh, true);
  EXPECT_EQ(st.frontierNodes, (std::vector<int>{6}));
  EXPECT_EQ(thresh, -1);
  ASSERT_EQ(st.partials.size(), 2u);
  EXPECT_EQ(st.partials[0].lod, 0);
  EXPECT_EQ(st.partials[1].lod, -1);
  EXPECT_FALSE(testSolution(st.partials[1].solution, 5));
}

// Two groups under a frontier limit of 1. The first (nodes 0..3, a
// consistent four-cycle) needs a forced elimination at node 2, which raises
// the threshold to -5; its final total 0 stands. The second (nodes 4..6, an
// odd cycle) can do no better than -6 and never exceeds the limit: its total
// is below the first group's threshold, so it is solved only because the
// threshold is dropped once the first group is complete.
TEST(MaxLlhdPhases, ThresholdIsDroppedBetweenGroups) {
  auto g = makeGraph(7, {makeRelation(0, 1, {4, 0}), makeRelation(0, 2, {5, 0}), makeRelation(1, 3, {3, 0}),
                         makeRelation(2, 3, {3, 0}), makeRelation(4, 5, {8, 0}), makeRelation(5, 6, {7, 0}),
                         makeRelation(4, 6, {0, 6})});
  std::vector<int> order = {0, 1, 2, 3, 4, 5, 6};
  auto sol = maxLlhdPhases(g.get(), order, 1);
  ASSERT_TRUE(sol);
  EXPECT_EQ(test::totalScore(*g, *sol), -6);
  EXPECT_EQ(test::bruteForceBest(*g), -6);
  for (int n = 0; n < 7; n++) EXPECT_FALSE(testSolution(*sol, n)) << n;  // the weakest, 4-6, is violated

  // The first group alone under the same limit: the forced elimination is
  // what raised the threshold, and it loses nothing there.
  auto first = makeGraph(4, {makeRelation(0, 1, {4, 0}), makeRelation(0, 2, {5, 0}),
                             makeRelation(1, 3, {3, 0}), makeRelation(2, 3, {3, 0})});
  auto alone = maxLlhdPhases(first.get(), {0, 1, 2, 3}, 1);
  ASSERT_TRUE(alone);
  EXPECT_EQ(test::totalScore(*first, *alone), 0);
}

// Three mother-only markers; the relation 0-2 joins nodes 0 and 2 into one
// direct group whose representative is node 2, so node 1's group comes first
// (number 0) and {0, 2} is number 1. Markers 0 and 1 are in repulsion: the
// link (1, 0) attaches group 0 to group 1 flipped, so marker 1 is swapped.
// Markers 1 and 2 share no observed individual and give no evidence.
TEST(FinalPhasing, GroupsAreNumberedByRepresentative) {
  pedigree_t ped = test::blockPed(3, {{0, 1, 20, 18}, {0, 2, 20, 0}});
  std::vector<std::vector<obs_t>> before = test::rowsOf(ped);
  swap_t codes[3];
  auto g = buildLinkageRelations(&ped, 1e9, codes);
  ASSERT_EQ(g->numNodes, 3);
  for (int i = 0; i < 3; i++) ASSERT_EQ((*g->markerIds)[i].motherNode, i);
  g->relations = {makeRelation(0, 2, {5, 0})};
  g->numRelations = 1;
  shiftRelations(g.get());
  ASSERT_EQ(findDirectGroups(g.get()), (std::vector<int>{2, 1, 2}));

  finalPhasing(g.get(), &ped, codes);
  EXPECT_EQ(codes[0], InformMoth);
  EXPECT_EQ(codes[1], InformMoth | SwapMoth);
  EXPECT_EQ(codes[2], InformMoth);
  std::vector<std::vector<obs_t>> after = test::rowsOf(ped);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  for (size_t j = 0; j < before[1].size(); j++) EXPECT_EQ(after[1][j], swapMaternalObs(before[1][j])) << j;
}

}  // namespace
}  // namespace qorv
