// Building and then improving a map of simulated data recovers the order in
// which the data were generated.
#include <gtest/gtest.h>

#include <vector>

#include "map/mapLlhd.h"
#include "search/build.h"
#include "search/improve.h"
#include "simulatedCross.h"

namespace qorv {
namespace {

// The markers are generated along a true order t0, t1, ... with the same
// fraction between neighbours (see simulatedCross.h) and stored in the data
// set in a scrambled order; the build sees them in that stored order. The
// likelihood cannot tell an end marker from its neighbour (the end interval's
// fraction and the neighbour's error rate play the same part), so the order
// is compared after normalizeMap, which settles the ends as every map
// request does.
void expectRecovered(const test::crossDesign_t &design, int split) {
  pedigree_t ped;
  test::simulateCross(&ped, design);
  int n = design.numMarks;
  std::vector<marker_t *> marks;
  for (marker_t &m : ped.markers) marks.push_back(&m);

  map_t map;
  buildMap(&map, &ped, n, marks.data(), split);
  prob_t built = map.logLlhd;
  sfmt_t rng;
  init_gen_rand(&rng, 11);
  improveMapWith(&map, &rng, computeMapLlhd);
  EXPECT_GE(map.logLlhd, built);
  normalizeMap(&map);
  std::vector<int> pos = test::truePositions(map.order, n);
  EXPECT_TRUE(test::isTrueOrder(pos)) << ::testing::PrintToString(pos);
  EXPECT_EQ(map.recombsFath != map.recombsMoth, split != 0);
  freeMap(&map);
}

TEST(BuildAndImprove, RecoverTheGeneratedOrderOfABackcross) {
  test::crossDesign_t design;
  design.numMarks = 8;
  design.numInds = 100;
  design.theta = 0.08;
  design.missing = 0.05;
  design.seed = 21;
  design.storeOrder = {4, 1, 6, 0, 3, 7, 2, 5};
  expectRecovered(design, 0);
}

TEST(BuildAndImprove, RecoverTheGeneratedOrderOfAnIntercrossSplit) {
  test::crossDesign_t design;
  design.numMarks = 7;
  design.numInds = 80;
  design.theta = 0.1;
  design.missing = 0.05;
  design.kind = test::Intercross;
  design.seed = 4;
  design.storeOrder = {5, 2, 0, 3, 6, 1, 4};
  expectRecovered(design, 1);
}

}  // namespace
}  // namespace qorv
