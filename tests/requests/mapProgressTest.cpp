// The progress a map request reports (the CLI draws it as a bar): one report
// per fit of the serial search, ending at the total announced with every
// report.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "requests/mapRequests.h"
#include "requests/pedRequests.h"

namespace qorv::test {
namespace {

TEST(MapProgress, ReportsEveryFitUpToTheAnnouncedTotal) {
  std::string data = std::string(QORV_EXAMPLES_DIR) + "/sim-intercross.txt";
  pedigree_t *ped = readPedigree(data.c_str());
  ASSERT_NE(ped, nullptr);
  // The first markers of the data set, whatever their groups.
  struct progressCase_t {
    int type, numMarks;
  };
  const std::vector<progressCase_t> cases = {{MapEvaluate, 5}, {MapBuild, 3},   {MapBuild, 5},  {MapBuild, 6},
                                             {MapBuild, 9},    {MapImprove, 3}, {MapImprove, 5}};
  for (const progressCase_t &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.numMarks) + " markers");
    std::vector<std::string> names;
    for (int i = 0; i < c.numMarks; i++) names.push_back(ped->markers[i].name);
    std::vector<long> done;
    std::vector<long> totals;
    mapResult_t res = makeMapRequest(ped, names, false, c.type, 1, [&](long fitsDone, long fitsTotal) {
      done.push_back(fitsDone);
      totals.push_back(fitsTotal);
    });
    ASSERT_TRUE(res.computed);
    ASSERT_FALSE(done.empty());
    for (size_t k = 0; k < done.size(); k++) {
      EXPECT_EQ(done[k], static_cast<long>(k) + 1);
      EXPECT_EQ(totals[k], totals[0]);
    }
    EXPECT_EQ(done.back(), totals[0]);
  }
  releasePedigree(ped);
}

// Fits made ahead on the threads and then dropped are not the serial run's
// work: counting them would fill the bar long before the improvement ends.
TEST(MapProgress, ImprovementOnThreadsCountsTheSerialRunsProposals) {
  std::string data = std::string(QORV_EXAMPLES_DIR) + "/sim-intercross.txt";
  pedigree_t *ped = readPedigree(data.c_str());
  ASSERT_NE(ped, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 12; i++) names.push_back(ped->markers[i].name);
  std::vector<long> done;
  std::vector<long> totals;
  std::mutex guard;
  mapResult_t res = makeMapRequest(ped, names, false, MapImprove, 4, [&](long fitsDone, long fitsTotal) {
    std::lock_guard<std::mutex> lock(guard);
    done.push_back(fitsDone);
    totals.push_back(fitsTotal);
  });
  ASSERT_TRUE(res.computed);
  ASSERT_FALSE(done.empty());
  for (size_t k = 1; k < done.size(); k++) {
    EXPECT_GT(done[k], done[k - 1]) << "report " << k;
    EXPECT_EQ(totals[k], totals[0]);
  }
  EXPECT_EQ(done.back(), totals[0]);
  releasePedigree(ped);
}

}  // namespace
}  // namespace qorv::test
