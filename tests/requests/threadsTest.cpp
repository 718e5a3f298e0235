// Results do not depend on the number of threads, nor on the engine: built,
// improved and evaluated maps, two-point matrices, relation graphs and phases
// come out bit for bit the same on one thread and on several, and the map
// requests (fast engine) give what the plain engine gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "map/map.h"
#include "map/mapLlhd.h"
#include "map/mapLlhdFast.h"
#include "phasing/Phasing.h"
#include "requests/mapRequests.h"
#include "requests/phasingRequests.h"
#include "requests/twoPointRequest.h"
#include "search/SFMT.h"
#include "search/build.h"
#include "search/improve.h"

namespace qorv {
namespace {

const int Many = 4;  // "several threads": more than the cores of a small CI machine is fine

double fraction(std::mt19937 &rng) { return rng() / 4294967296.0; }

// Markers in linkage groups of groupSize, `theta` apart in both parents
// within a group, unlinked between groups. Outbred markers cycle through the
// first numTypes of lm x ll, nn x np, hk x hk and ef x eg, each coded in a
// random phase per parent (so that phasing has work to do); intercross
// markers are A / H / B. 5% missing, 1% wrong observations.
void simulate(pedigree_t *ped, bool outbred, int numMarks, int numInds, double theta, uint32_t seed,
              int groupSize = 1 << 30, int numTypes = 4) {
  std::mt19937 rng(seed);
  *ped = test::blankPedigree(test::numberedNames("m", numMarks), numInds);
  std::vector<int> flip(numMarks);
  for (int i = 0; i < numMarks; i++) flip[i] = (int)(rng() & 3);
  // lm x ll, nn x np, hk x hk (also the intercross), ef x eg
  static const test::obsKind_t kinds[] = {test::MotherOnly, test::FatherOnly, test::Codominant,
                                          test::FullyInformative};
  for (int k = 0; k < numInds; k++) {
    int s = (int)(rng() & 3);
    for (int i = 0; i < numMarks; i++) {
      if (i > 0 && i % groupSize == 0) s = (int)(rng() & 3);
      if (i > 0 && fraction(rng) < theta) s ^= 1;
      if (i > 0 && fraction(rng) < theta) s ^= 2;
      int c = outbred ? s ^ flip[i] : s;
      if (fraction(rng) < 0.01) c = (int)(rng() & 3);
      obs_t o = test::observe(c, kinds[outbred ? i % numTypes : 2]);
      if (fraction(rng) < 0.05) o = Obs1111;
      ped->markers[i].obs[k] = o;
    }
  }
}

// A copy of the data set with its own observations.
void copyPed(pedigree_t *dst, const pedigree_t *src) {
  size_t cells = (size_t)src->numMarks * src->numInds;
  dst->numMarks = src->numMarks;
  dst->numInds = src->numInds;
  dst->obsBlock.reset(new obs_t[cells + 1]);
  std::memcpy(dst->obsBlock.get(), src->obsBlock.get(), cells * sizeof(obs_t));
  dst->markers = src->markers;
  for (int i = 0; i < src->numMarks; i++)
    dst->markers[i].obs = dst->obsBlock.get() + (size_t)i * src->numInds;
}

std::vector<std::string> namesOf(const pedigree_t &ped, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; i++) names.push_back(ped.markers[i].name);
  return names;
}

bool sameBits(prob_t a, prob_t b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult sameValues(const std::vector<prob_t> &a, const std::vector<prob_t> &b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " values";
  for (size_t i = 0; i < a.size(); i++)
    if (!sameBits(a[i], b[i]))
      return ::testing::AssertionFailure() << "[" << i << "] " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameResult(const mapResult_t &a, const mapResult_t &b) {
  if (a.order != b.order) return ::testing::AssertionFailure() << "orders differ";
  if (!sameBits(a.logLlhd, b.logLlhd))
    return ::testing::AssertionFailure() << a.logLlhd << " vs " << b.logLlhd;
  for (auto arr : {&mapResult_t::distsMoth, &mapResult_t::distsFath, &mapResult_t::errorsMoth,
                   &mapResult_t::errorsFath}) {
    ::testing::AssertionResult r = sameValues(a.*arr, b.*arr);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// What a map request would return for a map fitted some other way.
mapResult_t resultOf(const map_t &map) {
  mapResult_t res;
  for (int i = 0; i < map.numMarks; i++) res.order.push_back(map.order[i]->name);
  res.logLlhd = map.logLlhd;
  res.errorsMoth.assign(map.errorsMoth, map.errorsMoth + map.numMarks);
  res.errorsFath.assign(map.errorsFath, map.errorsFath + map.numMarks);
  for (int i = 0; i + 1 < map.numMarks; i++) {
    res.distsMoth.push_back(theta2Dist(map.recombsMoth[i]));
    res.distsFath.push_back(theta2Dist(map.recombsFath[i]));
  }
  return res;
}

TEST(Threads, BuiltMapsMatchThePlainSequentialBuild) {
  pedigree_t ped;
  simulate(&ped, true, 11, 70, 0.08, 101);
  std::vector<marker_t *> marks;
  for (int i = 10; i >= 0; i--) marks.push_back(&ped.markers[(i * 7) % 11]);  // a scrambled list
  std::vector<std::string> names;
  for (marker_t *m : marks) names.push_back(m->name);
  for (int split : {0, 1}) {
    map_t plain;
    buildMap(&plain, &ped, (int)marks.size(), marks.data(), split);  // plain engine, one thread
    normalizeMap(&plain);
    mapResult_t expected = resultOf(plain);
    freeMap(&plain);
    for (int threads : {1, 2, Many}) {
      mapResult_t got = makeMapRequest(&ped, names, split, MapBuild, threads);
      EXPECT_TRUE(sameResult(expected, got)) << "split " << split << ", " << threads << " threads";
    }
  }
}

TEST(Threads, TiedCandidatesReachThePoolInTheirSequence) {
  // Every candidate scores one of three values, so the pools are full of ties
  // that only the sequence of the offers decides: any change of that sequence
  // by the threads changes the built order.
  pedigree_t ped;
  simulate(&ped, false, 13, 5, 0.1, 102);
  std::vector<marker_t *> marks;
  for (marker_t &m : ped.markers) marks.push_back(&m);
  threadFit_t tiedScore = [](map_t *m, int) {
    unsigned h = 0;
    for (int i = 0; i < m->numMarks; i++) h = h * 31 + (unsigned)(m->order[i] - m->ped->markers.data());
    for (int i = 0; i + 1 < m->numMarks; i++) m->recombsMoth[i] = m->recombsFath[i] = 0.1;
    for (int i = 0; i < m->numMarks; i++) m->errorsMoth[i] = m->errorsFath[i] = 0;
    m->logLlhd = -(double)(h % 3);
  };
  auto builtOrder = [&](int threads) {
    map_t map;
    buildMapParallel(&map, &ped, (int)marks.size(), marks.data(), 0, threads, tiedScore);
    std::string s;
    for (int i = 0; i < map.numMarks; i++) s += map.order[i]->name + " ";
    freeMap(&map);
    return s;
  };
  std::string one = builtOrder(1);
  for (int threads : {2, 3, Many}) EXPECT_EQ(one, builtOrder(threads)) << threads << " threads";
}

TEST(Threads, EvaluatedMapsMatchThePlainEngine) {
  // 300 individuals: enough for the fast engine to split them across threads.
  pedigree_t ped;
  simulate(&ped, true, 16, 300, 0.05, 103);
  std::vector<std::string> names = namesOf(ped, 16);
  for (bool split : {false, true}) {
    map_t plain;
    allocMap(&plain, &ped, 16, split);
    for (int i = 0; i < 16; i++) plain.order[i] = &ped.markers[i];
    computeMapLlhd(&plain);
    normalizeMapDists(&plain);
    mapResult_t expected = resultOf(plain);
    freeMap(&plain);
    for (int threads : {1, 2, Many}) {
      mapResult_t got = makeMapRequest(&ped, names, split, MapEvaluate, threads);
      EXPECT_TRUE(sameResult(expected, got)) << "split " << split << ", " << threads << " threads";
    }
  }
}

// improveMapWith from one seed, on a map of the first numMarks markers
// fitted by `fit`.
mapResult_t improvedFrom(pedigree_t *ped, int numMarks, uint32_t seed, const mapFit_t &fit) {
  map_t map;
  allocMap(&map, ped, numMarks, 1);
  for (int i = 0; i < numMarks; i++) map.order[i] = &ped->markers[(i * 5) % numMarks];  // a poor order
  fit(&map);
  sfmt_t rng;
  init_gen_rand(&rng, seed);
  improveMapWith(&map, &rng, fit);
  mapResult_t res = resultOf(map);
  freeMap(&map);
  return res;
}

TEST(Threads, ImprovedOrdersFromOneSeedMatchThePlainEngine) {
  pedigree_t ped;
  simulate(&ped, true, 7, 40, 0.08, 104);
  mapLlhdWork_t work;
  mapResult_t plain = improvedFrom(&ped, 7, 2024, computeMapLlhd);
  mapResult_t fast = improvedFrom(&ped, 7, 2024, [&](map_t *m) { computeMapLlhdFast(m, &work, 1); });
  EXPECT_TRUE(sameResult(plain, fast));
}

TEST(Threads, ImprovedOrdersFromOneSeedDoNotDependOnTheThreads) {
  // Every 16th fit of the search splits its 40 individuals across the
  // threads (all of them would make this test slow where the machine is
  // busy: each EM step of a split fit waits for every thread twice);
  // a fit that came out different would send the search elsewhere.
  pedigree_t ped;
  simulate(&ped, true, 5, 40, 0.08, 105);
  mapLlhdWork_t work;
  mapResult_t one = improvedFrom(&ped, 5, 77, [&](map_t *m) { computeMapLlhdFast(m, &work, 1); });
  int fits = 0;
  mapResult_t mixed =
      improvedFrom(&ped, 5, 77, [&](map_t *m) { computeMapLlhdFast(m, &work, fits++ % 16 == 0 ? Many : 1); });
  EXPECT_EQ(1 + 400 * 5, fits);
  EXPECT_TRUE(sameResult(one, mixed));
}

TEST(Threads, TwoPointMatricesDoNotDependOnTheThreads) {
  // Rows longer than the shortest that is shared among threads.
  pedigree_t ped;
  simulate(&ped, true, 150, 40, 0.05, 106);
  ped.markers[70].obs[3] = Obs0000;  // an impossible genotype: a warning from every pair with it
  test::CapturedStream warningsOne(stdout);
  twoPointMatrix_t one = computeTwoPointMatrix(&ped, 1);
  std::string textOne = warningsOne.text();
  ASSERT_EQ(150u, one.lods.size());
  EXPECT_NE(std::string::npos, textOne.find("Warning: data set includes impossible genotype."));
  for (int threads : {2, Many}) {
    test::CapturedStream warningsMany(stdout);
    twoPointMatrix_t many = computeTwoPointMatrix(&ped, threads);
    EXPECT_EQ(textOne, warningsMany.text());
    ASSERT_EQ(one.lods.size(), many.lods.size());
    for (size_t i = 0; i < one.lods.size(); i++) {
      EXPECT_TRUE(sameValues(one.lods[i], many.lods[i])) << "lods row " << i;
      EXPECT_TRUE(sameValues(one.dists[i], many.dists[i])) << "dists row " << i;
      EXPECT_TRUE(sameValues(one.thetas[i], many.thetas[i])) << "thetas row " << i;
    }
  }
}

TEST(Threads, RelationGraphsDoNotDependOnTheThreads) {
  pedigree_t ped;
  simulate(&ped, true, 90, 50, 0.05, 107, 10);
  for (double thresh : {3.0, -0.2}) {
    std::vector<swap_t> codesOne(90), codesMany(90);
    auto one = buildLinkageRelations(&ped, thresh, codesOne.data(), 1);
    auto many = buildLinkageRelations(&ped, thresh, codesMany.data(), Many);
    EXPECT_EQ(codesOne, codesMany);
    ASSERT_EQ(one->numRelations, many->numRelations);
    EXPECT_GT(one->numRelations, 0);
    for (int r = 0; r < one->numRelations; r++) {
      const relation &a = one->relations[r], &b = many->relations[r];
      EXPECT_EQ(a.numNodePairs, b.numNodePairs) << r;
      EXPECT_EQ(0, std::memcmp(a.nodeNdxs, b.nodeNdxs, sizeof a.nodeNdxs)) << r;
      EXPECT_EQ(0, std::memcmp(a.lods, b.lods, sizeof a.lods)) << r;
      EXPECT_TRUE(sameBits(a.magnitude, b.magnitude)) << r;
    }
  }
}

TEST(Threads, PhasesDoNotDependOnTheThreads) {
  // lm x ll markers only, so that the exact searches stay small; rows of
  // more than 32 pairs are shared among the threads.
  pedigree_t ped;
  simulate(&ped, true, 34, 16, 0.04, 108, 1 << 30, 1);
  pedigree_t one, many;
  copyPed(&one, &ped);
  copyPed(&many, &ped);
  std::vector<swap_t> codesOne = phasePedigree(&one, 1);
  std::vector<swap_t> codesMany = phasePedigree(&many, Many);
  EXPECT_EQ(codesOne, codesMany);
  size_t cells = (size_t)ped.numMarks * ped.numInds;
  EXPECT_EQ(0, std::memcmp(one.obsBlock.get(), many.obsBlock.get(), cells * sizeof(obs_t)));
  int swapped = 0;
  for (swap_t c : codesOne) swapped += (c & SwapMoth) != 0;
  EXPECT_GT(swapped, 0);  // the random coding was undone somewhere
}

TEST(Threads, FinalLinkingDoesNotDependOnTheThreads) {
  // A graph without relations leaves every node a piece of its own, which the
  // final linking orients from the evidence of every marker pair.
  pedigree_t ped;
  simulate(&ped, true, 80, 60, 0.04, 109, 8);
  auto g = buildLinkageRelations(&ped, 3.0, nullptr, 1);
  auto none = threshRelations(g.get(), 1e300);
  pedigree_t one, many;
  copyPed(&one, &ped);
  copyPed(&many, &ped);
  std::vector<swap_t> codesOne(80), codesMany(80);
  buildLinkageRelations(&one, 3.0, codesOne.data(), 1);  // the informativeness codes
  buildLinkageRelations(&many, 3.0, codesMany.data(), 1);
  finalPhasing(none.get(), &one, codesOne.data(), 1);
  finalPhasing(none.get(), &many, codesMany.data(), Many);
  EXPECT_EQ(codesOne, codesMany);
  size_t cells = (size_t)ped.numMarks * ped.numInds;
  EXPECT_EQ(0, std::memcmp(one.obsBlock.get(), many.obsBlock.get(), cells * sizeof(obs_t)));
  EXPECT_NE(0, std::memcmp(one.obsBlock.get(), ped.obsBlock.get(), cells * sizeof(obs_t)));
}

}  // namespace
}  // namespace qorv
