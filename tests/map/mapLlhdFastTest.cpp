// The fast likelihood engine against the plain one, which is its oracle: on
// every map below both must leave the same bits in every fraction, error
// rate and logLlhd, with the individuals on one thread or split across
// several, and with one workspace reused for maps of every size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "map/mapLlhd.h"
#include "map/mapLlhdFast.h"
#include "util/threadPool.h"

namespace qorv {
namespace {

// What a simulated data set looks like.
struct design_t {
  const char *label;
  int numMarks;
  int numInds;
  int kind;        // 0 intercross, 1 backcross, 2 outbred (the four segregation types in turn)
  double theta;    // between neighbours, both parents
  double missing;  // share of observations set to 15
  double wrong;    // share of observations replaced by a random code of the marker's type
  double empty;    // share of observations set to 0 (no possible state)
  int copies;      // every marker is repeated this many times in a row (fractions reach 0)
  uint32_t seed;
};

// Type 0 hk x hk (and an intercross), 1 lm x ll (and a backcross), 2 nn x np, 3 ef x eg.
obs_t observe(int type, int s) {
  static const test::obsKind_t kinds[] = {test::Codominant, test::MotherOnly, test::FatherOnly,
                                          test::FullyInformative};
  return test::observe(s, kinds[type]);
}

double fraction(std::mt19937 &rng) { return rng() / 4294967296.0; }

void simulate(pedigree_t *ped, const design_t &d) {
  std::mt19937 rng(d.seed);
  int n = d.numMarks, inds = d.numInds;
  *ped = test::blankPedigree(test::numberedNames("m", n), inds);
  for (int k = 0; k < inds; k++) {
    int s = (int)(rng() & 3);
    for (int i = 0; i < n; i++) {
      if (i > 0 && i % d.copies == 0) {
        if (fraction(rng) < d.theta) s ^= 1;
        if (fraction(rng) < d.theta) s ^= 2;
      }
      int type = d.kind == 0 ? 0 : d.kind == 1 ? 1 : (i / d.copies) % 4;
      obs_t o = observe(type, s);
      if (fraction(rng) < d.wrong) o = observe(type, (int)(rng() & 3));
      if (fraction(rng) < d.missing) o = Obs1111;
      if (fraction(rng) < d.empty) o = Obs0000;
      ped->markers[i].obs[k] = o;
    }
  }
}

// A map of the data set's markers in the given order.
struct testMap_t {
  map_t map;
  testMap_t(pedigree_t *ped, const std::vector<int> &order, bool split) {
    allocMap(&map, ped, (int)order.size(), split);
    for (size_t i = 0; i < order.size(); i++) map.order[i] = &ped->markers[order[i]];
  }
  ~testMap_t() { freeMap(&map); }
  testMap_t(const testMap_t &) = delete;
  testMap_t &operator=(const testMap_t &) = delete;
};

// Same bits, or both not-a-number (the payload of a NaN is not a result).
bool sameValue(prob_t a, prob_t b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Every value of the two fits, with the first difference spelt out.
::testing::AssertionResult sameFit(const map_t &plain, const map_t &fast) {
  int n = plain.numMarks;
  if (!sameValue(plain.logLlhd, fast.logLlhd))
    return ::testing::AssertionFailure() << "logLlhd " << plain.logLlhd << " vs " << fast.logLlhd;
  const struct {
    const char *name;
    const prob_t *a, *b;
    int count;
  } arrays[] = {{"recombsMoth", plain.recombsMoth, fast.recombsMoth, n - 1},
                {"recombsFath", plain.recombsFath, fast.recombsFath, n - 1},
                {"errorsMoth", plain.errorsMoth, fast.errorsMoth, n},
                {"errorsFath", plain.errorsFath, fast.errorsFath, n}};
  for (const auto &arr : arrays)
    for (int i = 0; i < arr.count; i++)
      if (!sameValue(arr.a[i], arr.b[i]))
        return ::testing::AssertionFailure() << arr.name << "[" << i << "] " << arr.a[i] << " vs " << arr.b[i]
                                             << " (delta " << arr.a[i] - arr.b[i] << ")";
  return ::testing::AssertionSuccess();
}

std::vector<int> identityOrder(int n) {
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) order[i] = i;
  return order;
}

// A scrambled order of the markers, so that neighbours on the map are not
// neighbours on the chromosome and the fit has to work harder.
std::vector<int> shuffledOrder(int n, uint32_t seed) {
  std::vector<int> order = identityOrder(n);
  std::mt19937 rng(seed);
  for (int i = n - 1; i > 0; i--) std::swap(order[i], order[rng() % (i + 1)]);
  return order;
}

const design_t Designs[] = {
    // label               marks inds kind theta  miss  wrong empty copies seed
    {"intercross", 40, 150, 0, 0.05, 0.05, 0.01, 0, 1, 11},
    {"backcross", 25, 97, 1, 0.08, 0.10, 0.02, 0, 1, 12},
    {"outbred", 36, 203, 2, 0.04, 0.05, 0.01, 0, 1, 13},
    {"outbred, loose", 12, 61, 2, 0.30, 0.20, 0.05, 0, 1, 14},
    {"duplicated markers", 18, 80, 2, 0.03, 0.0, 0.0, 0, 3, 15},
    {"clean intercross", 10, 64, 0, 0.10, 0.0, 0.0, 0, 1, 16},
    {"mostly missing", 15, 33, 0, 0.10, 0.85, 0.0, 0, 1, 17},
    {"impossible observations", 9, 50, 2, 0.10, 0.05, 0.0, 0.01, 1, 18},
    {"few individuals", 7, 3, 2, 0.10, 0.0, 0.0, 0, 1, 19},
    {"no individuals", 5, 0, 0, 0.10, 0.0, 0.0, 0, 1, 20},
    {"three markers", 3, 41, 2, 0.10, 0.05, 0.01, 0, 1, 21},
    {"two markers", 2, 41, 0, 0.10, 0.05, 0.01, 0, 1, 22},
    {"one marker", 1, 41, 2, 0.10, 0.05, 0.01, 0, 1, 23},
};

// Fits the same order with both engines (the fast one through `work`, on
// `threads` threads) and compares them.
void checkOrder(pedigree_t *ped, const std::vector<int> &order, bool split, mapLlhdWork_t *work,
                int threads) {
  testMap_t plain(ped, order, split), fast(ped, order, split);
  computeMapLlhd(&plain.map);
  // Stale values must not matter: the fit starts from fixed values.
  for (int i = 0; i + 1 < fast.map.numMarks; i++) fast.map.recombsMoth[i] = fast.map.recombsFath[i] = 0.37;
  computeMapLlhdFast(&fast.map, work, threads);
  EXPECT_TRUE(sameFit(plain.map, fast.map))
      << (split ? "split" : "shared") << ", " << threads << " thread(s)";
}

TEST(MapLlhdFast, ReproducesThePlainEngineBitForBit) {
  mapLlhdWork_t work;  // one workspace for every size, growing and shrinking
  for (const design_t &d : Designs) {
    SCOPED_TRACE(d.label);
    pedigree_t ped;
    simulate(&ped, d);
    for (bool split : {false, true}) {
      checkOrder(&ped, identityOrder(d.numMarks), split, &work, 1);
      checkOrder(&ped, shuffledOrder(d.numMarks, d.seed), split, &work, 1);
    }
  }
}

TEST(MapLlhdFast, SplittingTheIndividualsAcrossThreadsChangesNothing) {
  // The engine splits the individuals into blocks of 32; 203 is no multiple
  // of it, so the last block is cut short, and the two blocks of 63
  // individuals leave most of seven threads without any.
  const design_t designs[] = {{"outbred", 24, 203, 2, 0.04, 0.05, 0.01, 0, 1, 31},
                              {"intercross", 20, 130, 0, 0.06, 0.05, 0.01, 0, 1, 32},
                              {"few individuals", 9, 63, 2, 0.10, 0.05, 0.01, 0, 1, 34},
                              {"impossible observations", 8, 150, 2, 0.10, 0.05, 0.0, 0.005, 1, 33},
                              // sums are taken 16 positions at a time: one whole run
                              {"17 markers", 17, 96, 0, 0.05, 0.05, 0.01, 0, 1, 37}};
  for (const design_t &d : designs) {
    SCOPED_TRACE(d.label);
    pedigree_t ped;
    simulate(&ped, d);
    mapLlhdWork_t work;
    for (int threads : {2, 3, 4, 7})
      for (bool split : {false, true})
        checkOrder(&ped, shuffledOrder(d.numMarks, d.seed), split, &work, threads);
  }
}

TEST(MapLlhdFast, OneWorkspaceServesSplitFitsOfGrowingAndShrinkingMaps) {
  // A workspace laid out for a short map must grow its tables and block
  // slots for a longer one (and for more slots on more threads), and keep
  // working for a short one after that.
  const design_t designs[] = {{"short", 9, 100, 0, 0.08, 0.05, 0.01, 0, 1, 61},
                              {"long", 45, 170, 2, 0.04, 0.05, 0.01, 0, 1, 62},
                              {"short again", 12, 70, 2, 0.08, 0.05, 0.01, 0, 1, 63}};
  mapLlhdWork_t work;
  int threads = 2;
  for (const design_t &d : designs) {
    SCOPED_TRACE(d.label);
    pedigree_t ped;
    simulate(&ped, d);
    checkOrder(&ped, shuffledOrder(d.numMarks, d.seed), true, &work, threads++);
  }
}

TEST(MapLlhdFast, SplitFitsFromSeveralCallersAtOnceChangeNothing) {
  // Four callers share the pool, so that its threads are often busy
  // elsewhere when a fit's blocks wait for them: blocks and sums then get
  // computed again on the callers, and the first copy to finish counts.
  pedigree_t ped;
  simulate(&ped, {"outbred", 30, 190, 2, 0.05, 0.05, 0.01, 0, 1, 35});
  std::vector<int> order = shuffledOrder(30, 35);
  testMap_t plain(&ped, order, false);
  computeMapLlhd(&plain.map);
  std::vector<int> same(4);
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; c++)
    callers.emplace_back([&, c] {
      mapLlhdWork_t work;
      bool all = true;
      for (int round = 0; round < 5; round++) {
        testMap_t fast(&ped, order, false);
        computeMapLlhdFast(&fast.map, &work, 3 + c);
        all = all && sameFit(plain.map, fast.map);
      }
      same[c] = all;
    });
  for (auto &t : callers) t.join();
  for (int c = 0; c < 4; c++) EXPECT_TRUE(same[c]) << "caller " << c;
}

TEST(MapLlhdFast, SplitFitWithEveryPoolThreadBusyChangesNothing) {
  // Every pool thread is held in another call, as on a machine where they
  // get no core: the fit's caller does every block itself, then goes on in
  // the one-thread tables for some steps and tries the pool again, and
  // again. The bits must not notice any of it.
  pedigree_t ped;
  simulate(&ped, {"intercross", 60, 150, 0, 0.05, 0.05, 0.01, 0, 1, 36});
  std::vector<int> order = shuffledOrder(60, 36);
  testMap_t plain(&ped, order, false);
  computeMapLlhd(&plain.map);
  const int Busy = 64;
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  std::thread blocker([&] {
    parallelFor(Busy, Busy, [&](int64_t) {
      inside++;
      while (!release) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (inside < Busy && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(inside.load(), Busy) << "the pool did not start a thread per item";
  mapLlhdWork_t work;
  testMap_t fast(&ped, order, false);
  computeMapLlhdFast(&fast.map, &work, 4);
  release = true;
  blocker.join();
  EXPECT_TRUE(sameFit(plain.map, fast.map));
}

TEST(MapLlhdFast, SplitsOnlyMapsLargeEnoughAndSmallEnough) {
  // A split pays only from about 30,000 cells, and one whose block slots
  // would take several hundred megabytes stays on one thread.
  const struct {
    int marks, inds, threads;
  } cases[] = {{50, 300, 1}, {300, 300, 10},  {1000, 300, 10},
               {800, 40, 2}, {30000, 300, 1}, {12000, 1000, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(c.threads, fitThreadsFor(10, c.marks, c.inds)) << c.marks << " x " << c.inds;
}

TEST(MapLlhdFast, ImpossibleObservationsGiveNotANumberLikeThePlainEngine) {
  // Every individual impossible at one marker: both engines must end on a
  // NaN log-likelihood after the same steps, not on a number.
  pedigree_t ped;
  simulate(&ped, {"empty marker", 6, 20, 0, 0.1, 0.0, 0.0, 0, 1, 41});
  for (int k = 0; k < ped.numInds; k++) ped.markers[3].obs[k] = Obs0000;
  testMap_t plain(&ped, identityOrder(6), false), fast(&ped, identityOrder(6), false);
  computeMapLlhd(&plain.map);
  computeMapLlhdFast(&fast.map);
  EXPECT_TRUE(std::isnan(fast.map.logLlhd) || std::isinf(fast.map.logLlhd));
  EXPECT_TRUE(sameFit(plain.map, fast.map));
}

TEST(MapLlhdFast, LeavesAMapWithoutMarkersUnchanged) {
  pedigree_t ped;
  simulate(&ped, {"any", 3, 10, 0, 0.1, 0.0, 0.0, 0, 1, 51});
  map_t map;
  allocMap(&map, &ped, 1, 0);
  map.numMarks = 0;
  map.logLlhd = -7.5;
  map.errorsMoth[0] = 0.25;
  computeMapLlhdFast(&map);
  EXPECT_EQ(-7.5, map.logLlhd);
  EXPECT_EQ(0.25, map.errorsMoth[0]);
  map.numMarks = 1;
  freeMap(&map);
}

}  // namespace
}  // namespace qorv
