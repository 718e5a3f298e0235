// Node ordering: groups, direct groups, the greedy runs and their tie rules.
#include <gtest/gtest.h>

#include "common/testUtil.h"
#include "phasingFixtures.h"

namespace qorv {
namespace {

using test::makeGraph;
using test::makeRelation;

TEST(NodeOrdering, GraphsWithoutRelations) {
  auto none = makeGraph(4, {});
  EXPECT_EQ(findNodeOrder(none.get()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(findGroups(none.get()), (std::vector<int>{0, 1, 2, 3}));

  test::CapturedStream err(stderr);
  auto empty = makeGraph(0, {});
  EXPECT_TRUE(findNodeOrder(empty.get()).empty());
  EXPECT_EQ(err.text(), "");
}

TEST(NodeOrdering, ChainOfEqualMagnitudesStartsAtItsLowestNode) {
  auto chain = makeGraph(3, {makeRelation(0, 1, {4, 0}), makeRelation(1, 2, {4, 0})});
  EXPECT_EQ(findNodeOrder(chain.get()), (std::vector<int>{0, 1, 2}));
  // The same chain numbered 1 - 0 - 2: every start still has frontier 1.
  auto middle = makeGraph(3, {makeRelation(1, 0, {4, 0}), makeRelation(0, 2, {4, 0})});
  EXPECT_EQ(findNodeOrder(middle.get()), (std::vector<int>{0, 1, 2}));
}

TEST(NodeOrdering, GroupsAppearByRepresentativeAndIsolatedNodesStandAlone) {
  // Nodes 0 and 2 are in no relation; group {1, 3} has representative 1.
  auto g = makeGraph(4, {makeRelation(1, 3, {2, 0})});
  EXPECT_EQ(findGroups(g.get()), (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(findNodeOrder(g.get()), (std::vector<int>{0, 1, 3, 2}));
  int maxFrontier = -1;
  auto relsNdx = computeRelsNdx(g.get());
  auto run = findNodeOrderFrom(computeNodeTotalMagnitudes(g.get()), relsNdx, 2, &maxFrontier, g.get());
  EXPECT_EQ(run, (std::vector<int>{2}));
  EXPECT_EQ(maxFrontier, 0);
}

TEST(NodeOrdering, TwoPairRelationMakesOneGroupOfTwoDirectGroups) {
  // Father nodes 0 and 2, mother nodes 1 and 3 of two markers.
  auto g = makeGraph(4, {makeRelation(0, 2, {3, 0, 0, 0}, 1, 3)});
  EXPECT_EQ(findGroups(g.get()), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(findDirectGroups(g.get()), (std::vector<int>{2, 3, 2, 3}));
  auto relsNdx = computeRelsNdx(g.get());
  for (int n = 0; n < 4; n++) EXPECT_EQ(relsNdx[n], (std::vector<int>{0})) << n;
  EXPECT_EQ(computeNodeTotalMagnitudes(g.get()), (std::vector<double>{3, 3, 3, 3}));
  // Three incidences per node: the start has them all with unplaced nodes.
  std::vector<bool> used = {true, false, false, false};
  std::vector<int> crosses(4, 0);
  int numFrontier = 0;
  updateNumFrontierCrosses(used, crosses, &numFrontier, relsNdx, g.get(), 0);
  EXPECT_EQ(crosses, (std::vector<int>{3, 1, 1, 1}));
  EXPECT_EQ(numFrontier, 1);
}

TEST(NodeOrdering, StrongerRelationIsFollowedFirst) {
  // From node 0, node 2 (magnitude 5) beats node 1 (magnitude 2).
  auto g = makeGraph(3, {makeRelation(0, 1, {2, 0}), makeRelation(0, 2, {5, 0})});
  EXPECT_EQ(findNodeOrder(g.get()), (std::vector<int>{0, 2, 1}));
}

TEST(NodeOrdering, PickNextNodeTieRules) {
  auto g = makeGraph(4, {});
  struct Case {
    std::vector<bool> used;
    std::vector<int> crosses;
    std::vector<double> mags, totals;
    int expected;
  } cases[] = {
      {{false, false, false, false}, {0, 2, 1, 2}, {9, 1, 9, 1}, {9, 1, 9, 1}, 1},  // crossings first
      {{false, false, false, false}, {1, 1, 1, 0}, {1, 3, 3, 9}, {0, 0, 9, 0}, 2},  // then completion weight
      {{false, false, false, false},
       {1, 1, 1, 1},
       {2, 2, 2, 2},
       {1, 1, 1, 1},
       0},                                                                        // lowest number keeps a tie
      {{true, false, false, true}, {5, 0, 0, 5}, {9, 0, 0, 9}, {9, 0, 0, 9}, 1},  // placed nodes are skipped
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pickNextNode(g.get(), c.used, c.crosses, c.mags, c.totals), c.expected) << c.expected;
  }
  test::CapturedStream err(stderr);
  std::vector<bool> allUsed(4, true);
  std::vector<int> zeros(4, 0);
  std::vector<double> nil(4, 0.0);
  EXPECT_EQ(pickNextNode(g.get(), allUsed, zeros, nil, nil), -1);
  EXPECT_EQ(err.text(), "Internal error: phasing: Picked a bad node: -1\n");
}

TEST(NodeOrdering, CompletionWeightCountsRelationsWithOneNodeLeft) {
  auto g = makeGraph(4, {makeRelation(0, 1, {2, 0}), makeRelation(0, 2, {3, 4, 0, 0}, 1, 3)});
  auto relsNdx = computeRelsNdx(g.get());
  std::vector<int> unknowns = {2, 4};
  std::vector<double> mags(4, 0.0);
  updateNodeMagnitudes(unknowns, mags, g.get(), relsNdx, 0);
  EXPECT_EQ(mags, (std::vector<double>{2, 2, 0, 0}));  // only the one-pair relation is one short
  updateNodeMagnitudes(unknowns, mags, g.get(), relsNdx, 1);
  EXPECT_EQ(mags, (std::vector<double>{2, 2, 0, 0}));  // two-pair relation: two slots still open
  updateNodeMagnitudes(unknowns, mags, g.get(), relsNdx, 2);
  EXPECT_EQ(mags, (std::vector<double>{6, 6, 4, 4}));
  EXPECT_EQ(unknowns, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace qorv
