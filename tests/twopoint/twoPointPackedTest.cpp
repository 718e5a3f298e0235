// The packed two-point estimator against the plain one: the same class
// counts, theta and LOD bit for bit and the same warnings, for markers of
// every population type, segregation type and phase, with missing and
// impossible observations, at sizes around the 64-bit word, on both kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testUtil.h"
#include "twopoint/twoPoint.h"
#include "twopoint/twoPointPacked.h"

namespace qorv {
namespace {

bool sameBits(prob_t x, prob_t y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The counts as the estimator defines them, one individual at a time.
void oracleCounts(const obs_t *a, const obs_t *b, int numInds, int twists, int counts[16]) {
  for (int c = 0; c < 16; c++) counts[c] = 0;
  for (int i = 0; i < numInds; i++) {
    int possRecomb = 0;
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 4; k++)
        if ((a[i] >> j) & 1 && (b[i] >> k) & 1) possRecomb |= 1 << (twists ^ j ^ k);
    counts[possRecomb]++;
  }
}

// The observation of each inheritance state at a marker of one kind.
struct kind_t {
  const char *name;
  obs_t ofState[4];
};
const kind_t Kinds[] = {
    {"backcross / lm x ll", {Obs0101, Obs1010, Obs0101, Obs1010}},
    {"intercross / hk x hk", {Obs0001, Obs0110, Obs0110, Obs1000}},
    {"intercross C (not A)", {Obs0001, Obs1110, Obs1110, Obs1110}},
    {"intercross D (not B)", {Obs0111, Obs0111, Obs0111, Obs1000}},
    {"nn x np", {Obs0011, Obs0011, Obs1100, Obs1100}},
    {"ef x eg", {Obs0001, Obs0010, Obs0100, Obs1000}},
};

// Markers of every kind in each of the four phases, then one of uniformly
// random codes (0 included), one all missing and one constant. Neighbours
// are linked; 10% of observations are missing and, with `impossible`, 1% are
// 0; a few carry high bits, which only the plain estimator's mask removes.
struct dataSet_t {
  int numInds = 0;
  std::vector<std::vector<obs_t>> rows;
  std::vector<std::string> names;
  std::vector<marker_t> markers;
};

dataSet_t simulate(int numInds, uint32_t seed, bool impossible) {
  std::mt19937 rng(seed);
  dataSet_t d;
  d.numInds = numInds;
  std::vector<int> state(numInds);
  for (int &s : state) s = (int)(rng() & 3);
  for (const kind_t &kind : Kinds) {
    for (int phase = 0; phase < 4; phase++) {
      std::vector<obs_t> row(numInds);
      for (int i = 0; i < numInds; i++) {
        if (rng() % 10 == 0) state[i] ^= 1 << (rng() & 1);
        obs_t o = kind.ofState[state[i]];
        if (phase & 1) o = swapMaternalObs(o);
        if (phase & 2) o = swapPaternalObs(o);
        if (rng() % 10 == 0) o = Obs1111;
        if (impossible && rng() % 100 == 0) o = Obs0000;
        if (rng() % 50 == 0) o |= 0x10 << (rng() % 3);
        row[i] = o;
      }
      d.rows.push_back(row);
      d.names.push_back(std::string(kind.name) + " phase " + std::to_string(phase));
    }
  }
  std::vector<obs_t> random(numInds), missing(numInds, Obs1111), constant(numInds, Obs0110);
  for (obs_t &o : random) o = (obs_t)(rng() % (impossible ? 16 : 15) + (impossible ? 0 : 1));
  d.rows.push_back(random);
  d.names.push_back("random codes");
  d.rows.push_back(missing);
  d.names.push_back("all missing");
  d.rows.push_back(constant);
  d.names.push_back("constant");
  d.markers.resize(d.rows.size());
  for (size_t m = 0; m < d.rows.size(); m++) d.markers[m].obs = d.rows[m].data();
  return d;
}

std::vector<packedKernel_t> kernels() {
  std::vector<packedKernel_t> all = {PackedPortable};
  if (packedAvx2Available()) all.push_back(PackedAvx2);
  return all;
}

packedSet_t pack(const dataSet_t &d, packedKernel_t kernel) {
  std::vector<const marker_t *> marks;
  for (const marker_t &m : d.markers) marks.push_back(&m);
  packedSet_t set;
  buildPackedSet(&set, marks.data(), (int)marks.size(), d.numInds);
  set.kernel = kernel;
  return set;
}

const int Sizes[] = {1, 63, 64, 65, 200, 300};  // 300: more than four words a set

TEST(TwoPointPacked, CountsAreThoseOfThePlainEstimator) {
  for (int numInds : Sizes) {
    dataSet_t d = simulate(numInds, 1000u + numInds, false);
    for (packedKernel_t kernel : kernels()) {
      packedSet_t set = pack(d, kernel);
      for (size_t i = 0; i < d.rows.size(); i++) {
        for (size_t j = 0; j < d.rows.size(); j++) {
          for (int twists = 0; twists < 4; twists++) {
            int expected[16], got[16];
            oracleCounts(d.rows[i].data(), d.rows[j].data(), numInds, twists, expected);
            packedPairCounts(set, (int)i, (int)j, twists, got);
            for (int c = 0; c < 16; c++)
              ASSERT_EQ(expected[c], got[c])
                  << d.names[i] << " / " << d.names[j] << ", " << numInds << " individuals, kernel " << kernel
                  << ", twists " << twists << ", class " << c;
          }
        }
      }
    }
  }
}

// Every pair and twists, through one cache per start (so most calls after
// the first are hits) and without one: the plain estimator's bits. The
// messages of each row, all its pairs together, are compared as well.
void expectPlainResults(const dataSet_t &d, packedKernel_t kernel, int log2CacheEntries) {
  packedSet_t set = pack(d, kernel);
  estimateCache_t cache;
  initEstimateCache(&cache, log2CacheEntries);
  size_t n = d.rows.size();
  for (prob_t start : {0.2, 0.5}) {
    for (size_t i = 0; i < n; i++) {
      std::vector<prob_t> plain(4 * n), lodPlain(4 * n), packed(4 * n), lodPacked(4 * n);
      test::CapturedStream outPlain(stdout);
      for (size_t k = 0; k < 4 * n; k++)
        plain[k] = compute2Pt(&d.markers[i], &d.markers[k / 4], d.numInds, (int)k % 4, start, &lodPlain[k]);
      std::string textPlain = outPlain.text();
      test::CapturedStream outPacked(stdout);
      for (size_t k = 0; k < 4 * n; k++)
        packed[k] = packed2Pt(set, (int)i, (int)(k / 4), (int)k % 4, start, &cache, &lodPacked[k]);
      std::string textPacked = outPacked.text();
      std::string row = d.names[i] + ", " + std::to_string(d.numInds) + " individuals, kernel " +
                        std::to_string(kernel) + ", start " + std::to_string(start);
      std::vector<prob_t> uncached(4 * n), lodUncached(4 * n);
      test::CapturedStream outUncached(stdout);
      for (size_t k = 0; k < 4 * n; k++)
        uncached[k] = packed2Pt(set, (int)i, (int)(k / 4), (int)k % 4, start, nullptr, &lodUncached[k]);
      std::string textUncached = outUncached.text();
      ASSERT_EQ(textPlain, textPacked) << row;
      ASSERT_EQ(textPlain, textUncached) << row;
      for (size_t k = 0; k < 4 * n; k++) {
        std::string what = row + " / " + d.names[k / 4] + ", twists " + std::to_string(k % 4);
        ASSERT_TRUE(sameBits(plain[k], packed[k])) << what << ": " << plain[k] << " vs " << packed[k];
        ASSERT_TRUE(sameBits(lodPlain[k], lodPacked[k]))
            << what << ": " << lodPlain[k] << " vs " << lodPacked[k];
        ASSERT_TRUE(sameBits(plain[k], uncached[k]) && sameBits(lodPlain[k], lodUncached[k])) << what;
      }
    }
  }
  EXPECT_GT(cache.hits, 0u);
}

TEST(TwoPointPacked, ThetaAndLodAreThoseOfThePlainEstimator) {
  for (int numInds : Sizes)
    for (packedKernel_t kernel : kernels())
      expectPlainResults(simulate(numInds, 2000u + numInds, false), kernel, 14);
}

TEST(TwoPointPacked, ImpossibleObservationsWarnAsThePlainEstimatorDoes) {
  for (int numInds : {65, 200})
    for (packedKernel_t kernel : kernels())
      expectPlainResults(simulate(numInds, 3000u + numInds, true), kernel, 14);
}

TEST(TwoPointPacked, ACacheThatFillsStartsOverWithTheSameResults) {
  // 16 entries: full after 12 distinct counts, many times over in this data.
  for (packedKernel_t kernel : kernels()) expectPlainResults(simulate(200, 4000u, false), kernel, 4);
}

TEST(TwoPointPacked, RowsAreThoseOfThePhasedEstimator) {
  for (int numInds : Sizes) {
    dataSet_t d = simulate(numInds, 5000u + numInds, false);
    for (packedKernel_t kernel : kernels()) {
      packedSet_t set = pack(d, kernel);
      estimateCache_t cache;
      initEstimateCache(&cache);
      int n = (int)d.rows.size();
      std::vector<prob_t> thetas(n, -1), lods(n, -1), thetasUncached(n, -1), lodsUncached(n, -1);
      std::vector<prob_t> thetasParts(n, -1), lodsParts(n, -1);
      estimateCache_t cacheOfPart;
      initEstimateCache(&cacheOfPart, 4);
      for (int i = 0; i < n; i++) {
        packedRow2Pt(set, i, &cache, thetas.data(), lods.data());
        packedRowPart2Pt(set, i, 0, i / 2, &cacheOfPart, thetasParts.data(), lodsParts.data());
        packedRowPart2Pt(set, i, i / 2, i, &cacheOfPart, thetasParts.data(), lodsParts.data());
        // Without a cache, in two parts as two threads would share the row.
        packedRowPart2Pt(set, i, 0, i / 3, nullptr, thetasUncached.data(), lodsUncached.data());
        packedRowPart2Pt(set, i, i / 3, i, nullptr, thetasUncached.data(), lodsUncached.data());
        for (int j = 0; j < i; j++) {
          prob_t lod;
          prob_t theta = compute2PtPhased(&d.markers[i], &d.markers[j], numInds, &lod);
          ASSERT_TRUE(sameBits(theta, thetas[j]) && sameBits(lod, lods[j]))
              << d.names[i] << " / " << d.names[j] << ", " << numInds << " individuals";
          ASSERT_TRUE(sameBits(theta, thetasUncached[j]) && sameBits(lod, lodsUncached[j]))
              << d.names[i] << " / " << d.names[j] << ", " << numInds << " individuals, no cache";
          ASSERT_TRUE(sameBits(theta, thetasParts[j]) && sameBits(lod, lodsParts[j]))
              << d.names[i] << " / " << d.names[j] << ", " << numInds << " individuals, in parts";
        }
      }
    }
  }
}

TEST(TwoPointPacked, DataSetsWithoutIndividualsOrMarkers) {
  for (int numInds : {0, -3}) {
    dataSet_t d = simulate(0, 6000u, false);
    packedSet_t set;
    std::vector<const marker_t *> marks = {&d.markers[0], &d.markers[1]};
    buildPackedSet(&set, marks.data(), 2, numInds);
    estimateCache_t cache;
    initEstimateCache(&cache);
    prob_t lodPlain, lodPacked;
    prob_t plain = compute2PtPhased(marks[0], marks[1], numInds, &lodPlain);
    prob_t packed = packed2Pt(set, 1, 0, 0, 0.2, &cache, &lodPacked);
    EXPECT_TRUE(sameBits(plain, packed) && sameBits(lodPlain, lodPacked)) << numInds;
  }
  packedSet_t none;
  buildPackedSet(&none, static_cast<const marker_t *const *>(nullptr), 0, 10);
  EXPECT_TRUE(none.markers.empty());
}

}  // namespace
}  // namespace qorv
