// EM continued from a fitted map to the maximum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "map/mapConverge.h"
#include "map/mapLlhd.h"

namespace qorv {
namespace {

struct fittedMap_t {
  pedigree_t ped;
  map_t map;
  fittedMap_t(const std::vector<std::string> &rows, bool split) {
    ped = test::pedigreeFromRows(test::numberedNames("M", (int)rows.size(), 1), test::hexRows(rows));
    allocMap(&map, &ped, ped.numMarks, split);
    for (int i = 0; i < ped.numMarks; i++) map.order[i] = &ped.markers[i];
  }
  ~fittedMap_t() { freeMap(&map); }
  fittedMap_t(const fittedMap_t &) = delete;
  fittedMap_t &operator=(const fittedMap_t &) = delete;
};

// Intercross-like codes with missing cells and a double recombinant that the
// error rate of the middle marker absorbs only slowly: the specified fit
// stops well short of the top.
const std::vector<std::string> Rows = {
    "1686816f18661686", "168681618e661f86", "1f86868168661686", "16f6816186e616f6", "f686816186661686",
};

TEST(ContinueEm, ReachesTheMaximumOfALongIndependentRun) {
  for (bool split : {false, true}) {
    fittedMap_t fitted(Rows, split);
    computeMapLlhd(&fitted.map);
    prob_t specified = fitted.map.logLlhd;
    int steps = continueEm(&fitted.map);
    EXPECT_GT(steps, 0);
    EXPECT_GE(fitted.map.logLlhd, specified);

    // An independent run from the starting values, far longer than needed.
    fittedMap_t longRun(Rows, split);
    setStartValues(&longRun.map);
    for (int k = 0; k < 200000; k++) emStep(&longRun.map);
    EXPECT_NEAR(fitted.map.logLlhd, longRun.map.logLlhd, 1e-4) << "split " << split;
    EXPECT_GT(longRun.map.logLlhd - specified, 1e-4) << "the fixture should need the continuation";
  }
}

TEST(ContinueEm, StopsAtOnceWithNothingToGainOrNothingToFit) {
  fittedMap_t one({"168"}, false);
  computeMapLlhd(&one.map);
  EXPECT_EQ(continueEm(&one.map), 0);
  fittedMap_t fitted(Rows, false);
  computeMapLlhd(&fitted.map);
  continueEm(&fitted.map);
  prob_t top = fitted.map.logLlhd;
  int again = continueEm(&fitted.map);
  EXPECT_LE(again, 2);
  EXPECT_NEAR(fitted.map.logLlhd, top, 1e-6);
}

}  // namespace
}  // namespace qorv
