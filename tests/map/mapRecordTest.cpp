// The map record (allocation, copy, exchange, release) and the mapping function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "map/map.h"

namespace qorv {
namespace {

// Kosambi distances in centimorgans, 25 * ln((1 + 2 theta) / (1 - 2 theta)): for theta 0.1 that is
// 25 * ln(1.2 / 0.8) = 10.137. The formula would give about 460 for 0.49999999, so that row pins
// the cap at 300, and the rows from 0.5 up pin it where the formula has no finite value.
TEST(MappingFunction, KosambiValuesAndLimits) {
  struct Case {
    prob_t theta, dist, tol;
  } cases[] = {
      {0, 0, 0},           {0.1, 10.137, 1e-3}, {0.2, 21.182, 1e-3},   {0.25, 27.465, 1e-3},
      {0.3, 34.657, 1e-3}, {0.4, 54.931, 1e-3}, {0.4999, 230.3, 0.05}, {0.49999999, 300, 0},
      {0.5, 300, 0},       {0.7, 300, 0},       {-0.1, 0, 0},
  };
  for (const Case &c : cases) EXPECT_NEAR(theta2Dist(c.theta), c.dist, c.tol) << c.theta;
  EXPECT_EQ(theta2Dist(std::numeric_limits<prob_t>::quiet_NaN()), 0);
  // The formula equals 50 * atanh(2 theta), which reaches 300 at theta = 0.5 * tanh(6). The two
  // probes lie just above and just below that point.
  EXPECT_EQ(theta2Dist(0.5 * std::tanh(6.0) + 1e-9), 300);
  EXPECT_LT(theta2Dist(0.5 * std::tanh(6.0) - 1e-6), 300);
}

// Adds to the paternal fractions instead of setting them, so a split map must have them set
// beforehand. In a shared map each fraction ends as base + i + 0.5.
void fill(map_t *map, prob_t base) {
  for (int i = 0; i + 1 < map->numMarks; i++) map->recombsMoth[i] = base + i;
  for (int i = 0; i + 1 < map->numMarks; i++) map->recombsFath[i] += 0.5;  // same array when shared
  for (int i = 0; i < map->numMarks; i++) map->errorsMoth[i] = base + 10 + i;
  map->logLlhd = -base;
}

TEST(MapRecord, SharedAndSplitAllocation) {
  pedigree_t ped;
  map_t shared, split;
  allocMap(&shared, &ped, 3, 0);
  allocMap(&split, &ped, 3, 1);
  EXPECT_EQ(shared.recombsFath, shared.recombsMoth);
  EXPECT_EQ(shared.errorsFath, shared.errorsMoth);
  EXPECT_NE(split.recombsFath, split.recombsMoth);
  EXPECT_NE(split.errorsFath, split.errorsMoth);
  EXPECT_EQ(shared.logLlhd, 0);
  EXPECT_EQ(shared.ped, &ped);

  map_t similar;
  allocSimilarMap(&similar, &split);
  EXPECT_NE(similar.recombsFath, similar.recombsMoth);
  EXPECT_NE(similar.recombsMoth, split.recombsMoth);
  EXPECT_EQ(similar.numMarks, 3);
  freeMap(&similar);
  // An allocation modelled on a shared map must alias the arrays again, not just match the marker
  // count.
  allocSimilarMap(&similar, &shared);
  EXPECT_EQ(similar.recombsFath, similar.recombsMoth);
  EXPECT_EQ(similar.errorsFath, similar.errorsMoth);
  freeMap(&similar);
  freeMap(&shared);
  freeMap(&split);
}

TEST(MapRecord, CopyIntoLargerRecordCopiesOnlySourceEntries) {
  pedigree_t ped;
  // Sized before any marker address is taken, because a later resize could move the markers and
  // leave the order entries dangling.
  ped.markers.resize(5);
  map_t src, dst;
  allocMap(&src, &ped, 3, 1);
  allocMap(&dst, &ped, 5, 1);
  for (int i = 0; i < 3; i++) src.order[i] = &ped.markers[i];
  for (int i = 0; i < 2; i++) src.recombsFath[i] = 0.3;
  fill(&src, 0.01);
  // No fraction or error rate is negative, so a -1 that survives marks an entry the copy did not
  // touch.
  for (int i = 0; i < 4; i++) dst.recombsMoth[i] = dst.recombsFath[i] = -1;
  for (int i = 0; i < 5; i++) dst.errorsMoth[i] = dst.errorsFath[i] = -1;
  prob_t *dstArray = dst.recombsMoth;
  copyMap(&dst, &src);
  EXPECT_EQ(dst.numMarks, 3);
  EXPECT_EQ(dst.recombsMoth, dstArray);
  EXPECT_EQ(dst.logLlhd, src.logLlhd);
  for (int i = 0; i < 3; i++) EXPECT_EQ(dst.order[i], &ped.markers[i]);
  EXPECT_EQ(dst.recombsMoth[1], src.recombsMoth[1]);
  EXPECT_EQ(dst.recombsFath[1], 0.8);
  // Three markers have two intervals, so index 2 is the first fraction beyond the source, while
  // error index 2 still belongs to it.
  EXPECT_EQ(dst.recombsMoth[2], -1);
  EXPECT_EQ(dst.errorsMoth[2], src.errorsMoth[2]);
  EXPECT_EQ(dst.errorsMoth[3], -1);
  freeMap(&src);
  freeMap(&dst);
}

// With one marker there are no intervals to copy, only the order entry and one error rate. The
// paternal rate reads 0.25 because both names refer to the same array.
TEST(MapRecord, OneMarkerMapCopies) {
  pedigree_t ped;
  ped.markers.resize(1);
  map_t src, dst;
  allocMap(&src, &ped, 1, 0);
  allocMap(&dst, &ped, 1, 0);
  src.order[0] = &ped.markers[0];
  src.errorsMoth[0] = 0.25;
  copyMap(&dst, &src);
  EXPECT_EQ(dst.order[0], &ped.markers[0]);
  EXPECT_EQ(dst.errorsFath[0], 0.25);
  freeMap(&src);
  freeMap(&dst);
}

TEST(MapRecord, SwapMovesOwnershipOfArrays) {
  // Run under the sanitizers: a double free or a leak fails the run.
  pedigree_t ped;
  // The records differ in size and in sharing, so after the exchange each freeMap meets the layout
  // that the other record was allocated with.
  map_t a, b;
  allocMap(&a, &ped, 4, 0);
  allocMap(&b, &ped, 2, 1);
  prob_t *aRecombs = a.recombsMoth, *bRecombs = b.recombsFath;
  a.logLlhd = -1;
  swapMaps(&a, &b);
  EXPECT_EQ(a.recombsFath, bRecombs);
  EXPECT_EQ(b.recombsMoth, aRecombs);
  EXPECT_EQ(b.recombsFath, b.recombsMoth);
  EXPECT_EQ(a.numMarks, 2);
  EXPECT_EQ(b.logLlhd, -1);
  freeMap(&a);
  freeMap(&b);
}

}  // namespace
}  // namespace qorv
