// The relation graph: phase nodes, informativeness codes, relations and their
// scores, shifting and thresholding.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/testUtil.h"
#include "phasing/Phasing.h"
#include "phasingFixtures.h"
#include "twopoint/twoPoint.h"

namespace qorv {
namespace {

using test::makePed;

// Linked markers of the outbred kinds (mother only, father only, both), in
// random phases, with missing and a few impossible observations.
pedigree_t mixedOutbred(int numMarks, int numInds, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> state(numInds);
  for (int &st : state) st = static_cast<int>(rng() & 3);
  const obs_t kinds[3][4] = {{5, 10, 5, 10}, {3, 3, 12, 12}, {1, 6, 6, 8}};
  std::vector<std::vector<obs_t>> rows;
  for (int m = 0; m < numMarks; m++) {
    const obs_t *kind = kinds[rng() % 3];
    int phase = static_cast<int>(rng() & 3);
    std::vector<obs_t> row(numInds);
    for (int i = 0; i < numInds; i++) {
      if (rng() % 6 == 0) state[i] ^= 1 << (rng() & 1);
      obs_t o = kind[state[i]];
      if (phase & 1) o = swapMaternalObs(o);
      if (phase & 2) o = swapPaternalObs(o);
      if (rng() % 10 == 0) o = 15;
      if (m % 5 == 2 && rng() % 50 == 0) o = 0;
      row[i] = o;
    }
    rows.push_back(row);
  }
  return makePed(rows);
}

bool sameRelation(const relation &a, const relation &b) {
  return a.numNodePairs == b.numNodePairs && std::memcmp(a.nodeNdxs, b.nodeNdxs, sizeof a.nodeNdxs) == 0 &&
         std::memcmp(a.lods, b.lods, sizeof a.lods) == 0 &&
         std::memcmp(&a.magnitude, &b.magnitude, sizeof(double)) == 0;
}

TEST(LinkageRelations, GraphIsThatOfThePairByPairEstimatesOnEveryThreadCount) {
  pedigree_t ped = mixedOutbred(60, 110, 3);
  const double thresh = 1.0;
  // The graph pair by pair, in order, with the warnings the estimates print.
  auto g1 = buildLinkageRelations(&ped, 1e9, nullptr);
  const std::vector<markerId> &ids = *g1->markerIds;
  linkageRelations expected;
  std::string expectedOut;
  {
    test::CapturedStream out(stdout);
    for (int i = 0; i < ped.numMarks; i++) {
      for (int j = i + 1; j < ped.numMarks; j++) {
        bool mother = ids[i].motherNode != -1 && ids[j].motherNode != -1;
        bool father = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
        relation rel;
        if ((mother || father) && buildRelation(&ped, i, j, mother, father, &rel, ids, thresh))
          expected.relations.push_back(rel);
      }
    }
    shiftRelations(&expected);
    expectedOut = out.text();
  }
  ASSERT_NE(expectedOut.find("impossible"), std::string::npos);
  ASSERT_GT(expected.relations.size(), 50u);
  for (int threads : {1, 4}) {
    test::CapturedStream out(stdout);
    auto g = buildLinkageRelations(&ped, thresh, nullptr, threads);
    EXPECT_EQ(out.text(), expectedOut) << threads << " threads";
    ASSERT_EQ(g->relations.size(), expected.relations.size()) << threads << " threads";
    for (size_t r = 0; r < expected.relations.size(); r++)
      EXPECT_TRUE(sameRelation(g->relations[r], expected.relations[r])) << r << ", " << threads << " threads";
  }
}

TEST(LinkageRelations, NodesAndInformativenessCodes) {
  // all missing; intercross type (both parents); backcross type (mother);
  // nn x np type (father); intercross type again.
  pedigree_t ped = makePed({{15, 15, 15, 15}, {1, 6, 8, 15}, {5, 10, 5, 10}, {3, 12, 12, 3}, {6, 1, 15, 8}});
  swap_t swaps[5] = {15, 15, 15, 15, 15};  // swap bits from an earlier phasing must go
  auto g = buildLinkageRelations(&ped, 1e9, swaps);
  const swap_t expectedCodes[5] = {0, InformMoth | InformFath, InformMoth, InformFath,
                                   InformMoth | InformFath};
  const markerId expectedIds[5] = {{-1, -1}, {0, 1}, {-1, 2}, {3, -1}, {4, 5}};  // father first
  EXPECT_EQ(g->numNodes, 6);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(swaps[i], expectedCodes[i]) << i;
    EXPECT_EQ((*g->markerIds)[i].fatherNode, expectedIds[i].fatherNode) << i;
    EXPECT_EQ((*g->markerIds)[i].motherNode, expectedIds[i].motherNode) << i;
  }
  EXPECT_EQ(g->numRelations, 0);

  pedigree_t noInds = makePed({{}, {}, {}});
  swap_t codes[3] = {7, 7, 7};
  auto empty = buildLinkageRelations(&noInds, -1, codes);
  EXPECT_EQ(empty->numNodes, 0);
  EXPECT_EQ(empty->numRelations, 0);
  for (swap_t c : codes) EXPECT_EQ(c, 0);
}

TEST(LinkageRelations, ThresholdIsStrict) {
  // Two backcross-type markers, 20 individuals, 2 recombinant: coupling.
  pedigree_t ped = test::blockPed(2, {{0, 1, 20, 2}});
  double lod = 0;
  compute2PtUnphased(&ped.markers[0], &ped.markers[1], ped.numInds, 0, &lod);
  ASSERT_GT(lod, 1);
  EXPECT_EQ(buildLinkageRelations(&ped, lod, nullptr)->numRelations, 0);
  auto g = buildLinkageRelations(&ped, lod - 1e-9, nullptr);
  ASSERT_EQ(g->numRelations, 1);
  const relation &rel = g->relations[0];
  EXPECT_EQ(rel.numNodePairs, 1);
  EXPECT_EQ(rel.nodeNdxs[0], 0);
  EXPECT_EQ(rel.nodeNdxs[1], 1);
  EXPECT_EQ(rel.magnitude, lod);
  EXPECT_EQ(rel.lods[0], 0);     // coupling favoured
  EXPECT_EQ(rel.lods[1], -lod);  // repulsion costs the LOD
}

TEST(LinkageRelations, RepulsionFavoursDifferentBits) {
  pedigree_t ped = test::blockPed(2, {{0, 1, 20, 18}});
  auto g = buildLinkageRelations(&ped, 3, nullptr);
  ASSERT_EQ(g->numRelations, 1);
  EXPECT_GT(g->relations[0].magnitude, 3);
  EXPECT_EQ(g->relations[0].lods[1], 0);
  EXPECT_EQ(g->relations[0].lods[0], -g->relations[0].magnitude);
}

TEST(LinkageRelations, NegativeThresholdRelatesPairsWithoutEvidence) {
  // Markers 0 and 1 share no informative individual: their LOD is 0.
  pedigree_t ped = test::blockPed(3, {{0, 2, 10, 0}, {1, 2, 10, 0}});
  EXPECT_EQ(buildLinkageRelations(&ped, 0.0, nullptr)->numRelations, 2);
  auto g = buildLinkageRelations(&ped, -0.2, nullptr);
  ASSERT_EQ(g->numRelations, 3);
  const relation &none = g->relations[0];  // pairs in order (0,1), (0,2), (1,2)
  EXPECT_EQ(none.nodeNdxs[0], 0);
  EXPECT_EQ(none.nodeNdxs[1], 1);
  EXPECT_EQ(none.magnitude, 0);
  EXPECT_EQ(none.lods[0], 0);
  EXPECT_EQ(none.lods[1], 0);
}

// Fully informative markers (one state per individual): marker 1 takes the
// states of marker 0 with the mother's homologue exchanged in every
// individual, i.e. repulsion in the mother and coupling in the father.
TEST(LinkageRelations, TwoParentRelationScoresItsFourAlternatives) {
  std::vector<obs_t> first, second;
  for (int j = 0; j < 40; j++) {
    int s = j % 4;
    first.push_back(1 << s);
    second.push_back(1 << (s ^ 1));
  }
  pedigree_t ped = makePed({first, second});
  double lod = 0, lodTwist = 0;
  compute2PtUnphased(&ped.markers[0], &ped.markers[1], ped.numInds, 0, &lod);
  compute2PtUnphased(&ped.markers[0], &ped.markers[1], ped.numInds, 1, &lodTwist);
  ASSERT_GT(lodTwist, lod);
  auto g = buildLinkageRelations(&ped, 3, nullptr);
  ASSERT_EQ(g->numRelations, 1);
  const relation &rel = g->relations[0];
  EXPECT_EQ(rel.numNodePairs, 2);
  const int nodes[4] = {0, 2, 1, 3};  // fathers (0, 2) first, then mothers (1, 3)
  for (int k = 0; k < 4; k++) EXPECT_EQ(rel.nodeNdxs[k], nodes[k]) << k;
  EXPECT_EQ(rel.magnitude, lodTwist);
  EXPECT_EQ(rel.lods[1], 0);  // fathers equal, mothers different
  EXPECT_EQ(rel.lods[2], -lodTwist);
  EXPECT_DOUBLE_EQ(rel.lods[0] + rel.lods[3], lod - 2 * lodTwist);

  // The bits that exchange one marker's maternal phase score 0.
  solution_t sol = newSolution(4);
  setSolution(sol, 3, true);
  EXPECT_EQ(relationValue(rel, sol), 0);
}

TEST(LinkageRelations, MotherOnlyPartnerGivesOnePairOnMotherNodes) {
  std::vector<obs_t> both, mother;
  for (int j = 0; j < 30; j++) {
    int s = j % 4;
    both.push_back(1 << s);
    mother.push_back((s & 1) ? 10 : 5);  // same maternal homologue as `both`
  }
  pedigree_t ped = makePed({both, mother});
  auto g = buildLinkageRelations(&ped, 3, nullptr);
  ASSERT_EQ(g->numRelations, 1);
  const relation &rel = g->relations[0];
  EXPECT_EQ(rel.numNodePairs, 1);
  EXPECT_EQ(rel.nodeNdxs[0], (*g->markerIds)[0].motherNode);
  EXPECT_EQ(rel.nodeNdxs[1], (*g->markerIds)[1].motherNode);
  EXPECT_EQ(rel.lods[0], 0);
}

TEST(LinkageRelations, ShiftAndThreshold) {
  auto g = test::makeGraph(4, {test::makeRelation(0, 1, {2, 5}), test::makeRelation(1, 2, {-1, -3}),
                               test::makeRelation(0, 2, {1, 2, 7, 3}, 1, 3)});
  EXPECT_EQ(g->relations[0].magnitude, 5);
  EXPECT_EQ(g->relations[0].lods[0], -3);
  EXPECT_EQ(g->relations[0].lods[1], 0);
  EXPECT_EQ(g->relations[1].magnitude, 0);  // never negative
  EXPECT_EQ(g->relations[1].lods[0], -1);
  EXPECT_EQ(g->relations[2].magnitude, 7);
  EXPECT_EQ(g->relations[2].lods[3], -4);

  auto t = threshRelations(g.get(), 5);  // strictly above
  EXPECT_EQ(t->numNodes, 4);
  EXPECT_EQ(t->markerIds.get(), g->markerIds.get());
  ASSERT_EQ(t->numRelations, 1);
  EXPECT_EQ(t->relations[0].magnitude, 7);
  auto all = threshRelations(g.get(), -1);
  ASSERT_EQ(all->numRelations, 3);
  EXPECT_EQ(all->relations[1].magnitude, 0);
}

}  // namespace
}  // namespace qorv
