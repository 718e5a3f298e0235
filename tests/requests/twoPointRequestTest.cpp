// The pair-matrix request: lower triangles in data set order, limits, sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "map/map.h"
#include "requests/groupingRequest.h"
#include "requests/twoPointRequest.h"
#include "requests/unknownPairs.h"
#include "twopoint/twoPoint.h"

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

// Linked backcross markers, some observations missing and, in a few markers,
// some impossible (0): their warnings differ from row to row.
pedBuilder_t backcrossWithImpossible(int numMarks, int numInds) {
  std::mt19937 rng(7);
  std::vector<std::vector<obs_t>> rows;
  std::vector<std::string> names;
  std::vector<obs_t> row(numInds);
  for (obs_t &o : row) o = rng() & 1 ? Obs0101 : Obs1010;
  for (int m = 0; m < numMarks; m++) {
    std::vector<obs_t> out = row;
    for (int i = 0; i < numInds; i++) {
      if (rng() % 8 == 0) row[i] = row[i] == Obs0101 ? Obs1010 : Obs0101;
      out[i] = row[i];
      if (rng() % 10 == 0) out[i] = Obs1111;
      if (m % 7 == 3 && rng() % 40 == 0) out[i] = Obs0000;
    }
    rows.push_back(out);
    names.push_back("m" + std::to_string(m));
  }
  return pedBuilder_t(names, rows);
}

bool sameBits(prob_t x, prob_t y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(TwoPointRequest, RowsAndWarningsComeInSerialOrderOnEveryThreadCount) {
  pedBuilder_t data = backcrossWithImpossible(90, 130);
  const pedigree_t &ped = data.ped;
  // The plain estimator row after row, the row's mark after its warnings.
  std::string expected;
  std::vector<std::vector<prob_t>> thetas(ped.numMarks), lods(ped.numMarks);
  {
    CapturedStream out(stdout);
    for (int i = 0; i < ped.numMarks; i++) {
      for (int j = 0; j < i; j++) {
        prob_t lod;
        thetas[i].push_back(compute2PtPhased(&ped.markers[i], &ped.markers[j], ped.numInds, &lod));
        lods[i].push_back(lod);
      }
      printf("[%d]", i);
    }
    expected = out.text();
  }
  ASSERT_NE(expected.find("impossible"), std::string::npos);
  for (int threads : {1, 3, 8}) {
    bool same = true;
    twoPointSink_t sink;
    sink.thetas = [&](int i, const prob_t *t) {
      for (int j = 0; j < i; j++) same = same && sameBits(t[j], thetas[i][j]);
      return true;
    };
    sink.row = [&](int i, const prob_t *l, const prob_t *d) {
      for (int j = 0; j < i; j++)
        same = same && sameBits(l[j], lods[i][j]) && sameBits(d[j], theta2Dist(thetas[i][j]));
      printf("[%d]", i);
      return true;
    };
    CapturedStream out(stdout);
    EXPECT_TRUE(computeTwoPoints(&ped, 0, ped.numMarks, sink, threads));
    EXPECT_EQ(out.text(), expected) << threads << " threads";
    EXPECT_TRUE(same) << threads << " threads";
  }
}

// Rows stored on the threads that estimated them: each row once, the same
// bits as the serial matrix, and the in-order callbacks and warnings exactly
// as on one thread. A row whose store fails stops the request where an
// in-order row that fails would have stopped it.
TEST(TwoPointRequest, RowsStoredOnTheEstimatingThreads) {
  pedBuilder_t data = backcrossWithImpossible(90, 130);
  const pedigree_t &ped = data.ped;
  const int n = ped.numMarks;
  std::string serial;
  twoPointMatrix_t mx;
  {
    CapturedStream out(stdout);
    mx = computeTwoPointMatrix(&ped, 1);
    serial = out.text();
  }
  ASSERT_NE(serial.find("impossible"), std::string::npos);
  // In-order callbacks that print what they receive, between the warnings.
  auto inOrder = [](twoPointSink_t *sink) {
    sink->name = [](int i, const std::string &) {
      printf("<%d>", i);
      return true;
    };
    sink->thetas = [](int i, const prob_t *) {
      printf("[%d]", i);
      return true;
    };
  };
  for (int failAt : {n, 37}) {
    std::string expected;
    {
      twoPointSink_t sink;
      inOrder(&sink);
      sink.row = [&](int i, const prob_t *, const prob_t *) { return i != failAt; };
      CapturedStream out(stdout);
      EXPECT_EQ(computeTwoPoints(&ped, n, n, sink, 1), failAt == n);
      expected = out.text();
    }
    for (int threads : {1, 4, 8}) {
      std::vector<std::vector<prob_t>> lods(n), dists(n);
      std::vector<std::atomic<int>> calls(n);
      twoPointSink_t sink;
      inOrder(&sink);
      sink.rowAnyThread = [&](int i, const prob_t *l, const prob_t *d) {
        calls[i]++;
        lods[i].assign(l, l + i);
        dists[i].assign(d, d + i);
        return i != failAt;
      };
      CapturedStream out(stdout);
      EXPECT_EQ(computeTwoPoints(&ped, n, n, sink, threads), failAt == n);
      EXPECT_EQ(out.text(), expected) << threads << " threads, failing at " << failAt;
      for (int i = 0; i < std::min(failAt + 1, n); i++) {
        ASSERT_EQ(calls[i].load(), 1) << "row " << i << ", " << threads << " threads";
        bool same = true;
        for (int j = 0; j < i; j++)
          same = same && sameBits(lods[i][j], mx.lods[i][j]) && sameBits(dists[i][j], mx.dists[i][j]);
        EXPECT_TRUE(same) << "row " << i << ", " << threads << " threads";
      }
      for (int i = failAt + 1; i < n; i++) EXPECT_LE(calls[i].load(), 1) << "row " << i;
    }
  }
  // A sink that throws on some thread: the exception reaches the caller, and
  // nobody waits for the row it left unstored.
  for (int threads : {1, 4, 8}) {
    twoPointSink_t sink;
    sink.rowAnyThread = [](int i, const prob_t *, const prob_t *) {
      if (i == 37) throw std::runtime_error("no room");
      return true;
    };
    CapturedStream out(stdout);
    EXPECT_THROW(computeTwoPoints(&ped, 0, n, sink, threads), std::runtime_error) << threads << " threads";
  }
}

TEST(TwoPointRequest, RowsByTheEarlierMarkerAreTheSamePairs) {
  pedBuilder_t data = backcrossWithImpossible(40, 100);
  const pedigree_t &ped = data.ped;
  twoPointMatrix_t mx = computeTwoPointMatrix(&ped, 1);
  for (int threads : {1, 4}) {
    std::vector<int> delivered;
    bool same = true;
    auto render = [&](int a, const prob_t *t, const prob_t *l, const prob_t *d, const unsigned char *,
                      std::string *text) {
      for (int b = a + 1; b < ped.numMarks; b++) {
        bool pair = sameBits(t[b], mx.thetas[b][a]) && sameBits(l[b], mx.lods[b][a]) &&
                    sameBits(d[b], mx.dists[b][a]);
        if (!pair) *text += "differs ";
      }
      *text += std::to_string(a);
    };
    auto deliver = [&](int a, const std::string &text, int) {
      delivered.push_back(a);
      same = same && text == std::to_string(a);
      return a < 30;
    };
    CapturedStream out(stdout);  // the warnings, checked above
    EXPECT_FALSE(computeTwoPointsByFirst(&ped, threads, render, deliver));
    out.text();
    EXPECT_TRUE(same) << threads << " threads";
    ASSERT_EQ(delivered.size(), 31u);
    for (int a = 0; a <= 30; a++) EXPECT_EQ(delivered[a], a);
  }
}

// Every code of an outbred family and a few impossible ones, each missing
// in about a third of the individuals and some markers missing in nearly all:
// pairs with nobody informative for both, pairs of a mother-only with a
// father-only marker, and a marker with no informative observation at all.
TEST(TwoPointRequest, RowsByTheEarlierMarkerTellTheUnknownPairs) {
  std::mt19937 rng(7);
  const int numInds = 70, numMarks = 24;
  std::vector<std::string> names;
  std::vector<std::vector<obs_t>> rows;
  for (int i = 0; i < numMarks; i++) {
    names.push_back("m" + std::to_string(i));
    unsigned missingPercent = i % 5 == 0 ? 97 : 33;
    std::vector<obs_t> row(numInds);
    for (obs_t &o : row) o = rng() % 100 < missingPercent ? Obs1111 : static_cast<obs_t>(rng() % 16);
    rows.push_back(row);
  }
  rows[3].assign(numInds, Obs1111);
  pedBuilder_t data(names, rows);
  const pedigree_t &ped = data.ped;
  long expectedUnknown = 0;
  for (int a = 0; a < numMarks; a++)
    for (int b = a + 1; b < numMarks; b++)
      expectedUnknown += pairIsKnown(ped.markers[a], ped.markers[b], numInds) ? 0 : 1;
  ASSERT_GT(expectedUnknown, numMarks - 1);  // more than the pairs of the empty marker
  for (int threads : {1, 3}) {
    bool same = true;
    long unknown = 0;
    auto render = [&](int a, const prob_t *, const prob_t *, const prob_t *, const unsigned char *known,
                      std::string *text) {
      *text = std::to_string(a) + ":";
      for (int b = a + 1; b < numMarks; b++) *text += known[b] ? '1' : '0';
    };
    auto deliver = [&](int a, const std::string &text, int numUnknown) {
      std::string expected = std::to_string(a) + ":";
      int rowUnknown = 0;
      for (int b = a + 1; b < numMarks; b++) {
        bool known = pairIsKnown(ped.markers[a], ped.markers[b], numInds);
        expected += known ? '1' : '0';
        rowUnknown += known ? 0 : 1;
      }
      same = same && text == expected && numUnknown == rowUnknown;
      unknown += numUnknown;
      return true;
    };
    CapturedStream out(stdout);  // the impossible genotypes' warnings
    EXPECT_TRUE(computeTwoPointsByFirst(&ped, threads, render, deliver));
    out.text();
    EXPECT_TRUE(same) << threads << " threads";
    EXPECT_EQ(unknown, expectedUnknown) << threads << " threads";
  }
  CapturedStream out(stdout);
  twoPointMatrix_t mx = computeTwoPointMatrix(&ped, 1);
  out.text();
  EXPECT_EQ(markUnknownPairs(&ped, &mx), expectedUnknown);
  // The command line's matrix takes the same facts from the rows' counts.
  CapturedStream pairsOut(stdout);
  twoPointMatrix_t pairs = computePairMatrix(&ped, 3);
  pairsOut.text();
  for (int i = 1; i < numMarks; i++)
    for (int j = 0; j < i; j++) {
      bool known = pairIsKnown(ped.markers[i], ped.markers[j], numInds);
      EXPECT_EQ(std::isnan(mx.lods[i][j]), !known) << i << "-" << j;
      EXPECT_EQ(std::isnan(pairs.lods[i][j]), !known) << i << "-" << j;
      EXPECT_EQ(std::isnan(pairs.thetas[i][j]), !known) << i << "-" << j;
    }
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
