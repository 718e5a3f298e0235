// The ordering search for large groups on simulated crosses of known order:
// it finds an order at least as likely as the true one, the same at every
// thread count, and a good one from any seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "map/mapLlhdFast.h"
#include "search/largeOrder.h"
#include "search/largeOrderChain.h"
#include "simulatedCross.h"

namespace qorv {
namespace {

// |Kendall tau| between map positions and true positions (a map has no direction).
double kendallTau(const std::vector<int> &pos) {
  int n = static_cast<int>(pos.size());
  long long score = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) score += pos[j] > pos[i] ? 1 : -1;
  return std::fabs(static_cast<double>(score) / (n * (n - 1) / 2.0));
}

struct cross_t {
  pedigree_t ped;
  std::vector<marker_t *> marks;
  pairMatrix_t pm;
  prob_t trueLlhd = 0;
  int split = 0;

  cross_t(const test::crossDesign_t &design, int splitArrays) : split(splitArrays) {
    test::simulateCross(&ped, design);
    for (marker_t &m : ped.markers) marks.push_back(&m);
    measure(design);
  }
  // The pair matrix and the true order's likelihood, again after a test has
  // changed the observations.
  void measure(const test::crossDesign_t &design) {
    int n = design.numMarks;
    computePairMatrix(&pm, marks.data(), n, ped.numInds, 1);
    map_t truth;
    allocMap(&truth, &ped, n, split);
    for (int s = 0; s < n; s++) truth.order[design.storeOrder[s]] = marks[s];
    computeMapLlhdFast(&truth);
    trueLlhd = truth.logLlhd;
    freeMap(&truth);
  }
};

// Makes the markers informative in the mother only, the father only and
// both, in turn along the true order (from a fully informative cross).
void alternateParents(cross_t &cross, const test::crossDesign_t &d) {
  for (int s = 0; s < d.numMarks; s++) {
    int kind = d.storeOrder[s] % 3;
    if (kind == 2) continue;
    obs_t *obs = cross.ped.markers[s].obs;
    for (int k = 0; k < cross.ped.numInds; k++) {
      int state = 0;
      while (!(obs[k] & (1 << state))) state++;
      obs[k] = test::observe(state, kind == 0 ? test::MotherOnly : test::FatherOnly);
    }
  }
  cross.measure(d);
}

// A shuffled store order of n markers, fixed by `seed`.
std::vector<int> shuffled(int n, uint32_t seed) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  sfmt_t rng;
  init_gen_rand(&rng, seed);
  for (int i = n - 1; i > 0; i--) std::swap(order[i], order[gen_rand32(&rng) % (i + 1)]);
  return order;
}

test::crossDesign_t design(int numMarks, test::crossKind_t kind, uint32_t seed) {
  test::crossDesign_t d;
  d.numMarks = numMarks;
  d.numInds = 150;
  d.theta = 0.04;
  d.missing = 0.03;
  d.kind = kind;
  d.seed = seed;
  d.storeOrder = shuffled(numMarks, seed + 100);
  return d;
}

struct found_t {
  std::vector<int> order;
  std::vector<prob_t> recombs;
  prob_t logLlhd = 0;
  double tau = 0;
};

found_t search(cross_t &cross, uint32_t seed, int threads) {
  int n = static_cast<int>(cross.marks.size());
  map_t map;
  found_t f;
  EXPECT_TRUE(orderLargeGroup(&map, &f.order, &cross.ped, cross.marks.data(), n, cross.pm, cross.split, seed,
                              threads));
  for (int i = 0; i < n; i++) EXPECT_EQ(map.order[i], cross.marks[f.order[i]]);
  f.recombs.assign(map.recombsMoth, map.recombsMoth + n - 1);
  f.recombs.insert(f.recombs.end(), map.recombsFath, map.recombsFath + n - 1);
  f.logLlhd = map.logLlhd;
  f.tau = kendallTau(test::truePositions(map.order, n));
  EXPECT_EQ(map.recombsFath != map.recombsMoth, cross.split != 0);
  freeMap(&map);
  return f;
}

TEST(LargeOrderTest, ReachesTheTrueOrdersLikelihood) {
  struct {
    int numMarks;
    test::crossKind_t kind;
    int split;
  } cases[] = {{40, test::Backcross, 0}, {60, test::Backcross, 0}, {40, test::FullyKnown, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.numMarks);
    cross_t cross(design(c.numMarks, c.kind, 3), c.split);
    found_t f = search(cross, 1, 2);
    EXPECT_GE(f.logLlhd, cross.trueLlhd - 0.05);
    EXPECT_GE(f.tau, 0.98);
  }
}

TEST(LargeOrderTest, SameResultAtEveryThreadCount) {
  cross_t cross(design(50, test::Backcross, 5), 0);
  found_t one = search(cross, 9, 1);
  for (int threads : {2, 4, 7}) {
    found_t many = search(cross, 9, threads);
    EXPECT_EQ(many.order, one.order) << threads;
    EXPECT_EQ(std::memcmp(&many.logLlhd, &one.logLlhd, sizeof(prob_t)), 0) << threads;
    EXPECT_EQ(many.recombs, one.recombs) << threads;
  }
  // The pair matrix too.
  pairMatrix_t pm4;
  computePairMatrix(&pm4, cross.marks.data(), 50, cross.ped.numInds, 4);
  EXPECT_EQ(pm4.theta, cross.pm.theta);
  EXPECT_EQ(pm4.lod, cross.pm.lod);
}

// The search's forward and backward tables of a cross with enough
// individuals that a whole refill is split among threads by individuals.
TEST(LargeOrderTest, ChainTablesAreTheSameOnAnyNumberOfThreads) {
  test::crossDesign_t d = design(40, test::Backcross, 6);
  d.numInds = 2000;
  cross_t cross(d, 0);
  int n = d.numMarks, K = d.numInds;
  map_t truth;
  allocMap(&truth, &cross.ped, n, 0);
  std::vector<int> ord(n);
  for (int s = 0; s < n; s++) {
    truth.order[d.storeOrder[s]] = cross.marks[s];
    ord[d.storeOrder[s]] = s;
  }
  computeMapLlhdFast(&truth);
  auto chainOn = [&](int threads) {
    refine::chain_t c;
    refine::layOutChain(c, cross.marks.data(), n, K);
    refine::loadChain(c, &truth, ord, threads);
    // A refill of part of the tables after a move has changed the fractions,
    // as the search does.
    for (int i = 0; i < n - 1; i++) c.thM[i] = c.thF[i] = 0.5 * c.thM[i] + 0.01;
    refine::forwardRange(c, 5, n - 1, threads);
    refine::backwardRange(c, n - 6, 0, threads);
    return c;
  };
  refine::chain_t one = chainOn(1);
  EXPECT_TRUE(std::isfinite(refine::chainLlhd(one)));
  for (int threads : {2, 3, 7}) {
    refine::chain_t many = chainOn(threads);
    EXPECT_EQ(many.fwd, one.fwd) << threads;
    EXPECT_EQ(many.bwd, one.bwd) << threads;
    EXPECT_EQ(many.fwdLog, one.fwdLog) << threads;
    EXPECT_EQ(many.bwdLog, one.bwdLog) << threads;
  }
  freeMap(&truth);
}

TEST(LargeOrderTest, AnySeedGivesAGoodOrder) {
  cross_t cross(design(50, test::Backcross, 8), 0);
  for (uint32_t seed : {2u, 77u, 4242u}) {
    found_t f = search(cross, seed, 3);
    EXPECT_GE(f.logLlhd, cross.trueLlhd - 0.05) << seed;
    EXPECT_GE(f.tau, 0.98) << seed;
  }
}

TEST(LargeOrderTest, RefinementRepairsLocalDisorder) {
  // The true order with markers exchanged three places apart, and a block
  // reversed: beyond what the start fit tolerates, within the moves' reach.
  test::crossDesign_t d = design(60, test::Backcross, 12);
  cross_t cross(d, 0);
  std::vector<int> order(60);
  for (int s = 0; s < 60; s++) order[d.storeOrder[s]] = s;
  for (int i = 4; i + 3 < 40; i += 12) std::swap(order[i], order[i + 3]);
  std::reverse(order.begin() + 45, order.begin() + 51);
  map_t map;
  largeOrderStats_t stats;
  ASSERT_TRUE(refineLargeOrder(&map, &order, &cross.ped, cross.marks.data(), 60, cross.pm, 0, 1, 2, &stats));
  EXPECT_LT(stats.startLlhd, cross.trueLlhd - 1);
  EXPECT_GT(stats.accepted, 0);
  EXPECT_GE(map.logLlhd, cross.trueLlhd - 0.05);
  EXPECT_GE(kendallTau(test::truePositions(map.order, 60)), 0.99);
  freeMap(&map);
}

TEST(LargeOrderTest, RefinementRepairsSwappedAndTurnedBlocks) {
  // A dense map (few recombinants per interval) with two neighbouring blocks
  // of a dozen markers exchanged and another turned round: each beyond the
  // reach of single and short-block moves, which only lose on the way. Split
  // maps screen their candidates with fewer EM steps, and must still see it.
  struct {
    test::crossKind_t kind;
    int split;
  } cases[] = {{test::Backcross, 0}, {test::FullyKnown, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.split);
    test::crossDesign_t d = design(80, c.kind, 21);
    d.theta = 0.0015;
    d.numInds = 200;
    cross_t cross(d, c.split);
    std::vector<int> order(80);
    for (int s = 0; s < 80; s++) order[d.storeOrder[s]] = s;
    std::rotate(order.begin() + 20, order.begin() + 32, order.begin() + 46);
    std::reverse(order.begin() + 55, order.begin() + 69);
    map_t map;
    largeOrderStats_t stats;
    ASSERT_TRUE(
        refineLargeOrder(&map, &order, &cross.ped, cross.marks.data(), 80, cross.pm, c.split, 1, 2, &stats));
    EXPECT_LT(stats.startLlhd, cross.trueLlhd - 5);
    EXPECT_GE(map.logLlhd, cross.trueLlhd - 0.05);
    EXPECT_GE(kendallTau(test::truePositions(map.order, 80)), 0.97);
    freeMap(&map);
  }
}

TEST(LargeOrderTest, SplitRefinementMovesSegmentsAcrossTheMap) {
  // A dense split map with a stretch of dozens of markers far from its
  // place: put at the map's end, or left by a path that ran out along one
  // strand of the end and back along the other. No move of a few markers
  // or of neighbouring blocks gains on the way back; only moving the whole
  // segment does. The same map at every thread count.
  int n = 100;
  test::crossDesign_t d = design(n, test::FullyKnown, 17);
  d.theta = 0.002;
  cross_t cross(d, 1);
  std::vector<int> truth(n);  // the markers in their true order
  for (int s = 0; s < n; s++) truth[d.storeOrder[s]] = s;
  auto stretch = [&](int from, int to) {  // true positions from..to, either way
    std::vector<int> part;
    for (int t = from; t != to; t += to > from ? 1 : -1) part.push_back(truth[t]);
    part.push_back(truth[to]);
    return part;
  };
  auto join = [](std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const std::vector<int> &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct {
    const char *name;
    std::vector<int> order;
  } cases[] = {
      {"moved to the end", join({stretch(0, 9), stretch(35, 99), stretch(34, 10)})},
      {"folded end",
       join({stretch(0, 24), stretch(25, 44), stretch(65, 84), stretch(99, 85), stretch(64, 45)})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    largeOrderParams_t without;
    without.segments = 0;
    std::vector<int> order = c.order;
    map_t map;
    largeOrderStats_t stats;
    ASSERT_TRUE(refineLargeOrder(&map, &order, &cross.ped, cross.marks.data(), n, cross.pm, 1, 1, 2, &stats,
                                 without));
    EXPECT_LT(map.logLlhd, cross.trueLlhd - 5);
    freeMap(&map);
    std::vector<found_t> runs;
    for (int threads : {1, 3}) {
      found_t f;
      f.order = c.order;
      ASSERT_TRUE(
          refineLargeOrder(&map, &f.order, &cross.ped, cross.marks.data(), n, cross.pm, 1, 1, threads));
      f.logLlhd = map.logLlhd;
      f.recombs.assign(map.recombsMoth, map.recombsMoth + n - 1);
      f.recombs.insert(f.recombs.end(), map.recombsFath, map.recombsFath + n - 1);
      f.tau = kendallTau(test::truePositions(map.order, n));
      freeMap(&map);
      runs.push_back(f);
    }
    EXPECT_GE(runs[0].logLlhd, cross.trueLlhd - 0.05);
    EXPECT_GE(runs[0].tau, 0.97);
    EXPECT_EQ(runs[1].order, runs[0].order);
    EXPECT_EQ(std::memcmp(&runs[1].logLlhd, &runs[0].logLlhd, sizeof(prob_t)), 0);
    EXPECT_EQ(runs[1].recombs, runs[0].recombs);
  }
}

TEST(LargeOrderTest, SplitRefinementBringsOneParentsMarkersHome) {
  // Markers informative in the mother only, the father only and both, in
  // turn along a dense map, with single father-only markers set a few dozen
  // places from home. Where such a marker stands, half its neighbours are
  // mother-only and say nothing of it; its home is past the window moves,
  // and in the farther case past a single long move. The same map at every
  // thread count.
  int n = 120;
  test::crossDesign_t d = design(n, test::FullyKnown, 53);
  d.theta = 0.0008;
  d.numInds = 200;
  d.missing = 0;
  cross_t cross(d, 1);
  alternateParents(cross, d);
  std::vector<int> truth(n);  // the markers in their true order
  for (int s = 0; s < n; s++) truth[d.storeOrder[s]] = s;
  // The true order with the father-only markers at the given true positions
  // (1 mod 3) each moved `shift` places (a later one first, so that the
  // shifts do not compound).
  auto displaced = [&](std::vector<int> from, int shift) {
    std::vector<int> order = truth;
    std::sort(from.begin(), from.end(), [&](int a, int b) { return shift > 0 ? a > b : a < b; });
    for (int t : from) {
      int x = order[t];
      order.erase(order.begin() + t);
      order.insert(order.begin() + t + shift, x);
    }
    return order;
  };
  // Each case also with one of the two moves for such markers alone: the
  // long moves screened on each parent's own neighbours, and the zips.
  largeOrderParams_t screenAlone, zipAlone;
  screenAlone.zips = 0;
  zipAlone.byParent = 0;
  struct {
    const char *name;
    std::vector<int> order;
    largeOrderParams_t alone;
  } cases[] = {
      {"25 places later", displaced({10, 46, 82}, 25), screenAlone},
      {"52 places back", displaced({109, 67}, -52), zipAlone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    largeOrderParams_t without;
    without.zips = 0;
    without.byParent = 0;
    map_t map;
    for (const largeOrderParams_t &params : {without, c.alone}) {
      std::vector<int> order = c.order;
      ASSERT_TRUE(refineLargeOrder(&map, &order, &cross.ped, cross.marks.data(), n, cross.pm, 1, 1, 2,
                                   nullptr, params));
      if (params.zips || params.byParent)
        EXPECT_GE(map.logLlhd, cross.trueLlhd - 0.05);
      else
        EXPECT_LT(map.logLlhd, cross.trueLlhd - 1);
      freeMap(&map);
    }
    std::vector<found_t> runs;
    for (int threads : {1, 3}) {
      found_t f;
      f.order = c.order;
      ASSERT_TRUE(
          refineLargeOrder(&map, &f.order, &cross.ped, cross.marks.data(), n, cross.pm, 1, 1, threads));
      f.logLlhd = map.logLlhd;
      f.recombs.assign(map.recombsMoth, map.recombsMoth + n - 1);
      f.recombs.insert(f.recombs.end(), map.recombsFath, map.recombsFath + n - 1);
      freeMap(&map);
      runs.push_back(f);
    }
    EXPECT_GE(runs[0].logLlhd, cross.trueLlhd - 0.05);
    EXPECT_EQ(runs[1].order, runs[0].order);
    EXPECT_EQ(std::memcmp(&runs[1].logLlhd, &runs[0].logLlhd, sizeof(prob_t)), 0);
    EXPECT_EQ(runs[1].recombs, runs[0].recombs);
  }
}

TEST(LargeOrderTest, StartPathFollowsALineOfMarkers) {
  // Markers on a line (fraction proportional to the distance, capped), listed
  // out of order: the path visits them along the line.
  int n = 30;
  std::vector<int> place = shuffled(n, 4);  // marker i sits at place[i]
  pairMatrix_t pm;
  pm.n = n;
  pm.theta.assign(n * n, 0);
  pm.lod.assign(n * n, 0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int gap = std::abs(place[i] - place[j]);
      pm.theta[i * n + j] = std::min(0.5, 0.01 * gap + 0.0001 * ((i * 7 + j * 7) % 3));
      pm.lod[i * n + j] = gap > 20 ? 1.0 : 10.0;
    }
  EXPECT_EQ(pairDistance(pm, 0, 1), std::abs(place[0] - place[1]) > 20 ? 0.5 : pm.theta[1]);
  for (uint32_t seed : {1u, 2u}) {
    std::vector<int> path = startPath(pm, seed, 3, 2);
    std::vector<int> places;
    for (int m : path) places.push_back(place[m]);
    EXPECT_TRUE(test::isTrueOrder(places)) << ::testing::PrintToString(places);
  }
}

TEST(LargeOrderTest, SplitSearchSurvivesAStartAboveMisleadingNoiseFloors) {
  // Dense markers, every other one with many wrong observations: their
  // noise floors are far above the clean markers', so the start on the
  // distances above the floors is worse ordered than the plain one here.
  // The split search probes it beside the plain starts and must still reach
  // the true order's likelihood (taken alone, that start ends far below).
  int n = 80;
  test::crossDesign_t d = design(n, test::FullyKnown, 41);
  d.theta = 0.004;
  d.numInds = 200;
  d.missing = 0;
  cross_t cross(d, 1);
  sfmt_t rng;
  init_gen_rand(&rng, 5);
  for (int s = 0; s < n; s++) {
    if (d.storeOrder[s] % 2 == 0) continue;
    obs_t *obs = cross.ped.markers[s].obs;
    for (int k = 0; k < cross.ped.numInds; k++)
      if (gen_rand32(&rng) % 100 < 6) obs[k] = static_cast<obs_t>(1 << (gen_rand32(&rng) % 4));
  }
  cross.measure(d);
  auto tauOf = [&](const std::vector<int> &path) {
    std::vector<int> places;
    for (int m : path) places.push_back(d.storeOrder[m]);
    return kendallTau(places);
  };
  EXPECT_LT(tauOf(startPath(cross.pm, 1, 4, 2, true)), tauOf(startPath(cross.pm, 1, 4, 2)));
  found_t f = search(cross, 1, 2);
  EXPECT_GE(f.logLlhd, cross.trueLlhd - 0.05);
}

TEST(LargeOrderTest, ParentsPathsMergeIntoOneOrder) {
  // A family of markers informative in the mother only, the father only and
  // both, in turn along the map: a mother-only and a father-only neighbour
  // have no two-point distance, so each parent's markers are ordered on
  // their own and merged on the shared ones.
  int n = 60;
  test::crossDesign_t d = design(n, test::FullyKnown, 31);
  d.theta = 0.03;
  d.missing = 0;
  cross_t cross(d, 1);
  alternateParents(cross, d);
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  for (uint32_t seed : {1u, 2u, 3u, 5u}) {
    std::vector<int> path = startPathByParent(cross.pm, cross.marks.data(), cross.ped.numInds, seed, 4, 2);
    std::vector<int> sortedPath = path;
    std::sort(sortedPath.begin(), sortedPath.end());
    ASSERT_EQ(sortedPath, all) << seed;
    std::vector<int> places;
    for (int m : path) places.push_back(d.storeOrder[m]);
    EXPECT_GE(kendallTau(places), 0.95) << seed << ::testing::PrintToString(places);
  }
  // The search of split maps, which probes its starts and refines the most
  // likely, gives the same map at every thread count.
  found_t one = search(cross, 4, 1), three = search(cross, 4, 3);
  EXPECT_EQ(three.order, one.order);
  EXPECT_EQ(std::memcmp(&three.logLlhd, &one.logLlhd, sizeof(prob_t)), 0);
  EXPECT_EQ(three.recombs, one.recombs);
  EXPECT_GE(one.logLlhd, cross.trueLlhd - 0.05);
}

TEST(LargeOrderTest, RejectsMismatchedInput) {
  cross_t cross(design(10, test::Backcross, 2), 0);
  map_t map;
  std::vector<int> order;
  EXPECT_FALSE(orderLargeGroup(&map, &order, &cross.ped, cross.marks.data(), 9, cross.pm, 0, 1, 1));
  EXPECT_FALSE(orderLargeGroup(&map, &order, &cross.ped, cross.marks.data(), 0, cross.pm, 0, 1, 1));
  order = {0, 1, 2};
  EXPECT_FALSE(refineLargeOrder(&map, &order, &cross.ped, cross.marks.data(), 10, cross.pm, 0, 1, 1));
  // A single marker is its own map.
  pairMatrix_t one;
  computePairMatrix(&one, cross.marks.data(), 1, cross.ped.numInds, 1);
  ASSERT_TRUE(orderLargeGroup(&map, &order, &cross.ped, cross.marks.data(), 1, one, 0, 1, 1));
  EXPECT_EQ(order, std::vector<int>{0});
  freeMap(&map);
}

}  // namespace
}  // namespace qorv
