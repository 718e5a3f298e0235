// Marker names resolved for the natives (lenient) and the command line (strict).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testUtil.h"
#include "requests/markerNames.h"

namespace qorv {
namespace {

// Markers named as given; the resolver reads nothing but the names.
pedigree_t namedMarkers(const std::vector<std::string> &names) {
  // Count and list are filled together so that they agree. The observations are left unset, so
  // these data sets suit name lookups only.
  pedigree_t ped;
  ped.numMarks = static_cast<int>(names.size());
  for (const std::string &name : names) {
    ped.markers.emplace_back();
    ped.markers.back().name = name;
  }
  return ped;
}

// One call of the resolver: data holds the stored marker names, names the requested ones, and
// messages the exact text expected on stderr.
struct nameCase_t {
  const char *what;
  std::vector<std::string> data;
  std::vector<std::string> names;
  namePolicy_t policy;
  bool ok;
  std::vector<int> indices;  // empty on failure
  std::string messages;
};

TEST(MarkerNames, LenientAndStrictResolution) {
  const std::vector<std::string> abac = {"a", "b", "a", "c"};
  const std::vector<nameCase_t> cases = {
      {"lenient: the first marker of a name, unknown names stand for marker 0, repeats kept",
       abac,
       {"a", "x", "c", "a", "A"},
       NamesLenient,
       true,
       {0, 0, 3, 0, 0},
       "Couldn't find marker x\nCouldn't find marker A\n"},
      {"lenient: no marker to stand in",
       {},
       {"x"},
       NamesLenient,
       false,
       {},
       "Couldn't find marker x\nError: the data set has no markers to stand in for unknown names\n"},
      {"lenient: known names need no stand-in", abac, {"c"}, NamesLenient, true, {3}, ""},
      {"strict: the first marker of a name", abac, {"c", "a", "b"}, NamesStrict, true, {3, 0, 1}, ""},
      {"strict: an unknown name fails at once",
       abac,
       {"b", "x", "y"},
       NamesStrict,
       false,
       {},
       "Error: the data set has no marker named x\n"},
      {"strict: names compare case-sensitively",
       abac,
       {"B"},
       NamesStrict,
       false,
       {},
       "Error: the data set has no marker named B\n"},
      {"strict: a repeated name fails",
       abac,
       {"c", "a", "c"},
       NamesStrict,
       false,
       {},
       "Error: marker c is listed twice\n"},
  };
  for (const nameCase_t &c : cases) {
    pedigree_t ped = namedMarkers(c.data);
    std::vector<int> indices = {42};  // replaced, not appended to
    bool ok;
    std::string messages;
    {
      // The capture ends with this scope, before the checks below can print.
      test::CapturedStream err(stderr);
      ok = resolveMarkerNames(&ped, c.names, c.policy, &indices);
      messages = err.text();
    }
    EXPECT_EQ(ok, c.ok) << c.what;
    // On failure the expected list is empty, so the 42 must be gone and no partly resolved indices
    // may remain, such as the one for b found before x fails.
    EXPECT_EQ(indices, c.indices) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
  }
}

TEST(MarkerNames, NamesAtIndicesComeBackInTheirOrder) {
  pedigree_t ped = namedMarkers({"a", "b", "c"});
  // Unlike strict resolution, this direction accepts repeats: index 2 is listed twice and yields c
  // twice.
  EXPECT_EQ(markerNamesAt(&ped, {2, 0, 2}), (std::vector<std::string>{"c", "a", "c"}));
  EXPECT_TRUE(markerNamesAt(&ped, {}).empty());
}

}  // namespace
}  // namespace qorv
