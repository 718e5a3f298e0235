// The pool of best maps: acceptance, replacement of the weakest, the best,
// clearing and swapping.
#include <gtest/gtest.h>

#include <vector>

#include "common/pedigreeBuilder.h"
#include "search/mapPool.h"

namespace qorv {
namespace {

// Checks the pool of maps by offering it one small map again and again under different
// log-likelihoods and reading the slots back. The fixture builds that map once per test, and offer
// rewrites its likelihood and first fraction before handing it to addToMapPool, so the slots
// differ only if the pool copies what it gets. The tests compare slots in storage order, which
// pins down which slot is replaced as well as which values survive.
class MapPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ped = test::blankPedigree(test::letterNames("abc"), 0);
    allocMap(&map, &ped, 3, 0);
    // These pointers lead into ped.markers, so that vector must not be resized while the map is in
    // use.
    for (int i = 0; i < 3; i++) map.order[i] = &ped.markers[i];
    for (int i = 0; i < 2; i++) map.recombsMoth[i] = 0.1 * (i + 1);
    for (int i = 0; i < 3; i++) map.errorsMoth[i] = 0;
  }
  void TearDown() override { freeMap(&map); }

  // Offers the map with the given log-likelihood, tagged through its first
  // fraction (by default the negated log-likelihood).
  void offer(mapPool_t *pool, prob_t llhd) { offer(pool, llhd, -llhd); }
  void offer(mapPool_t *pool, prob_t llhd, prob_t tag) {
    map.logLlhd = llhd;
    map.recombsMoth[0] = tag;
    addToMapPool(pool, &map);
  }

  static std::vector<prob_t> llhds(const mapPool_t &pool) {
    std::vector<prob_t> v;
    for (int i = 0; i < pool.size; i++) v.push_back(pool.maps[i].logLlhd);
    return v;
  }

  pedigree_t ped;
  map_t map;
};

TEST_F(MapPoolTest, FullPoolReplacesItsWeakestWhenStrictlyBetter) {
  mapPool_t pool;
  allocMapPool(&pool, 3);
  // The first three fill the slots as -10, -12, -11; then -9 beats the lowest, -12, and takes over
  // slot 1 in place.
  for (prob_t l : {-10.0, -12.0, -11.0, -9.0}) offer(&pool, l);
  EXPECT_EQ(llhds(pool), (std::vector<prob_t>{-10, -9, -11}));
  EXPECT_EQ(pool.maps[1].recombsMoth[0], 9);  // the copy of the map offered with -9

  offer(&pool, -11);  // equal to the lowest: unchanged
  EXPECT_EQ(llhds(pool), (std::vector<prob_t>{-10, -9, -11}));
  offer(&pool, -20);
  EXPECT_EQ(llhds(pool), (std::vector<prob_t>{-10, -9, -11}));
  freeMapPool(&pool);

  allocMapPool(&pool, 3);
  for (prob_t l : {-4.0, -7.0, -7.0, -5.0}) offer(&pool, l);
  EXPECT_EQ(llhds(pool), (std::vector<prob_t>{-4, -5, -7}));  // the first of the tied slots goes
  freeMapPool(&pool);
}

TEST_F(MapPoolTest, SlotsAreDeepCopiesWithTheMapsSharing) {
  mapPool_t pool;
  allocMapPool(&pool, 2);
  offer(&pool, -3);
  // Changing the source after the offer shows whether the slot shares its arrays: it must still
  // hold the first marker and 0.2.
  map.order[0] = &ped.markers[2];
  map.recombsMoth[1] = 0.4;
  const map_t &slot = pool.maps[0];
  EXPECT_NE(slot.order, map.order);
  EXPECT_EQ(slot.order[0], &ped.markers[0]);
  EXPECT_EQ(slot.recombsMoth[1], 0.2);
  EXPECT_EQ(slot.recombsFath, slot.recombsMoth);
  EXPECT_EQ(slot.errorsFath, slot.errorsMoth);
  EXPECT_EQ(slot.numMarks, 3);
  freeMapPool(&pool);

  map_t split;
  allocMap(&split, &ped, 3, 1);
  // The source shares one array between the parents, but split was allocated with separate ones,
  // and the slot must keep them apart.
  copyMap(&split, &map);
  allocMapPool(&pool, 1);
  addToMapPool(&pool, &split);
  EXPECT_NE(pool.maps[0].recombsFath, pool.maps[0].recombsMoth);
  EXPECT_NE(pool.maps[0].errorsFath, pool.maps[0].errorsMoth);
  freeMapPool(&pool);
  freeMap(&split);
}

TEST_F(MapPoolTest, BestIsTheFirstOfTheHighest) {
  mapPool_t pool;
  allocMapPool(&pool, 3);
  for (prob_t l : {-5.0, -3.0, -3.0}) offer(&pool, l);
  EXPECT_EQ(bestOfMapPool(&pool), &pool.maps[1]);
  freeMapPool(&pool);

  allocMapPool(&pool, 1);
  const prob_t offered[] = {-8, -2, -6, -2, -2.5};
  // The tag is the offer's index, so a slot tagged 1 shows that the later -2, at index 3, did not
  // replace its equal.
  for (int i = 0; i < 5; i++) offer(&pool, offered[i], i);
  EXPECT_EQ(llhds(pool), (std::vector<prob_t>{-2}));
  EXPECT_EQ(pool.maps[0].recombsMoth[0], 1);  // the first of the two best
  EXPECT_EQ(bestOfMapPool(&pool), &pool.maps[0]);
  freeMapPool(&pool);
}

TEST_F(MapPoolTest, SwapClearAndLoweredCapacity) {
  mapPool_t a, b;
  allocMapPool(&a, 5);
  allocMapPool(&b, 3);
  offer(&a, -1);
  offer(&a, -2);
  // Saved before the swap to show that the pools trade their slot arrays rather than copy maps.
  map_t *slotsA = a.maps, *slotsB = b.maps;
  swapMapPools(&a, &b);
  EXPECT_EQ(a.maps, slotsB);
  EXPECT_EQ(a.size, 0);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(b.maps, slotsA);
  EXPECT_EQ(b.size, 2);
  EXPECT_EQ(b.capacity, 5);

  clearMapPool(&b);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.maps, slotsA);
  // With five slots allocated, only three may now fill: -6, -5, -4, then -3 replaces -6 and -2
  // replaces -5.
  b.capacity = 3;
  for (prob_t l : {-6.0, -5.0, -4.0, -3.0, -2.0}) offer(&b, l);
  EXPECT_EQ(llhds(b), (std::vector<prob_t>{-3, -2, -4}));
  freeMapPool(&a);
  freeMapPool(&b);
}

}  // namespace
}  // namespace qorv
