// The map requests: type dispatch, export of distances and error rates,
// unknown names, bad input, the report and the order file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/testUtil.h"
#include "map/mapLlhd.h"
#include "requests/mapRequests.h"
#include "requests/markerNames.h"
#include "search/simulatedCross.h"

namespace qorv {
namespace {

// Simulated along t0 .. t(n-1) (see simulatedCross.h), stored in the data set
// in the scrambled order of `stored`.
class MapRequestTest : public ::testing::Test {
 protected:
  // `stored` lists the true positions in storage order and must be a permutation of 0 .. numMarks
  // - 1: {2, 0, 1, 3} makes t2 the marker at index 0. The seed is fixed, so a test that simulates
  // the same design gets the same data each time.
  void simulate(int numMarks, test::crossKind_t kind, std::vector<int> stored, double thetaFath = -1) {
    test::crossDesign_t design;
    design.numMarks = numMarks;
    design.numInds = 80;
    design.theta = 0.08;
    design.missing = 0.05;
    design.kind = kind;
    design.thetaFath = thetaFath;
    design.seed = 13;
    design.storeOrder = std::move(stored);
    test::simulateCross(&ped, design);
  }
  // The request's fit of the given order, computed directly.
  void fitDirectly(map_t *map, const std::vector<std::string> &names, bool split) {
    // The caller frees the map and also picks its normalisation: normalizeMapDists where the order
    // must stay, normalizeMap where the request may change it. Names must exist in the data set,
    // since this loop sets no order entry for an unknown one.
    allocMap(map, &ped, static_cast<int>(names.size()), split);
    for (size_t i = 0; i < names.size(); i++) {
      for (marker_t &m : ped.markers)
        if (m.name == names[i]) map->order[i] = &m;
    }
    computeMapLlhd(map);
  }
  // Runs on one thread and hands back what the request wrote to stderr. The capture lasts only for
  // this call, so failures reported by the test afterwards still reach the real stream.
  mapResult_t request(const std::vector<std::string> &names, bool split, int type, std::string *messages) {
    test::CapturedStream err(stderr);
    mapResult_t res = makeMapRequest(&ped, names, split, type, 1);
    *messages = err.text();
    return res;
  }
  pedigree_t ped;
};

std::vector<int> positions(const std::vector<std::string> &names) {
  std::vector<int> pos;
  for (const std::string &n : names) pos.push_back(std::stoi(n.substr(1)));
  return pos;
}

TEST_F(MapRequestTest, EvaluateKeepsTheOrderAndExportsItsNumbers) {
  simulate(5, test::Intercross, {0, 1, 2, 3, 4});
  // Neither the stored nor the true order, so a request that sorted or rearranged its input would
  // show up in res.order.
  std::vector<std::string> names = {"t3", "t0", "t1"};
  for (bool split : {false, true}) {
    std::string messages;
    mapResult_t res = request(names, split, MapEvaluate, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_TRUE(res.ok && res.computed);
    EXPECT_FALSE(res.orderChanged);
    EXPECT_EQ(res.order, names);
    map_t direct;
    fitDirectly(&direct, names, split);
    // Only the distances are normalised here, because normalizeMap could exchange markers at an
    // end and evaluation has to keep the order it was given.
    normalizeMapDists(&direct);
    ASSERT_EQ(res.errorsMoth.size(), 3u);
    ASSERT_EQ(res.errorsFath.size(), 3u);
    ASSERT_EQ(res.distsMoth.size(), 2u);
    ASSERT_EQ(res.distsFath.size(), 2u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(res.errorsMoth[i], direct.errorsMoth[i]);
      EXPECT_EQ(res.errorsFath[i], direct.errorsFath[i]);
    }
    for (int i = 0; i < 2; i++) {
      // The map holds recombination fractions while the result holds distances, so the direct fit
      // goes through theta2Dist before the exact comparison. Three markers give two intervals but
      // three error rates.
      EXPECT_EQ(res.distsMoth[i], theta2Dist(direct.recombsMoth[i]));
      EXPECT_EQ(res.distsFath[i], theta2Dist(direct.recombsFath[i]));
      EXPECT_GT(res.distsMoth[i], 0);
    }
    EXPECT_EQ(res.logLlhd, direct.logLlhd);
    // A map that is not split has one set of rates for both parents, yet the result still fills
    // the arrays of each.
    if (!split) {
      EXPECT_EQ(res.distsMoth, res.distsFath);
      EXPECT_EQ(res.errorsMoth, res.errorsFath);
    }
    freeMap(&direct);
  }

  std::string messages;
  // With a single marker there is an error rate but no interval, so the distance arrays come back
  // empty.
  mapResult_t one = request({"t2"}, false, MapEvaluate, &messages);
  EXPECT_EQ(one.errorsMoth.size(), 1u);
  EXPECT_EQ(one.errorsFath.size(), 1u);
  EXPECT_TRUE(one.distsMoth.empty());
  EXPECT_TRUE(one.distsFath.empty());
}

// Both parents' homologues are seen, the father recombining three times as often.
TEST_F(MapRequestTest, SplitSeparatesTheParents) {
  simulate(5, test::FullyKnown, {0, 1, 2, 3, 4}, 0.24);
  std::vector<std::string> names = {"t0", "t1", "t2", "t3", "t4"};
  std::string messages;
  mapResult_t split = request(names, true, MapEvaluate, &messages);
  mapResult_t shared = request(names, false, MapEvaluate, &messages);
  double sumMoth = 0, sumFath = 0;
  for (int i = 0; i < 4; i++) {
    sumMoth += split.distsMoth[i];
    sumFath += split.distsFath[i];
  }
  // The simulated fractions are 0.08 and 0.24. Asking for a factor of two leaves room for the
  // chance variation of 80 individuals.
  EXPECT_GT(sumFath, 2 * sumMoth);
  // The shared fit is the split fit with both parents held to equal rates. Freeing them raises the
  // likelihood clearly when the parents differ this much.
  EXPECT_GT(split.logLlhd, shared.logLlhd);
  EXPECT_EQ(shared.distsMoth, shared.distsFath);
  EXPECT_EQ(shared.errorsMoth, shared.errorsFath);
}

TEST_F(MapRequestTest, BuildFindsTheGeneratedOrder) {
  simulate(7, test::Backcross, {3, 6, 0, 5, 1, 4, 2});
  // The list repeats the stored scrambled order, so returning either the input or the storage
  // order would fail the check below.
  std::vector<std::string> names = {"t3", "t6", "t0", "t5", "t1", "t4", "t2"};
  std::string messages;
  mapResult_t res = request(names, false, MapBuild, &messages);
  EXPECT_EQ(messages, "");
  ASSERT_TRUE(res.ok && res.computed && res.orderChanged);
  std::vector<int> pos = positions(res.order);
  EXPECT_TRUE(test::isTrueOrder(pos)) << ::testing::PrintToString(pos);
  EXPECT_EQ(markerNamesAt(&ped, res.orderIndices), res.order);  // the same markers, by index
  EXPECT_EQ(res.distsMoth.size(), 6u);
  EXPECT_EQ(res.errorsMoth.size(), 7u);
}

// With three names or fewer neither building nor improving changes the order:
// both fit it and normalise it the same way.
TEST_F(MapRequestTest, ShortListsAreOnlyFittedAndNormalised) {
  simulate(4, test::Intercross, {0, 1, 2, 3});
  std::vector<std::string> names = {"t2", "t0", "t3"};
  std::string messages;
  mapResult_t built = request(names, true, MapBuild, &messages);
  mapResult_t improved = request(names, true, MapImprove, &messages);
  map_t direct;
  fitDirectly(&direct, names, true);
  normalizeMap(&direct);  // may exchange an end marker with its neighbour
  // The names are copied out before freeMap, because the order array belongs to the map.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; i++) expected.push_back(direct.order[i]->name);
  freeMap(&direct);
  EXPECT_EQ(built.order, expected);
  EXPECT_EQ(improved.order, expected);
  // The flag is expected even though the list is too short to be searched, since normalising alone
  // may move a marker.
  EXPECT_TRUE(improved.orderChanged);
  EXPECT_EQ(built.distsMoth, improved.distsMoth);
  EXPECT_EQ(built.distsFath, improved.distsFath);
  EXPECT_EQ(built.errorsMoth, improved.errorsMoth);
  EXPECT_EQ(built.errorsFath, improved.errorsFath);
}

TEST_F(MapRequestTest, ImproveNeverReturnsAWorseOrder) {
  simulate(6, test::Backcross, {0, 1, 2, 3, 4, 5});
  std::vector<std::string> names = {"t4", "t1", "t5", "t0", "t2", "t3"};
  std::string messages;
  // The unchanged order, fitted by the same request path, is the baseline that the improvement
  // must reach or exceed.
  mapResult_t given = request(names, false, MapEvaluate, &messages);
  mapResult_t improved = request(names, false, MapImprove, &messages);
  EXPECT_GE(improved.logLlhd, given.logLlhd);
  // Comparing sorted copies shows that the search only rearranged the list, neither losing a
  // marker nor placing one twice.
  std::vector<std::string> sortedIn = names, sortedOut = improved.order;
  std::sort(sortedIn.begin(), sortedIn.end());
  std::sort(sortedOut.begin(), sortedOut.end());
  EXPECT_EQ(sortedOut, sortedIn);
}

TEST_F(MapRequestTest, UnknownNamesStandForTheFirstMarker) {
  simulate(4, test::Backcross, {2, 0, 1, 3});  // the data set's first marker is t2
  std::string messages;
  mapResult_t evaluated = request({"t0", "zz", "t1"}, false, MapEvaluate, &messages);
  EXPECT_EQ(messages, "Couldn't find marker zz\n");
  // Evaluation reports no new order even though zz was replaced, so the caller's list keeps the
  // unknown name.
  EXPECT_FALSE(evaluated.orderChanged);
  // Naming t2 outright has to give the same numbers, which shows that the marker at index 0 was
  // the one fitted in place of zz.
  mapResult_t stand = request({"t0", "t2", "t1"}, false, MapEvaluate, &messages);
  EXPECT_EQ(evaluated.distsMoth, stand.distsMoth);
  EXPECT_EQ(evaluated.errorsMoth, stand.errorsMoth);

  mapResult_t built = request({"t0", "zz", "t1"}, false, MapBuild, &messages);
  EXPECT_EQ(messages, "Couldn't find marker zz\n");
  EXPECT_TRUE(built.orderChanged);
  EXPECT_EQ(std::count(built.order.begin(), built.order.end(), "t2"), 1);
  EXPECT_EQ(std::count(built.order.begin(), built.order.end(), "zz"), 0);
  EXPECT_EQ(std::count(built.orderIndices.begin(), built.orderIndices.end(), 0), 1);
}

TEST_F(MapRequestTest, BadTypeReturnsTheResolvedNamesOnly) {
  simulate(3, test::Backcross, {0, 1, 2});
  std::string messages;
  // Names are resolved before the type is looked at, hence the order of the two messages. The
  // result then has ok set but computed clear: the names are usable (nope became t0, the first
  // stored marker), while the numeric arrays stay empty.
  mapResult_t res = request({"t1", "nope"}, false, 7, &messages);
  EXPECT_EQ(messages, "Couldn't find marker nope\nBad make map type\n");
  EXPECT_TRUE(res.ok);
  EXPECT_FALSE(res.computed);
  EXPECT_TRUE(res.orderChanged);
  EXPECT_EQ(res.order, (std::vector<std::string>{"t1", "t0"}));
  EXPECT_TRUE(res.errorsMoth.empty());
  EXPECT_TRUE(res.distsMoth.empty());
}

TEST_F(MapRequestTest, NoMapCanBeFormed) {
  simulate(3, test::Backcross, {0, 1, 2});
  std::string messages;
  mapResult_t res = request({}, false, MapEvaluate, &messages);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(messages, "Error: no marker names given for the map\n");

  pedigree_t empty;
  {
    // The inner scope ends this capture before the next one starts.
    test::CapturedStream err(stderr);
    res = makeMapRequest(&empty, {"a"}, false, MapBuild, 1);
    EXPECT_EQ(err.text(),
              "Couldn't find marker a\nError: the data set has no markers to stand in for unknown names\n");
  }
  EXPECT_FALSE(res.ok);
  EXPECT_TRUE(res.order.empty());
  {
    test::CapturedStream err(stderr);
    // The missing data set is reported before any name is looked up, so no message about marker a
    // appears.
    res = makeMapRequest(nullptr, {"a"}, false, MapEvaluate, 1);
    EXPECT_EQ(err.text(), "Error: no data set given for the map\n");
  }
  EXPECT_FALSE(res.ok);
}

TEST(MapArraysSuffice, LengthsTheResultNeeds) {
  // dm, df, em and ef are the lengths of distsMoth, distsFath, errorsMoth and errorsFath. A map of
  // n names needs n - 1 distances and n error rates per parent, so 4 names need 3 and 4; longer
  // arrays are accepted, as the second row shows.
  struct Case {
    int type, names, dm, df, em, ef;
    bool ok;
    const char *message;
  } cases[] = {
      {0, 3, 2, 2, 3, 3, true, ""},
      {1, 3, 5, 5, 9, 9, true, ""},
      {2, 1, 0, 0, 1, 1, true, ""},  // one marker: no distances are written
      {0, 3, 2, 2, 3, 2, false, "Error: the array errorsFath has 2 elements, the map needs 3\n"},
      {1, 4, 2, 3, 4, 4, false, "Error: the array distsMoth has 2 elements, the map needs 3\n"},
      {2, 2, 1, 0, 2, 2, false, "Error: the array distsFath has 0 elements, the map needs 1\n"},
      {5, 4, 0, 0, 0, 0, true, ""},  // nothing numeric is written for other types
  };
  for (const Case &c : cases) {
    test::CapturedStream err(stderr);
    EXPECT_EQ(mapArraysSuffice(c.type, c.names, c.dm, c.df, c.em, c.ef), c.ok) << c.message;
    EXPECT_EQ(err.text(), c.message);
  }
}

TEST_F(MapRequestTest, ReportOfTheFittedAndNormalisedMap) {
  simulate(4, test::Intercross, {0, 1, 2, 3});
  std::vector<std::string> names = {"t1", "t0", "t2", "t3"};
  test::TempFile report, expected;
  ASSERT_TRUE(writeMapRequest(&ped, names, true, report.path().c_str()));
  map_t direct;
  fitDirectly(&direct, names, true);
  normalizeMap(&direct);
  FILE *fp = fopen(expected.path().c_str(), "w");
  writeMapReport(&direct, fp);
  // Closing flushes the buffered report, which has to be on disk before expected.read() looks at
  // it.
  fclose(fp);
  freeMap(&direct);
  EXPECT_EQ(report.read(), expected.read());
  // A search limited to position 0 returns 0 only if the text starts with this header.
  EXPECT_EQ(report.read().rfind("name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f\n", 0), 0u);

  // The stream form writes the same report and hands back the map as reported.
  test::TempFile streamed;
  FILE *out = fopen(streamed.path().c_str(), "w");
  mapResult_t reported;
  ASSERT_TRUE(writeMapRequestStream(&ped, names, true, out, &reported));
  // The stream stays open after the request and is closed by its caller, again before the file is
  // read.
  fclose(out);
  EXPECT_EQ(streamed.read(), expected.read());
  EXPECT_EQ(reported.order.size(), names.size());
  EXPECT_FALSE(writeMapRequest(&ped, names, true, "/dev/full"));  // opens, but the report cannot be stored

  // The directory does not exist, so opening the report for writing has to fail.
  std::string missing = report.path() + ".d/no/report.txt";
  test::CapturedStream err(stderr);
  EXPECT_FALSE(writeMapRequest(&ped, names, false, missing.c_str()));
  EXPECT_EQ(err.text(), "Couldn't open " + missing + "\n");
  EXPECT_EQ(fopen(missing.c_str(), "r"), nullptr);
}

TEST_F(MapRequestTest, OrderFileNamesOrTheReadersMessages) {
  simulate(3, test::Backcross, {0, 1, 2});
  test::TempFile good("name\nt2\nt0\nt1\n"), bad("x\ny\n");
  std::vector<std::string> names;
  ASSERT_TRUE(readOrderRequest(&ped, good.path().c_str(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"t2", "t0", "t1"}));

  test::CapturedStream err(stderr);
  EXPECT_FALSE(readOrderRequest(&ped, bad.path().c_str(), &names));
  EXPECT_EQ(err.text(),
            "Couldn't find marker with name x\nCouldn't find marker with name y\nCouldn't find any markers\n"
            "Couldn't read order file\n");
  // names still held t2, t0, t1 from the first read, so this shows that a failed read empties the
  // list instead of leaving old names behind.
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace qorv
