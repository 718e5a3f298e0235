// Map building: permutations, the exhaustive candidates, the information
// sort and the insertion trials, watched through a recording fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "data/genmap.h"
#include "search/build.h"

namespace qorv {
namespace {

// A backcross-like data set of single-letter markers; marker c has `known[c]`
// observed individuals (each worth ln 2) and is missing elsewhere.
struct letterPed_t {
  pedigree_t ped;
  explicit letterPed_t(const std::string &letters, const std::vector<int> &known, int numInds = 10)
      : ped(test::blankPedigree(test::letterNames(letters), numInds)) {
    for (size_t i = 0; i < letters.size(); i++)
      for (int k = 0; k < known[i]; k++) ped.markers[i].obs[k] = Obs0101;
  }
  marker_t *mark(char c) {
    for (marker_t &m : ped.markers)
      if (m.name[0] == c) return &m;
    return nullptr;
  }
  std::vector<marker_t *> list(const std::string &letters) {
    std::vector<marker_t *> v;
    for (char c : letters) v.push_back(mark(c));
    return v;
  }
};

std::string orderString(marker_t *const *order, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += order[i]->name;
  return s;
}

// Records every fitted order; scores it with `score` (constant by default).
struct recorder_t {
  std::vector<std::string> orders;
  prob_t (*score)(const std::string &) = nullptr;
  mapFit_t fit() {
    return [this](map_t *m) {
      std::string s = orderString(m->order, m->numMarks);
      orders.push_back(s);
      for (int i = 0; i + 1 < m->numMarks; i++) m->recombsMoth[i] = m->recombsFath[i] = 0.1;
      for (int i = 0; i < m->numMarks; i++) m->errorsMoth[i] = m->errorsFath[i] = 0;
      m->logLlhd = score ? score(s) : -1;
    };
  }
};

// Best for the alphabetical order: minus the total letter distance of neighbours.
prob_t alphabetScore(const std::string &s) {
  prob_t sum = 0;
  for (size_t i = 0; i + 1 < s.size(); i++) sum += std::abs(s[i + 1] - s[i]);
  return -sum;
}

TEST(IncrPermutation, VisitsEveryPermutationInLexicographicOrder) {
  std::vector<int> p = {0, 1, 2};
  std::vector<std::vector<int>> seen = {p};
  while (incrPermutation(p.data(), 3)) seen.push_back(p);
  std::vector<std::vector<int>> expected = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(p, (std::vector<int>{2, 1, 0}));  // the last one is left unchanged

  std::vector<int> q = {9, 2, 5, 7, 1};
  std::sort(q.begin(), q.end());
  int count = 1;
  std::vector<int> prev = q;
  while (incrPermutation(q.data(), 5)) {
    EXPECT_TRUE(std::lexicographical_compare(prev.begin(), prev.end(), q.begin(), q.end()));
    prev = q;
    count++;
  }
  EXPECT_EQ(count, 120);

  std::vector<int> two = {4, 3};
  EXPECT_EQ(incrPermutation(two.data(), 2), 0);
  EXPECT_EQ(two, (std::vector<int>{4, 3}));
}

TEST(ExhaustiveCandidates, FourMarkersGiveThreeOrdersInTurn) {
  letterPed_t data("abcd", {5, 5, 5, 5});
  std::vector<marker_t *> marks = data.list("abcd");
  recorder_t rec;
  mapPool_t pool;
  allocMapPool(&pool, 5);
  buildMapPoolPerfectWith(&pool, &data.ped, 4, marks.data(), 0, rec.fit());
  EXPECT_EQ(rec.orders, (std::vector<std::string>{"abdc", "acdb", "adcb"}));
  EXPECT_EQ(pool.size, 3);
  freeMapPool(&pool);
}

// One canonical order per group of eight (reversal, exchange of the two
// markers at either end), checked against every permutation.
TEST(ExhaustiveCandidates, FiveAndSixMarkersCoverEveryOrderOnce) {
  for (int n : {5, 6}) {
    std::string letters = std::string("abcdef").substr(0, n);
    letterPed_t data(letters, std::vector<int>(n, 5));
    std::vector<marker_t *> marks = data.list(letters);
    recorder_t rec;
    mapPool_t pool;
    allocMapPool(&pool, 5);
    buildMapPoolPerfectWith(&pool, &data.ped, n, marks.data(), 0, rec.fit());
    freeMapPool(&pool);
    EXPECT_EQ(rec.orders.size(), n == 5 ? 15u : 90u);
    std::set<std::string> candidates(rec.orders.begin(), rec.orders.end());
    EXPECT_EQ(candidates.size(), rec.orders.size());
    EXPECT_TRUE(std::is_sorted(rec.orders.begin(), rec.orders.end())) << "lexicographic order of visits";
    std::string p = letters;
    do {
      std::set<std::string> group;
      for (int rev = 0; rev < 2; rev++) {
        std::string base = p;
        if (rev) std::reverse(base.begin(), base.end());
        for (int ends = 0; ends < 4; ends++) {
          std::string v = base;
          if (ends & 1) std::swap(v[0], v[1]);
          if (ends & 2) std::swap(v[n - 1], v[n - 2]);
          group.insert(v);
        }
      }
      int hits = 0;
      for (const std::string &g : group) hits += candidates.count(g);
      EXPECT_EQ(hits, 1) << p;
    } while (std::next_permutation(p.begin(), p.end()));
  }
}

TEST(ExhaustiveBuild, ShortListsKeepTheirOrderAndTiesGoToTheFirst) {
  letterPed_t data("abcd", {5, 5, 5, 5});
  for (const std::string &given : {std::string("c"), std::string("ca"), std::string("dab")}) {
    std::vector<marker_t *> marks = data.list(given);
    recorder_t rec;
    map_t map;
    buildMapWith(&map, &data.ped, static_cast<int>(given.size()), marks.data(), 1, rec.fit());
    EXPECT_EQ(rec.orders, std::vector<std::string>{given});
    EXPECT_EQ(orderString(map.order, map.numMarks), given);
    EXPECT_NE(map.recombsFath, map.recombsMoth);
    freeMap(&map);
  }

  std::vector<marker_t *> marks = data.list("abcd");
  recorder_t equal;
  map_t map;
  buildMapPerfectWith(&map, &data.ped, 4, marks.data(), 0, equal.fit());
  EXPECT_EQ(orderString(map.order, 4), "abdc");
  EXPECT_EQ(map.logLlhd, -1);
  EXPECT_EQ(map.recombsFath, map.recombsMoth);
  freeMap(&map);

  recorder_t scored;
  scored.score = [](const std::string &s) -> prob_t { return s == "acdb" ? -1 : -2; };
  buildMapPerfectWith(&map, &data.ped, 4, marks.data(), 0, scored.fit());
  EXPECT_EQ(orderString(map.order, 4), "acdb");
  EXPECT_EQ(orderString(marks.data(), 4), "abcd");  // the caller's list is untouched
  freeMap(&map);
}

TEST(Informness, SumsTheInformationOfEachObservation) {
  const int n = 9;
  obs_t obs[n] = {15, 7, 11, 3, 5, 1, 2, 4, 8};
  marker_t m{"m", obs};
  // Nothing for the missing one, ln(4/3) for three states, ln 2 for two, ln 4 for one.
  double expected = 2 * std::log(4.0 / 3) + 2 * std::log(2.0) + 4 * std::log(4.0);
  EXPECT_NEAR(computeInformness(&m, n), expected, 1e-12);

  letterPed_t data("ab", {0, 12}, 12);
  EXPECT_EQ(computeInformness(data.mark('a'), 12), 0);
  EXPECT_NEAR(computeInformness(data.mark('b'), 12), 12 * std::log(2.0), 1e-12);
  obs_t empty[2] = {15, 0};
  marker_t e{"e", empty};
  EXPECT_EQ(computeInformness(&e, 2), std::numeric_limits<double>::infinity());

  marker_t *a = data.mark('a'), *b = data.mark('b');
  EXPECT_EQ(compareMarkPtr(&b, &a, 12), -1);
  EXPECT_EQ(compareMarkPtr(&a, &b, 12), 1);
  EXPECT_EQ(compareMarkPtr(&a, &a, 12), 0);
}

// Seven markers: the six most informative (a b c d f e in that order of
// information) are ordered exhaustively, then x is tried at 7 positions of
// each of the 5 kept maps.
TEST(InsertionBuild, TrialsOfTheSeventhMarkerInTheirSequence) {
  letterPed_t data("xecafbd", {1, 5, 8, 10, 6, 9, 7});
  std::vector<marker_t *> marks = data.list("xecafbd");
  recorder_t rec;
  rec.score = alphabetScore;
  map_t map;
  buildMapWith(&map, &data.ped, 7, marks.data(), 0, rec.fit());
  ASSERT_EQ(rec.orders.size(), 90u + 5 * 7);
  EXPECT_EQ(rec.orders[0], "abcdef");  // identity of the sorted list a b c d f e, ends exchanged
  for (int k = 0; k < 90; k++) EXPECT_EQ(rec.orders[k].find('x'), std::string::npos) << rec.orders[k];

  std::vector<std::string> trials;
  for (size_t k = 90; k < rec.orders.size(); k += 7) {
    if (rec.orders[k] == "abcdefx") trials.assign(rec.orders.begin() + k, rec.orders.begin() + k + 7);
  }
  EXPECT_EQ(trials, (std::vector<std::string>{"abcdefx", "abcdfxe", "abcdxfe", "abcxdfe", "abxcdfe",
                                              "axbcdfe", "xbacdfe"}));
  EXPECT_EQ(orderString(map.order, map.numMarks), "abcdefx");
  EXPECT_EQ(map.numMarks, 7);
  EXPECT_EQ(orderString(marks.data(), 7), "xecafbd");
  freeMap(&map);
}

TEST(InsertionBuild, FitCountAndTiesGoToTheLowestSlot) {
  for (int n : {8, 10}) {
    std::string letters = std::string("abcdefghij").substr(0, n);
    letterPed_t data(letters, std::vector<int>(n, 4));
    std::vector<marker_t *> marks = data.list(letters);
    recorder_t rec;
    map_t map;
    buildMapWith(&map, &data.ped, n, marks.data(), 1, rec.fit());
    size_t expected = 90 + 5 * 7;
    for (int k = 8; k <= n; k++) expected += 3 * k;
    EXPECT_EQ(rec.orders.size(), expected) << n;
    // Equal scores everywhere: each step keeps its first trials, and the
    // first is the parent with the new marker appended; equal information
    // keeps the list order.
    EXPECT_EQ(orderString(map.order, n), "abcdfe" + letters.substr(6)) << n;
    EXPECT_NE(map.recombsFath, map.recombsMoth);
    freeMap(&map);
  }
}

TEST(InsertionBuild, MarkersWithoutInformationComeLast) {
  // 'q' has no observation at all; the rest have equal information.
  letterPed_t data("qabcdefg", {0, 3, 3, 3, 3, 3, 3, 3});
  std::vector<marker_t *> marks = data.list("qabcdefg");
  recorder_t rec;
  map_t map;
  buildMapWith(&map, &data.ped, 8, marks.data(), 0, rec.fit());
  EXPECT_EQ(rec.orders.front(), "abcdfe");
  EXPECT_EQ(rec.orders[90], "abcdfeg");
  EXPECT_EQ(rec.orders[90 + 35], "abcdfegq");
  freeMap(&map);
}

}  // namespace
}  // namespace qorv
