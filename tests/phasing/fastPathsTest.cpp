// The node order and the exact search as the threshold search runs them
// (findNodeOrderFast, maxLlhdPhasesFast) against the plain ones on random
// graphs, and the graphs taken from the pair estimates made once against
// graphs built at each threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "phasingFixtures.h"

namespace qorv {
namespace {

using test::makeGraph;
using test::makePed;

// numNodes nodes, numRels relations on distinct nodes (a third of them with
// two pairs), scores from a few values so that ties occur.
std::unique_ptr<linkageRelations> randomGraph(std::mt19937 &rng, int numNodes, int numRels) {
  std::vector<relation> rels;
  for (int r = 0; r < numRels; r++) {
    relation rel;
    rel.numNodePairs = numNodes >= 4 && rng() % 3 == 0 ? 2 : 1;
    for (int k = 0; k < 2 * rel.numNodePairs;) {
      int v = static_cast<int>(rng() % numNodes);
      if (std::find(rel.nodeNdxs, rel.nodeNdxs + k, v) == rel.nodeNdxs + k) rel.nodeNdxs[k++] = v;
    }
    for (int a = 0; a < (1 << rel.numNodePairs); a++) rel.lods[a] = rng() % 3 ? (rng() % 60) / 10.0 : 0.0;
    rels.push_back(rel);
  }
  return makeGraph(numNodes, rels);
}

// Limits 0 to 3 force early eliminations on most of these graphs and reject
// about half of the searches; 18 never does. Every third order is shuffled
// and every fifth cut short (the search then reports an open frontier).
TEST(FastPaths, OrderAndSearchAreThoseOfThePlainOnes) {
  int searches = 0, rejected = 0;
  for (uint32_t seed = 1; seed <= 600; seed++) {
    std::mt19937 rng(seed);
    int numNodes = 2 + static_cast<int>(rng() % 24);
    auto g = randomGraph(rng, numNodes, static_cast<int>(rng() % (3 * numNodes + 1)));
    std::vector<int> order = findNodeOrder(g.get());
    for (int threads : {1, 3}) ASSERT_EQ(findNodeOrderFast(g.get(), threads), order) << "seed " << seed;
    if (seed % 3 == 0) std::shuffle(order.begin(), order.end(), rng);
    if (seed % 5 == 0) order.resize(order.size() / 2);
    for (int limit : {0, 1, 2, 3, MaxNumFrontier}) {
      testing::internal::CaptureStderr();
      std::optional<solution_t> plain = maxLlhdPhases(g.get(), order, limit);
      std::string plainErr = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      std::optional<solution_t> fast = maxLlhdPhasesFast(g.get(), order, limit);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), plainErr);
      searches++;
      rejected += !plain;
      ASSERT_EQ(fast.has_value(), plain.has_value()) << "seed " << seed << " limit " << limit;
      if (plain) {
        EXPECT_EQ(*fast, *plain) << "seed " << seed << " limit " << limit;
      }
    }
  }
  // Both outcomes were compared many times.
  EXPECT_GT(rejected, searches / 4);
  EXPECT_LT(rejected, searches * 3 / 4);
}

// A graph whose early eliminations leave well over 64 nodes waiting for
// relations at once (a ring of 160 nodes, each related to the next 75): the
// search's held bits then take more than one word per partial.
TEST(FastPaths, ManyNodesHeldAtOnce) {
  std::vector<relation> rels;
  const int n = 160;
  for (int a = 0; a < n; a++) {
    for (int d = 1; d <= 75; d++) {
      int b = (a + d) % n;
      rels.push_back(test::makeRelation(std::min(a, b), std::max(a, b), {(a * 7 + d) % 5 + 1.0, 0.0}));
    }
  }
  auto g = makeGraph(n, rels);
  std::vector<int> order = findNodeOrder(g.get());
  for (int limit : {4, 10}) {
    std::optional<solution_t> plain = maxLlhdPhases(g.get(), order, limit);
    std::optional<solution_t> fast = maxLlhdPhasesFast(g.get(), order, limit);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << limit;
    if (plain) {
      EXPECT_EQ(*fast, *plain) << limit;
    }
  }
}

// Pairs of a simulated family at every threshold the search tries, from one
// set of estimates: the relations of a build at that threshold, in its
// order, with its scores; the estimates' messages are kept, not printed.
TEST(RelationPool, GivesTheGraphOfABuildAtEachThreshold) {
  test::Lcg rng(5);
  std::vector<std::vector<obs_t>> rows(24, std::vector<obs_t>(60));
  for (auto &row : rows) {
    for (obs_t &o : row) o = rng.chance(0.1) ? 15 : static_cast<obs_t>(1 << (rng.next() % 4));
  }
  // A few markers repeat others, some with one parent's homologues
  // exchanged, so that strong pairs of both kinds occur.
  for (int i = 12; i < 24; i++) {
    for (int j = 0; j < 60; j++) {
      obs_t o = rows[i - 12][j];
      rows[i][j] = rng.chance(0.1)
                       ? o
                       : (i % 2 ? o : static_cast<obs_t>(o == 15 ? 15 : ((o & 5) << 1 | (o & 10) >> 1)));
    }
  }
  pedigree_t ped = makePed(rows);
  relationPool_t pool;
  std::vector<swap_t> poolCodes(ped.numMarks), codes(ped.numMarks);
  testing::internal::CaptureStdout();
  buildRelationPool(&pool, &ped, 0.6, poolCodes.data(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  int sizes = 0;
  for (double t : {0.6, 0.61, 1.4, 2.2, 3.0, 3.8, 9.0}) {
    auto built = buildLinkageRelations(&ped, t, codes.data());
    auto taken = relationsFromPool(pool, t);
    EXPECT_EQ(codes, poolCodes);
    ASSERT_EQ(taken->numRelations, built->numRelations) << t;
    EXPECT_EQ(taken->numNodes, built->numNodes);
    EXPECT_EQ(taken->markerIds, pool.graph->markerIds);
    sizes += built->numRelations;
    for (int r = 0; r < built->numRelations; r++) {
      const relation &a = taken->relations[r], &b = built->relations[r];
      EXPECT_EQ(a.numNodePairs, b.numNodePairs);
      EXPECT_TRUE(std::equal(a.nodeNdxs, a.nodeNdxs + 4, b.nodeNdxs)) << t << " " << r;
      EXPECT_TRUE(std::equal(a.lods, a.lods + 4, b.lods)) << t << " " << r;
      EXPECT_EQ(a.magnitude, b.magnitude);
    }
  }
  EXPECT_GT(sizes, 20);
}

}  // namespace
}  // namespace qorv
