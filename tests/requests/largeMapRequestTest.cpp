// The group map request of the command line: the method chosen per group,
// bin members placed beside their representative, and the refinement that
// never leaves an order below the one built.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "requests/largeMapRequest.h"
#include "search/simulatedCross.h"

namespace qorv {
namespace {

// A backcross along t0 .. t(n-1), stored scrambled, plus `copies` markers
// "c<i>" that repeat t<2i>'s observations with some of them missing.
pedigree_t crossWithCopies(int numMarks, int copies, uint32_t seed) {
  test::crossDesign_t design;
  design.numMarks = numMarks;
  design.numInds = 100;
  design.theta = 0.06;
  design.missing = 0.03;
  design.seed = seed;
  for (int i = 0; i < numMarks; i++) design.storeOrder.push_back(i);
  uint32_t draw = seed;
  // A Fisher-Yates shuffle driven by wrapping 32-bit arithmetic, so one seed gives the same stored
  // order on every run. Position i swaps with one of 0 .. i, itself included.
  for (int i = numMarks - 1; i > 0; i--) {
    draw = draw * 1664525u + 1013904223u;
    std::swap(design.storeOrder[i], design.storeOrder[(draw >> 8) % (i + 1)]);
  }
  pedigree_t sim;
  test::simulateCross(&sim, design);
  std::vector<std::string> names;
  for (const marker_t &m : sim.markers) names.push_back(m.name);
  for (int c = 0; c < copies; c++) names.push_back("c" + std::to_string(c));
  pedigree_t ped = test::blankPedigree(names, design.numInds);
  // Observations are copied by value because the obs pointers of sim lead into storage that goes
  // away with it when this function returns.
  for (int s = 0; s < numMarks; s++)
    std::copy(sim.markers[s].obs, sim.markers[s].obs + design.numInds, ped.markers[s].obs);
  for (int c = 0; c < copies; c++) {
    // Callers must keep 2 * copies - 1 within numMarks, or src stays null: four copies repeat t0,
    // t2, t4 and t6 and so need at least seven markers. The search goes by name because stored
    // positions are scrambled.
    const marker_t *src = nullptr;
    for (const marker_t &m : sim.markers)
      if (m.name == "t" + std::to_string(2 * c)) src = &m;
    marker_t &dst = ped.markers[numMarks + c];
    // Obs1111 stands for a missing observation. Copy 0 loses individuals 0, 9, .. 99, which is 12
    // of the 100; copy 1 loses 1, 10, .. 91, which is 11. What remains agrees with the original,
    // so the two can share a bin.
    for (int k = 0; k < design.numInds; k++) dst.obs[k] = (k % 9 == c % 9) ? Obs1111 : src->obs[k];
  }
  return ped;
}

std::vector<std::string> allNames(const pedigree_t &ped) {
  std::vector<std::string> names;
  for (const marker_t &m : ped.markers) names.push_back(m.name);
  return names;
}

TEST(GroupMapRequestTest, MethodFollowsTheGroupSizeUnlessForced) {
  // Two rows leave the choice to the request, one on each side of InsertionMaxMarks. The third
  // forces the large method on 12 markers, where the first row shows that the automatic choice is
  // insertion.
  struct case_t {
    int numMarks, method, expected;
  } cases[] = {{12, MethodAuto, MethodInsertion},
               {InsertionMaxMarks + 10, MethodAuto, MethodLarge},
               {12, MethodLarge, MethodLarge},
               {8, MethodInsertion, MethodInsertion}};
  for (const case_t &c : cases) {
    pedigree_t ped = crossWithCopies(c.numMarks, 0, 3);
    groupMapOptions_t opts;
    opts.method = c.method;
    opts.bins = false;
    groupMapResult_t res = mapGroupRequest(&ped, allNames(ped), false, opts);
    ASSERT_TRUE(res.map.ok);
    EXPECT_EQ(res.method, c.expected) << c.numMarks << " markers, method " << c.method;
    EXPECT_EQ(res.map.order.size(), static_cast<size_t>(c.numMarks));
    EXPECT_GE(res.refinedLlhd, res.builtLlhd);
    EXPECT_TRUE(test::isTrueOrder([&] {
      std::vector<int> pos;
      // "t7" becomes 7, its true position. This works only because the data set is made without
      // copies: "c0" would also become 0 and clash with "t0".
      for (const std::string &name : res.map.order) pos.push_back(std::stoi(name.substr(1)));
      return pos;
    }()))
        << c.numMarks << " markers, method " << c.method;
  }
}

TEST(GroupMapRequestTest, BinMembersStandBesideTheirRepresentative) {
  pedigree_t ped = crossWithCopies(14, 4, 5);
  groupMapResult_t res = mapGroupRequest(&ped, allNames(ped), false, groupMapOptions_t());
  ASSERT_TRUE(res.map.ok);
  EXPECT_EQ(res.numBins, 14);
  // Stops the test on a mismatch, because the positions found in res.markers below also index the
  // flags and the distances of res.map.order.
  ASSERT_EQ(res.map.order, res.markers);
  std::vector<char> flags = binMemberFlags(res, res.map.order);
  for (int c = 0; c < 4; c++) {
    std::string copy = "c" + std::to_string(c), original = "t" + std::to_string(2 * c);
    auto at = std::find(res.markers.begin(), res.markers.end(), copy) - res.markers.begin();
    ASSERT_LT(at, static_cast<long>(res.markers.size()));
    // The copy is the less complete marker: a member, directly after t<2c>, at distance 0.
    EXPECT_TRUE(flags[at]) << copy;
    EXPECT_EQ(res.representative[at], original);
    ASSERT_GT(at, 0);
    EXPECT_EQ(res.markers[at - 1], original);
    // Entry at - 1 is the interval between the markers at - 1 and at, here the original and its
    // copy.
    EXPECT_LT(res.map.distsMoth[at - 1], 1e-3) << copy;
  }
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 4);

  groupMapOptions_t off;
  off.bins = false;
  groupMapResult_t unbinned = mapGroupRequest(&ped, allNames(ped), false, off);
  ASSERT_TRUE(unbinned.map.ok);
  // Without binning each marker counts as its own bin: 14 originals and 4 copies.
  EXPECT_EQ(unbinned.numBins, 18);
  std::vector<char> none = binMemberFlags(unbinned, unbinned.map.order);
  EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
}

TEST(GroupMapRequestTest, SameMapAtEveryThreadCount) {
  // Even with the three copies folded into their bins, six markers more than the insertion limit
  // remain.
  pedigree_t ped = crossWithCopies(InsertionMaxMarks + 6, 3, 9);
  groupMapOptions_t opts;
  opts.numThreads = 1;
  groupMapResult_t one = mapGroupRequest(&ped, allNames(ped), false, opts);
  opts.numThreads = 4;
  groupMapResult_t four = mapGroupRequest(&ped, allNames(ped), false, opts);
  ASSERT_TRUE(one.map.ok && four.map.ok);
  EXPECT_EQ(one.map.order, four.map.order);
  // Compared exactly, without a tolerance: threads may change the running time but not a single
  // bit that would make the values unequal.
  EXPECT_EQ(one.map.logLlhd, four.map.logLlhd);
  EXPECT_EQ(one.map.distsMoth, four.map.distsMoth);
}

TEST(GroupMapRequestTest, RejectsUnknownNamesAndParsesMethods) {
  pedigree_t ped = crossWithCopies(6, 0, 1);
  // One unknown name fails the whole request, unlike makeMapRequest, which lets the first marker
  // stand in for it.
  EXPECT_FALSE(mapGroupRequest(&ped, {"t0", "nope"}, false, groupMapOptions_t()).map.ok);
  EXPECT_FALSE(mapGroupRequest(&ped, {}, false, groupMapOptions_t()).map.ok);
  EXPECT_EQ(mapMethodFromName("auto"), MethodAuto);
  EXPECT_EQ(mapMethodFromName("large"), MethodLarge);
  EXPECT_EQ(mapMethodFromName("insertion"), MethodInsertion);
  EXPECT_EQ(mapMethodFromName("Large"), -1);
}

}  // namespace
}  // namespace qorv
