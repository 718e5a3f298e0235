// The generator against its published output, and the two integer draws.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "search/SFMT.h"
#include "search/improve.h"

namespace qorv {
namespace {

// A generator that hands out the given words first (the state is never
// regenerated before the index reaches the end of the block).
sfmt_t scriptedWords(const std::vector<uint32_t> &words) {
  sfmt_t rng;
  init_gen_rand(&rng, 1);
  gen_rand32(&rng);  // forces the first regeneration, so the block is what we write now
  for (size_t i = 0; i < words.size(); i++) rng.state[i] = words[i];
  rng.idx = 0;
  return rng;
}

// A word whose fraction is u (rounded down to the word's resolution).
uint32_t wordOf(double u) { return static_cast<uint32_t>(u * 4294967296.0); }

TEST(Sfmt, ReproducesThePublishedSequenceForSeed1234) {
  std::ifstream in(std::string(QORV_TEST_DATA_DIR) + "/sfmt19937-seed1234.txt");
  ASSERT_TRUE(in) << "reference sequence missing";
  std::vector<uint32_t> expected;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    expected.push_back(static_cast<uint32_t>(std::stoul(line)));
  }
  ASSERT_EQ(expected.size(), 1000u);  // crosses one regeneration of the state (624 words)
  sfmt_t rng;
  init_gen_rand(&rng, 1234);
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(gen_rand32(&rng), expected[i]) << "word " << i;
}

TEST(Sfmt, ReseedingRestartsTheSequence) {
  sfmt_t a, b;
  init_gen_rand(&a, 77);
  init_gen_rand(&b, 78);
  std::vector<uint32_t> first, other;
  for (int i = 0; i < 700; i++) first.push_back(gen_rand32(&a));
  for (int i = 0; i < 700; i++) other.push_back(gen_rand32(&b));
  EXPECT_NE(first, other);
  init_gen_rand(&b, 77);
  for (int i = 0; i < 700; i++) ASSERT_EQ(gen_rand32(&b), first[i]) << i;
}

TEST(RandInt, RejectsTheTopValuesAndTakesTheQuotient) {
  // For limit 3: q = 715827882, threshold 2147483646 on the 31-bit value word >> 1.
  sfmt_t rng = scriptedWords({2147483646u << 1, (2147483647u << 1) | 1u, 715827882u << 1, 5});
  EXPECT_EQ(randInt(&rng, 3), 1);
  EXPECT_EQ(rng.idx, 3);  // two rejections, then the accepted word
  sfmt_t top = scriptedWords({2147483645u << 1});
  EXPECT_EQ(randInt(&top, 3), 2);
  sfmt_t low = scriptedWords({715827881u << 1});
  EXPECT_EQ(randInt(&low, 3), 0);

  sfmt_t one = scriptedWords({0xffffffffu, 7});
  EXPECT_EQ(randInt(&one, 1), 0);
  EXPECT_EQ(one.idx, 1);
}

TEST(RandInt, IsUniformOverItsRange) {
  sfmt_t rng;
  init_gen_rand(&rng, 2024);
  std::vector<int> counts(7);
  const int draws = 70000;
  for (int i = 0; i < draws; i++) {
    int v = randInt(&rng, 7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
    counts[v]++;
  }
  for (int c : counts) EXPECT_NEAR(c / double(draws), 1 / 7.0, 0.01);
}

TEST(RandIntDecay, SmallLimitsDrawOneWordAndGiveZero) {
  for (int limit : {1, 0, -3}) {
    sfmt_t rng = scriptedWords({0, 0xffffffffu});
    EXPECT_EQ(randIntDecay(&rng, limit, 0.9), 0) << limit;
    EXPECT_EQ(rng.idx, 1) << limit;
  }
}

TEST(RandIntDecay, LimitTwoGivesZeroOnlyBelowTheFirstThreshold) {
  // 0 exactly when u <= 0.1 * (1 - 0.81) = 0.019.
  struct Case {
    double u;
    int expected;
  } cases[] = {{0.0, 0}, {0.0189, 0}, {0.0191, 1}, {0.5, 1}, {0.999, 1}};
  for (const Case &c : cases) {
    sfmt_t rng = scriptedWords({wordOf(c.u), 0});
    EXPECT_EQ(randIntDecay(&rng, 2, 0.9), c.expected) << c.u;
    EXPECT_EQ(rng.idx, 1) << c.u;
  }
}

TEST(RandIntDecay, SevenFollowsTheTruncatedGeometricLaw) {
  const double expected[7] = {0.0522, 0.0470, 0.0423, 0.0380, 0.0342, 0.0308, 0.7556};
  sfmt_t rng;
  init_gen_rand(&rng, 99);
  const int draws = 200000;
  std::vector<int> counts(7);
  for (int i = 0; i < draws; i++) {
    int before = rng.idx;
    int v = randIntDecay(&rng, 7, 0.9);
    ASSERT_TRUE(rng.idx == before + 1 || (before == SfmtN32 && rng.idx == 1)) << "one word per draw";
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
    counts[v]++;
  }
  for (int v = 0; v < 7; v++) EXPECT_NEAR(counts[v] / double(draws), expected[v], 0.004) << v;
}

TEST(RandIntDecay, DecayOneIsRandIntWithItsDraws) {
  // Rejected words included: the scripted block starts with two values randInt(3) rejects.
  std::vector<uint32_t> words = {0xfffffffcu, 0xffffffffu};
  sfmt_t src;
  init_gen_rand(&src, 5);
  for (int i = 0; i < 200; i++) words.push_back(gen_rand32(&src));
  sfmt_t a = scriptedWords(words), b = scriptedWords(words);
  for (int i = 0; i < 100; i++) {
    int limit = i == 0 ? 3 : 1 + i % 9;
    ASSERT_EQ(randIntDecay(&a, limit, 1.0), randInt(&b, limit)) << i;
    ASSERT_EQ(a.idx, b.idx) << i;
  }
}

}  // namespace
}  // namespace qorv
