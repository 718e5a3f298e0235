// Bins of markers with the same observations, allowing missing values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/bins.h"

namespace qorv {
namespace {

// A data set from rows of observation codes, one row per marker (all rows of
// the same length); marker i is named "m<i>".
struct rows_t {
  pedigree_t ped;
  std::vector<marker_t *> marks;
  explicit rows_t(const std::vector<std::vector<obs_t>> &rows) {
    int n = static_cast<int>(rows.size()), k = static_cast<int>(rows[0].size());
    ped.numMarks = n;
    ped.numInds = k;
    ped.obsBlock.reset(new obs_t[static_cast<size_t>(n) * k]);
    ped.markers.resize(n);
    for (int i = 0; i < n; i++) {
      ped.markers[i].name = "m" + std::to_string(i);
      ped.markers[i].obs = ped.obsBlock.get() + static_cast<size_t>(i) * k;
      std::copy(rows[i].begin(), rows[i].end(), ped.markers[i].obs);
    }
    for (marker_t &m : ped.markers) marks.push_back(&m);
  }
  std::vector<markerBin_t> bins() { return binMarkers(marks.data(), ped.numMarks, ped.numInds); }
};

const obs_t A = Obs0101, B = Obs1010, M = Obs1111;  // backcross codes and missing

// Bins as sorted member lists, representative first, for comparison.
std::vector<std::vector<int>> asLists(const std::vector<markerBin_t> &bins) {
  std::vector<std::vector<int>> lists;
  for (const markerBin_t &bin : bins) {
    std::vector<int> members = bin.members;
    EXPECT_EQ(members[0], bin.representative);
    std::sort(members.begin() + 1, members.end());
    lists.push_back(members);
  }
  return lists;
}

TEST(BinsTest, GroupsIdenticalAndCompatibleMarkersMostCompleteFirst) {
  rows_t data({
      {A, B, M, A, B},  // 0: 4 observed, same as 2 where both are observed
      {A, A, B, B, A},  // 1: complete, differs from 0 at individual 1
      {A, B, A, A, B},  // 2: complete, so it represents the bin of 0
      {A, A, B, B, A},  // 3: the same as 1
      {M, B, A, M, M},  // 4: compatible with 2 (and 0) through missing values
      {B, B, A, A, B},  // 5: differs from every other marker
  });
  EXPECT_EQ(asLists(data.bins()), (std::vector<std::vector<int>>{{1, 3}, {2, 0, 4}, {5}}));
}

TEST(BinsTest, NeverJoinsMarkersThatDisagreeThroughAThirdOne) {
  // 1 agrees with 0 and with 2 through missing values, but 0 and 2 differ at
  // individual 2: 1 joins the bin of the more complete 0, and 2 stays out.
  rows_t data({
      {A, B, A, A},
      {A, B, M, M},
      {A, M, B, M},
  });
  EXPECT_EQ(asLists(data.bins()), (std::vector<std::vector<int>>{{0, 1}, {2}}));
}

TEST(BinsTest, KeepsSegregationPatternsAndPhasesApart) {
  const obs_t ef0 = Obs0001, ef1 = Obs0010, ef2 = Obs0100, ef3 = Obs1000;  // ef x eg classes
  const obs_t lm0 = Obs0101, lm1 = Obs1010;                                // lm x ll classes
  rows_t data({
      {ef0, ef1, ef2, ef3, M, M},    // 0
      {M, M, M, M, lm0, lm1},        // 1: agrees with 0 everywhere (never both observed), other pattern
      {ef1, ef0, ef3, ef2, M, M},    // 2: marker 0 with the maternal homologues exchanged
      {ef0, ef1, ef2, ef3, ef0, M},  // 3: marker 0 with one more observation
  });
  EXPECT_FALSE(markersCompatible(data.marks[0], data.marks[1], 6));
  EXPECT_FALSE(markersCompatible(data.marks[0], data.marks[2], 6));
  EXPECT_TRUE(markersCompatible(data.marks[0], data.marks[3], 6));
  EXPECT_EQ(asLists(data.bins()), (std::vector<std::vector<int>>{{3, 0}, {2}, {1}}));
}

TEST(BinsTest, CompleteDataGivesTheSameBinsInAnyListOrder) {
  std::vector<std::vector<obs_t>> rows = {
      {A, B, A, B}, {B, B, A, A}, {A, B, A, B}, {A, A, A, A}, {B, B, A, A}, {A, B, A, B},
  };
  rows_t data(rows);
  std::vector<int> perm = {4, 2, 5, 0, 3, 1};  // list position -> original marker
  std::vector<std::vector<obs_t>> shuffled;
  for (int p : perm) shuffled.push_back(rows[p]);
  rows_t other(shuffled);

  // Bins as sets of original markers, sorted.
  auto sets = [](const std::vector<markerBin_t> &bins, const std::vector<int> &toOriginal) {
    std::vector<std::vector<int>> sets;
    for (const markerBin_t &bin : bins) {
      std::vector<int> set;
      for (int m : bin.members) set.push_back(toOriginal[m]);
      std::sort(set.begin(), set.end());
      sets.push_back(set);
    }
    std::sort(sets.begin(), sets.end());
    return sets;
  };
  std::vector<int> identity = {0, 1, 2, 3, 4, 5};
  std::vector<std::vector<int>> expected = {{0, 2, 5}, {1, 4}, {3}};
  EXPECT_EQ(sets(data.bins(), identity), expected);
  EXPECT_EQ(sets(other.bins(), perm), expected);
}

TEST(BinsTest, EmptyListAndSingleMarker) {
  rows_t data({{A, M, B}});
  EXPECT_TRUE(binMarkers(data.marks.data(), 0, 3).empty());
  EXPECT_EQ(asLists(data.bins()), (std::vector<std::vector<int>>{{0}}));
}

}  // namespace
}  // namespace qorv
