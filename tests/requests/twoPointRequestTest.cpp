// The pair-matrix request: lower triangles in data set order, limits, sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "map/map.h"
#include "requests/twoPointRequest.h"

namespace qorv {
namespace {

using test::CapturedStream;

// A data set built directly from rows of observations.
struct pedBuilder_t {
  pedigree_t ped;
  pedBuilder_t(const std::vector<std::string> &names, const std::vector<std::vector<obs_t>> &rows)
      : ped(test::pedigreeFromRows(names, rows)) {}
};

// Marker 0; marker 1 a backcross partner with 20 recombinants of 100; marker
// 2 missing everywhere; marker 3 the opposite phase of marker 0 with 40
// recombinants (an estimate of 0.6).
pedBuilder_t fourMarkers() {
  std::vector<obs_t> m0, m1, m2(100, Obs1111), m3;
  for (int i = 0; i < 100; i++) {
    obs_t g = i % 2 ? Obs0101 : Obs1010;
    obs_t other = g == Obs0101 ? Obs1010 : Obs0101;
    m0.push_back(g);
    m1.push_back(i < 20 ? other : g);
    m3.push_back(i < 40 ? g : other);
  }
  return pedBuilder_t({"M0", "M1", "", "M3"}, {m0, m1, m2, m3});
}

TEST(TwoPointRequest, MatrixIsTheLowerTriangleInDataSetOrder) {
  pedBuilder_t data = fourMarkers();
  twoPointMatrix_t mx = computeTwoPointMatrix(&data.ped);
  ASSERT_EQ(mx.names, (std::vector<std::string>{"M0", "M1", "", "M3"}));
  ASSERT_EQ(mx.lods.size(), 4u);
  ASSERT_EQ(mx.dists.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(mx.lods[i].size(), i);
    EXPECT_EQ(mx.dists[i].size(), i);
  }
  // 20 of 100 recombinant.
  EXPECT_NEAR(mx.lods[1][0], 80 * log10(1.6) + 20 * log10(0.4), 1e-9);
  EXPECT_NEAR(mx.dists[1][0], 25 * log(1.4 / 0.6), 1e-9);
  // No information: LOD 0 at the start value 0.2.
  for (int j = 0; j < 2; j++) {
    EXPECT_EQ(mx.lods[2][j], 0.0);
    EXPECT_NEAR(mx.dists[2][j], 21.18, 0.005);
  }
  // 60 of 100 recombinant: beyond free recombination, so the capped distance.
  EXPECT_NEAR(mx.lods[3][0], 40 * log10(0.8) + 60 * log10(1.2), 1e-9);
  EXPECT_EQ(mx.dists[3][0], 300.0);
  // Against marker 1: 80 of 100 recombinant.
  EXPECT_NEAR(mx.lods[3][1], 80 * log10(1.6) + 20 * log10(0.4), 1e-9);
  EXPECT_EQ(mx.dists[3][1], 300.0);
}

TEST(TwoPointRequest, LimitsAndStoppingSinks) {
  pedBuilder_t data = fourMarkers();
  std::vector<int> names, rows;
  twoPointSink_t sink;
  sink.name = [&](int i, const std::string &) {
    names.push_back(i);
    return true;
  };
  sink.row = [&](int i, const prob_t *, const prob_t *) {
    rows.push_back(i);
    return true;
  };
  EXPECT_TRUE(computeTwoPoints(&data.ped, 3, 1, sink));
  EXPECT_EQ(names, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(rows, (std::vector<int>{0}));

  // Limits beyond the data set are cut to it; negative ones deliver nothing.
  names.clear();
  rows.clear();
  EXPECT_TRUE(computeTwoPoints(&data.ped, 99, -5, sink));
  EXPECT_EQ(names.size(), 4u);
  EXPECT_TRUE(rows.empty());

  // A sink that refuses stops the request at once.
  rows.clear();
  sink.row = [&](int i, const prob_t *, const prob_t *) {
    rows.push_back(i);
    return i < 1;
  };
  EXPECT_FALSE(computeTwoPoints(&data.ped, 0, 4, sink));
  EXPECT_EQ(rows, (std::vector<int>{0, 1}));
}

TEST(TwoPointRequest, EmptyAndMissingDataSets) {
  pedBuilder_t none({}, {});
  EXPECT_TRUE(computeTwoPointMatrix(&none.ped).names.empty());

  CapturedStream err(stderr);
  twoPointMatrix_t mx = computeTwoPointMatrix(nullptr);
  EXPECT_EQ(err.text(), "Error: no data set for the two-point analysis\n");
  EXPECT_TRUE(mx.names.empty());
  EXPECT_TRUE(mx.lods.empty());
}

}  // namespace
}  // namespace qorv
