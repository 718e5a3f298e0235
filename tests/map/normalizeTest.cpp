// Normalisation of fitted maps: error rates and split-end fractions without
// information, and the end exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "map/map.h"

namespace qorv {
namespace {

// Marker rows by informativeness: backcross codes tell the mother's
// homologues apart, nn x np codes the father's, homozygotes both.
const std::string MothOnly = "5aa5", FathOnly = "3cc3", Both = "1881", Neither = "ffff";

// A map of every marker of a data set built from rows, in file order, with
// the given fractions and error rates (for shared arrays the maternal values
// are the ones kept).
struct NormMap {
  // The order entries of the map point into this data set's markers, so it has to live as long as
  // the map. A copied NormMap would point into the other object's markers and free the same arrays
  // twice, hence the deleted copies.
  pedigree_t ped;
  map_t map;
  NormMap(const std::vector<std::string> &rows, bool split) {
    int n = (int)rows.size();
    ped = test::pedigreeFromRows(test::numberedNames("M", n, 1), test::hexRows(rows));
    allocMap(&map, &ped, n, split);
    for (int i = 0; i < n; i++) map.order[i] = &ped.markers[i];
    // An arbitrary value that the tests look for afterwards: normalisation must not touch the
    // likelihood.
    map.logLlhd = -12.5;
  }
  ~NormMap() { freeMap(&map); }
  NormMap(const NormMap &) = delete;
  NormMap &operator=(const NormMap &) = delete;

  // A vector shorter than the map leaves the remaining entries as they were, and an empty one
  // leaves the whole array alone.
  void set(const std::vector<double> &rM, const std::vector<double> &rF, const std::vector<double> &eM,
           const std::vector<double> &eF) {
    // Only as many values as the map has room for.
    int n = map.numMarks;
    // Paternal values go in first. When the arrays are shared, the maternal loops that follow
    // overwrite them.
    for (int i = 0; i < (int)rF.size() && i < n - 1; i++) map.recombsFath[i] = rF[i];
    for (int i = 0; i < (int)rM.size() && i < n - 1; i++) map.recombsMoth[i] = rM[i];
    for (int i = 0; i < (int)eF.size() && i < n; i++) map.errorsFath[i] = eF[i];
    for (int i = 0; i < (int)eM.size() && i < n; i++) map.errorsMoth[i] = eM[i];
  }
  // The getters return copies, so a result taken before a call can be compared with the state
  // after it. There is one fraction fewer than there are markers.
  std::vector<double> recombsMoth() const { return {map.recombsMoth, map.recombsMoth + map.numMarks - 1}; }
  std::vector<double> recombsFath() const { return {map.recombsFath, map.recombsFath + map.numMarks - 1}; }
  std::vector<double> errorsMoth() const { return {map.errorsMoth, map.errorsMoth + map.numMarks}; }
  std::vector<double> errorsFath() const { return {map.errorsFath, map.errorsFath + map.numMarks}; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < map.numMarks; i++) out.push_back(map.order[i]->name);
    return out;
  }
};

// The first decimal of a fraction names its parent (0.1x maternal, 0.2x paternal) and the second
// its interval, so an expected list shows at once which entries were copied.
const std::vector<double> RecM = {0.11, 0.12, 0.13, 0.14, 0.15}, RecF = {0.21, 0.22, 0.23, 0.24, 0.25};
const std::vector<double> ErrM = {0, 0.01, 0.02, 0.03, 0.04, 0}, ErrF = {0, 0.05, 0.06, 0.07, 0.08, 0};

// Needs n no larger than v.size(). A shortened error list loses the closing 0, so the last marker
// then has a nonzero rate.
std::vector<double> firstN(const std::vector<double> &v, size_t n) { return {v.begin(), v.begin() + n}; }

// All markers inform for the mother only and the parents' values differ, so any copying between
// parents would show. With one marker, set drops the fractions because there is no interval to
// hold them.
TEST(NormalizeMap, FewerThanThreeMarkersAreLeftAlone) {
  for (int n : {1, 2}) {
    for (bool split : {false, true}) {
      NormMap m(std::vector<std::string>(n, MothOnly), split);
      m.set({0.4}, {0.1}, {0.3, 0.2}, {0.05, 0.06});
      auto rM = m.recombsMoth(), rF = m.recombsFath(), eM = m.errorsMoth(), eF = m.errorsFath();
      normalizeMap(&m.map);
      normalizeMapDists(&m.map);
      normalizeMapEnds(&m.map);
      EXPECT_EQ(m.recombsMoth(), rM);
      EXPECT_EQ(m.recombsFath(), rF);
      EXPECT_EQ(m.errorsMoth(), eM);
      EXPECT_EQ(m.errorsFath(), eF);
      EXPECT_EQ(m.map.logLlhd, -12.5);
    }
  }
}

// A marker that informs for one parent passes that parent's rate to the other: M1 gives 0.01 to
// the father, M3 gives 0.07 to the mother. M2 informs for both and M4 for neither, so both keep
// their two rates.
TEST(NormalizeMapDists, ErrorRateTakesTheInformativeParents) {
  NormMap m({MothOnly, Both, FathOnly, Neither}, true);
  m.set(firstN(RecM, 3), firstN(RecF, 3), {0.01, 0.02, 0.03, 0.04}, {0.05, 0.06, 0.07, 0.08});
  normalizeMapDists(&m.map);
  EXPECT_EQ(m.errorsMoth(), (std::vector<double>{0.01, 0.02, 0.07, 0.04}));
  EXPECT_EQ(m.errorsFath(), (std::vector<double>{0.01, 0.06, 0.07, 0.08}));
  EXPECT_EQ(m.names(), (std::vector<std::string>{"M1", "M2", "M3", "M4"}));
}

TEST(NormalizeMapDists, BackcrossCopiesEveryMaternalValue) {
  NormMap m(std::vector<std::string>(5, MothOnly), true);
  m.set(firstN(RecM, 4), firstN(RecF, 4), firstN(ErrM, 5), firstN(ErrF, 5));
  // Called directly to see one walk by itself. Of the four intervals it fills the first three and
  // leaves 0.24, which the full call below replaces from the other end.
  normalizeMapSplitEnd(&m.map, 0, +1, 0, 3);
  // The first-end walk alone stops before the last interval.
  EXPECT_EQ(m.recombsFath(), (std::vector<double>{0.11, 0.12, 0.13, 0.24}));
  normalizeMapDists(&m.map);
  EXPECT_EQ(m.recombsFath(), firstN(RecM, 4));
  EXPECT_EQ(m.recombsMoth(), firstN(RecM, 4));
  EXPECT_EQ(m.errorsFath(), firstN(ErrM, 5));
  EXPECT_EQ(m.map.logLlhd, -12.5);
}

// Which paternal (or maternal) fractions the two walks replace, by the
// informativeness of the markers along the map.
TEST(NormalizeMapDists, SplitEndWalks) {
  // From each end, the parent its marker informs for lends fractions to the other, up to and
  // including the interval that reaches the first marker informative for that other parent. With
  // five markers the walk from M1 thus replaces intervals 0 to 2 and stops at M4, keeping 0.24.
  // With four markers interval 2 is the last one: the first walk does not enter it, and the walk
  // from the other end starts at a marker informative for both, so 0.23 stays. An end that informs
  // for both parents or for neither copies nothing.
  struct {
    const char *what;
    std::vector<std::string> rows;
    std::vector<double> recombsMoth, recombsFath;
  } cases[] = {
      {"first marker informative for both",
       {Both, MothOnly, MothOnly, Both},
       {0.11, 0.12, 0.13},
       {0.21, 0.22, 0.23}},
      {"five markers, father-informative fourth",
       {MothOnly, MothOnly, MothOnly, FathOnly, Both},
       {0.11, 0.12, 0.13, 0.14},
       {0.11, 0.12, 0.13, 0.24}},
      {"six markers, father-informative fourth",
       {MothOnly, MothOnly, MothOnly, FathOnly, Both, Both},
       {0.11, 0.12, 0.13, 0.14, 0.15},
       {0.11, 0.12, 0.13, 0.24, 0.25}},
      {"four markers, last informative for both",
       {MothOnly, MothOnly, MothOnly, Both},
       {0.11, 0.12, 0.13},
       {0.11, 0.12, 0.23}},
      {"father-only ends copy into the maternal fractions",
       {FathOnly, Both, Both, FathOnly},
       {0.21, 0.12, 0.23},
       {0.21, 0.22, 0.23}},
      {"uninformative end", {Neither, MothOnly, MothOnly, Neither}, {0.11, 0.12, 0.13}, {0.21, 0.22, 0.23}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    size_t n = c.rows.size();
    NormMap m(c.rows, true);
    m.set(firstN(RecM, n - 1), firstN(RecF, n - 1), firstN(ErrM, n), firstN(ErrF, n));
    normalizeMapDists(&m.map);
    EXPECT_EQ(m.recombsMoth(), c.recombsMoth);
    EXPECT_EQ(m.recombsFath(), c.recombsFath);
  }
}

TEST(NormalizeMapDists, SharedArraysAreLeftAlone) {
  NormMap m({MothOnly, MothOnly, FathOnly, MothOnly}, false);
  m.set({0.11, 0.12, 0.13}, {}, {0, 0.01, 0.02, 0}, {});
  normalizeMapDists(&m.map);
  EXPECT_EQ(m.recombsMoth(), (std::vector<double>{0.11, 0.12, 0.13}));
  EXPECT_EQ(m.errorsMoth(), (std::vector<double>{0, 0.01, 0.02, 0}));
}

// The first index is an interval, the second a marker. On shared arrays the exchange must happen
// once, since a second one for the father would undo the first: fraction 0.1 and error 0.03 would
// be back in their old places.
TEST(SwapRecombError, SharedOnceSplitBoth) {
  NormMap shared({Both, Both, Both}, false);
  shared.set({0.1, 0.2}, {}, {0, 0.03, 0}, {});
  swapRecombError(&shared.map, 0, 1);
  EXPECT_EQ(shared.recombsMoth(), (std::vector<double>{0.03, 0.2}));
  EXPECT_EQ(shared.errorsMoth(), (std::vector<double>{0, 0.1, 0}));

  NormMap split({Both, Both, Both}, true);
  split.set({0.1, 0.2}, {0.15, 0.25}, {0, 0.03, 0}, {0, 0.04, 0});
  swapRecombError(&split.map, 1, 1);
  EXPECT_EQ(split.recombsMoth(), (std::vector<double>{0.1, 0.03}));
  EXPECT_EQ(split.recombsFath(), (std::vector<double>{0.15, 0.04}));
  EXPECT_EQ(split.errorsMoth(), (std::vector<double>{0, 0.2, 0}));
  EXPECT_EQ(split.errorsFath(), (std::vector<double>{0, 0.25, 0}));
}

// A block at distance 0 beyond an end marker: intervals 1 and 2 of sum 0,
// interval 0 of sum 0.02, interval 3 of sum 0.1; the marker at position 2
// has error sum 0.05, positions 1 and 3 less than 0.02. Given per parent as
// (maternal, paternal); shared maps take the mean of the pair for both.
struct endCase_t {
  const char *what;
  // Indexed by position on the map, with five fractions and six error rates for six markers.
  std::vector<double> rM, rF, eM, eF;
  // Marker names expected along the map after the call.
  std::vector<std::string> order;
};

TEST(NormalizeMapEnds, ExchangesTheEndMarkerWithTheBlock) {
  // In the first case the end interval sums to 0.012 + 0.008 = 0.02 and M3 has error sum 0.05, so
  // M1 and M3 change places. The third case raises the end interval to 0.05, equal to the largest
  // error sum, and a tie is not enough. In the last case interval 1 sums to 0.00001, which already
  // counts as nonzero, so M3 is out of reach and M2 with 0.01 is too small.
  std::vector<endCase_t> cases = {
      {"block after the first end",
       {0.012, 0, 0, 0.05, 0.3},
       {0.008, 0, 0, 0.05, 0.3},
       {0, 0.004, 0.03, 0.005, 0.002, 0},
       {0, 0.006, 0.02, 0.005, 0.002, 0},
       {"M3", "M2", "M1", "M4", "M5", "M6"}},
      {"block before the last end",
       {0.3, 0.05, 0, 0, 0.012},
       {0.3, 0.05, 0, 0, 0.008},
       {0, 0.002, 0.005, 0.03, 0.004, 0},
       {0, 0.002, 0.005, 0.02, 0.006, 0},
       {"M1", "M2", "M3", "M6", "M5", "M4"}},
      {"end interval not smaller than any error",
       {0.03, 0, 0, 0.05, 0.3},
       {0.02, 0, 0, 0.05, 0.3},
       {0, 0.004, 0.03, 0.005, 0.002, 0},
       {0, 0.006, 0.02, 0.005, 0.002, 0},
       {"M1", "M2", "M3", "M4", "M5", "M6"}},
      {"marker beyond a nonzero interval is not looked at",
       {0.012, 0.000005, 0, 0.05, 0.3},
       {0.008, 0.000005, 0, 0.05, 0.3},
       {0, 0.004, 0.03, 0.005, 0.002, 0},
       {0, 0.006, 0.02, 0.005, 0.002, 0},
       {"M1", "M2", "M3", "M4", "M5", "M6"}},
  };
  for (const endCase_t &c : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (split ? " split" : " shared"));
      NormMap m(std::vector<std::string>(6, Both), split);
      std::vector<double> rM = c.rM, rF = c.rF, eM = c.eM, eF = c.eF;
      if (!split) {
        // Giving both parents the mean keeps the sum of the pair, for example 0.01 + 0.01 for
        // 0.012 + 0.008, so shared and split maps must reach the same order.
        for (size_t i = 0; i < rM.size(); i++) rM[i] = rF[i] = 0.5 * (c.rM[i] + c.rF[i]);
        for (size_t i = 0; i < eM.size(); i++) eM[i] = eF[i] = 0.5 * (c.eM[i] + c.eF[i]);
      }
      m.set(rM, rF, eM, eF);
      normalizeMapEnds(&m.map);
      EXPECT_EQ(m.names(), c.order);
      // The moved values: each end interval and the block marker that
      // changed places with the end marker exchanged their numbers.
      int n = 6;
      // Finds where a marker stands now, or -1 if its name is not on the map.
      auto pos = [&](const char *name) {
        for (int i = 0; i < n; i++)
          if (m.map.order[i]->name == name) return i;
        return -1;
      };
      for (int end : {0, n - 1}) {
        int interval = end == 0 ? 0 : n - 2;
        // M1 and M6 began at the ends, so their present positions tell whether an exchange took
        // place and with which position.
        int moved = pos(("M" + std::to_string(end + 1)).c_str());
        // The end positions keep error rate 0, because the fraction of the end interval goes to
        // the inner position where the old end marker now stands.
        EXPECT_EQ(m.map.errorsMoth[end], 0.0);
        EXPECT_EQ(m.map.errorsFath[end], 0.0);
        if (moved == end) {
          EXPECT_EQ(m.map.recombsMoth[interval], rM[interval]);
          EXPECT_EQ(m.map.recombsFath[interval], rF[interval]);
          continue;
        }
        // In the first case M1 is now at position 2, so interval 0 holds the former rates 0.03 and
        // 0.02 of that position, which in turn holds 0.012 and 0.008.
        EXPECT_EQ(m.map.recombsMoth[interval], eM[moved]);
        EXPECT_EQ(m.map.recombsFath[interval], eF[moved]);
        EXPECT_EQ(m.map.errorsMoth[moved], rM[interval]);
        EXPECT_EQ(m.map.errorsFath[moved], rF[interval]);
      }
      EXPECT_EQ(m.map.logLlhd, -12.5);
    }
  }
}

// Through normalizeMap: both steps on a split backcross map, and no end
// exchange when only one parental pair is shared.
TEST(NormalizeMap, RunsDistsThenEnds) {
  // The first step copies the maternal values to the father, making interval 0 sum to 0.02 and the
  // error of M2 sum to 0.08. The end step then exchanges M1 with M2, and 0.01 and 0.04 change
  // places for both parents.
  NormMap m(std::vector<std::string>(4, MothOnly), true);
  m.set({0.01, 0, 0.2}, {0.1, 0.1, 0.1}, {0, 0.04, 0.001, 0}, {0, 0.1, 0.1, 0});
  normalizeMap(&m.map);
  EXPECT_EQ(m.names(), (std::vector<std::string>{"M2", "M1", "M3", "M4"}));
  EXPECT_EQ(m.recombsMoth(), (std::vector<double>{0.04, 0, 0.2}));
  EXPECT_EQ(m.recombsFath(), (std::vector<double>{0.04, 0, 0.2}));
  EXPECT_EQ(m.errorsMoth(), (std::vector<double>{0, 0.01, 0.001, 0}));
  EXPECT_EQ(m.errorsFath(), (std::vector<double>{0, 0.01, 0.001, 0}));
  EXPECT_EQ(m.map.logLlhd, -12.5);

  // The same numbers, but with only the error arrays shared. The paternal fractions are still
  // filled from the maternal ones, while the order stays as it was.
  NormMap mixed(std::vector<std::string>(4, MothOnly), true);
  mixed.set({0.01, 0, 0.2}, {0.1, 0.1, 0.1}, {0, 0.04, 0.001, 0}, {0, 0.1, 0.1, 0});
  prob_t *ownErrorsFath = mixed.map.errorsFath;
  mixed.map.errorsFath = mixed.map.errorsMoth;
  normalizeMap(&mixed.map);
  // The map gets its own array back before the destructor runs, so that freeMap sees the pointers
  // that allocMap set up.
  mixed.map.errorsFath = ownErrorsFath;
  EXPECT_EQ(mixed.names(), (std::vector<std::string>{"M1", "M2", "M3", "M4"}));
  EXPECT_EQ(mixed.recombsFath(), (std::vector<double>{0.01, 0, 0.2}));
}

}  // namespace
}  // namespace qorv
