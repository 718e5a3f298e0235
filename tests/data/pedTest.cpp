// Phase swaps of observations and the informativeness test of a marker.
#include <gtest/gtest.h>

#include <vector>

#include "data/ped.h"

namespace qorv {
namespace {

TEST(PhaseSwap, SingleStatesAndFixedPoints) {
  const obs_t in[] = {1, 2, 4, 8, 6, 15, 0};
  const obs_t maternal[] = {2, 1, 8, 4, 9, 15, 0};
  const obs_t paternal[] = {4, 8, 1, 2, 9, 15, 0};
  for (int k = 0; k < 7; k++) {
    EXPECT_EQ(swapMaternalObs(in[k]), maternal[k]) << in[k];
    EXPECT_EQ(swapPaternalObs(in[k]), paternal[k]) << in[k];
  }
}

TEST(PhaseSwap, RowSwapsUndoThemselvesAndCommute) {
  std::vector<obs_t> obs(16), original(16);
  for (int v = 0; v < 16; v++) obs[v] = original[v] = v;
  marker_t m{"m", obs.data()};
  swapMaternalPhase(&m, 16);
  swapPaternalPhase(&m, 16);
  std::vector<obs_t> both = obs;
  for (int v = 0; v < 16; v++) EXPECT_EQ(both[v], swapMaternalObs(swapPaternalObs(v)));
  swapMaternalPhase(&m, 16);
  swapPaternalPhase(&m, 16);
  EXPECT_EQ(obs, original);
}

TEST(MarkerWhereInform, Cases) {
  struct Case {
    std::vector<obs_t> obs;
    int mother, father;
  } cases[] = {
      {{15, 15, 15}, 0, 0},  // all missing
      {{}, 0, 0},            // no individuals
      {{5, 10, 15}, 1, 0},   // backcross
      {{1, 6, 8}, 1, 1},     // intercross homozygotes
      {{3, 12, 15}, 0, 1},   // nn x np
      {{15, 0, 15}, 0, 0},   // an impossible observation tells nothing either
      {{15, 6}, 1, 1},       // an intercross heterozygote changes under both swaps
  };
  for (const Case &c : cases) {
    std::vector<obs_t> obs = c.obs;
    marker_t m{"m", obs.data()};
    int mother = -1, father = -1;
    markerWhereInform(&m, static_cast<int>(obs.size()), &mother, &father);
    EXPECT_EQ(mother, c.mother);
    EXPECT_EQ(father, c.father);
  }
}

}  // namespace
}  // namespace qorv
