// Linkage groups and the two-point matrix with progress, as the command line
// and any C++ caller get them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/matrixBuilder.h"
#include "common/pedigreeBuilder.h"
#include "requests/groupingRequest.h"
#include "requests/pedRequests.h"
#include "requests/unknownPairs.h"

namespace qorv {
namespace {

TEST(LinkageGroups, SingleLinkageAtTheThreshold) {
  // Pairs: 0-1 LOD 3 exactly, 1-3 LOD 4, 2-3 LOD 2.99, 4 with NaN LODs, all others 0.
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c", "d", "e"},
      [](int i, int j) {
        if (i == 4) return static_cast<double>(NAN);
        if (i == 1 && j == 0) return 3.0;
        if (i == 3 && j == 1) return 4.0;
        if (i == 3 && j == 2) return 2.99;
        return 0.0;
      },
      [](int, int) { return 0.2; });
  struct groupCase_t {
    double lod;
    std::vector<std::vector<int>> groups;
  };
  const std::vector<groupCase_t> cases = {
      {3.0, {{0, 1, 3}, {2}, {4}}},    // the LOD must reach the threshold; a chain 0-1-3 joins
      {2.99, {{0, 1, 2, 3}, {4}}},     // 2-3 joins at its own LOD
      {4.0, {{1, 3}, {0}, {2}, {4}}},  // equal sizes come in data order
      {0.0, {{0, 1, 2, 3}, {4}}},      // a NaN LOD links nothing
  };
  for (const groupCase_t &c : cases) EXPECT_EQ(linkageGroups(m, c.lod, 0.5), c.groups) << "LOD " << c.lod;
}

TEST(LinkageGroups, AFractionAboveTheLimitLinksNothingWhateverItsLod) {
  // Every LOD is 10; 0-1 has θ 0.3, 1-2 θ 0.31, 2-3 θ 0.7 (more recombinants
  // than not), 3-4 θ NaN (unknown), the rest 0.5.
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c", "d", "e"}, [](int, int) { return 10.0; },
      [](int i, int j) {
        if (i == 1 && j == 0) return 0.3;
        if (i == 2 && j == 1) return 0.31;
        if (i == 3 && j == 2) return 0.7;
        if (i == 4 && j == 3) return static_cast<double>(NAN);
        return 0.5;
      });
  EXPECT_EQ(linkageGroups(m, 3, 0.3), (std::vector<std::vector<int>>{{0, 1}, {2}, {3}, {4}}));
  EXPECT_EQ(linkageGroups(m, 3, 0.31), (std::vector<std::vector<int>>{{0, 1, 2}, {3}, {4}}));
  EXPECT_EQ(linkageGroups(m, 3, 0.5), (std::vector<std::vector<int>>{{0, 1, 2, 3, 4}}));
}

// A data set of four backcross markers: m0 and m1 typed together and linked,
// m2 typed in nobody, m3 typed only where m0 and m1 are missing.
TEST(UnknownPairs, NoIndividualInformativeForBothIsNaN) {
  pedigree_t ped = test::pedigreeFromRows(
      {"m0", "m1", "m2", "m3"}, test::hexRows({"5a5a5a5aff", "5a5a5aa5ff", "ffffffffff", "ffffffff5a"}));
  EXPECT_TRUE(pairIsKnown(ped.markers[0], ped.markers[1], ped.numInds));
  EXPECT_FALSE(pairIsKnown(ped.markers[0], ped.markers[3], ped.numInds));
  EXPECT_FALSE(pairIsKnown(ped.markers[2], ped.markers[3], ped.numInds));
  EXPECT_EQ(uninformativeMarkers(&ped), std::vector<int>{2});
  twoPointMatrix_t m = computePairMatrix(&ped, 1);
  EXPECT_FALSE(std::isnan(m.lods[1][0]));
  EXPECT_GT(m.lods[1][0], 0);
  for (auto [i, j] : {std::pair{2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}}) {
    EXPECT_TRUE(std::isnan(m.lods[i][j]) && std::isnan(m.thetas[i][j]) && std::isnan(pairDist(m, i, j)))
        << i << "-" << j;
  }
  EXPECT_EQ(linkageGroups(m, 0, 0.5), (std::vector<std::vector<int>>{{0, 1}, {2}, {3}}));
}

TEST(UnknownPairs, OutbredMotherOnlyWithFatherOnlyIsUnknown) {
  // Observations {0,1} / {2,3} tell the paternal homologue only, {0,2} / {1,3}
  // the maternal one: together they allow every pattern, so no θ can be read.
  pedigree_t ped =
      test::pedigreeFromRows({"pat", "mat", "both"}, test::hexRows({"3c3c3c3c", "5aa55aa5", "12481248"}));
  EXPECT_FALSE(pairIsKnown(ped.markers[0], ped.markers[1], ped.numInds));
  EXPECT_TRUE(pairIsKnown(ped.markers[0], ped.markers[2], ped.numInds));
  EXPECT_TRUE(pairIsKnown(ped.markers[1], ped.markers[2], ped.numInds));
  twoPointMatrix_t m = computeTwoPointMatrix(&ped, 1);
  EXPECT_EQ(m.lods[1][0], 0);  // the estimator's own answer: flat, LOD exactly 0
  EXPECT_TRUE(uninformativeMarkers(&ped).empty());
}

TEST(PairMatrix, ProgressReachesEveryPairAndTheMatrixIsThePlainOne) {
  std::string data = std::string(QORV_EXAMPLES_DIR) + "/sim-intercross.txt";
  pedigree_t *ped = readPedigree(data.c_str());
  ASSERT_NE(ped, nullptr);
  ASSERT_GT(ped->numMarks, 2);
  std::vector<long> done, totals;
  twoPointMatrix_t withProgress = computePairMatrix(ped, 2, [&](long pairsDone, long pairsTotal) {
    done.push_back(pairsDone);
    totals.push_back(pairsTotal);
  });
  long n = ped->numMarks;
  ASSERT_EQ(done.size(), static_cast<size_t>(n));  // one report per row
  for (size_t i = 0; i < done.size(); i++) {
    EXPECT_EQ(done[i], static_cast<long>(i * (i + 1) / 2));
    EXPECT_EQ(totals[i], n * (n - 1) / 2);
  }
  twoPointMatrix_t plain = computeTwoPointMatrix(ped, 1);
  EXPECT_EQ(withProgress.names, plain.names);
  EXPECT_EQ(withProgress.lods, plain.lods);
  EXPECT_EQ(withProgress.thetas, plain.thetas);
  // No distance rows are kept; the distance derived from θ is the request's own, bit for bit.
  EXPECT_TRUE(withProgress.dists.empty());
  for (int i = 1; i < n; i++)
    for (int j = 0; j < i; j++) {
      prob_t derived = pairDist(withProgress, i, j);
      EXPECT_EQ(std::memcmp(&derived, &plain.dists[i][j], sizeof derived), 0) << i << "-" << j;
    }
  releasePedigree(ped);
}

}  // namespace
}  // namespace qorv
