// The order file reader: names resolved against a data set, the header
// token, repeats, unknown names and every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "data/inputOrder.h"

namespace qorv {
namespace {

// A data set of markers M1 .. Mn without observations (the reader looks at names only).
pedigree_t namedMarkers(int n) { return test::blankPedigree(test::numberedNames("M", n, 1), 0); }

// Lists the marker names with one blank between them, so that a whole order can be compared with a
// single string such as "M3 M1 M2". An empty order gives an empty string.
std::string joined(const std::vector<marker_t *> &order) {
  std::string s;
  for (marker_t *m : order) s += (s.empty() ? "" : " ") + m->name;
  return s;
}

struct orderCase_t {
  const char *what;
  std::string text;
  bool ok;
  std::string order;     // names of the result when ok
  std::string messages;  // everything written to stderr
};

TEST(ReadOrder, Cases) {
  const std::string repeats =
      "Error: there are more markers in the order than in the pedigree. There must be\nrepeats.\n";
  // Ten distinct names plus a second M4 make eleven, one more than the ten markers of the data set
  // built in the loop below. The limit is on the count: a shorter order with a repeat, such as M1
  // M2 M1, is accepted.
  std::string elevenNames;
  for (int i = 1; i <= 10; i++) elevenNames += "M" + std::to_string(i) + "\n";
  elevenNames += "M4\n";
  const orderCase_t cases[] = {
      {"header then markers", "name\tposition\nM3\nM1\nM2\n", true, "M3 M1 M2", ""},
      {"name after a marker is unknown", "M2\nname\nM1\n", true, "M2 M1",
       "Couldn't find marker with name name\n"},
      {"indent, extra column, star", "   M3  12.5 cM\n*M3\n\n\t\n", true, "M3 M3", ""},
      {"repeat kept", "M1\nM2\nM1\n", true, "M1 M2 M1", ""},
      {"blank lines and CRLF", "\r\n\nM5\r\n  \r\nM4\r\n", true, "M5 M4", ""},
      {"unknown names go on", "X\nM2\nm2\n", true, "M2",
       "Couldn't find marker with name X\nCouldn't find marker with name m2\n"},
      {"only unknown names", "A\nB b\n", false, "",
       "Couldn't find marker with name A\nCouldn't find marker with name B\nCouldn't find any markers\n"},
      {"header only", "name\n", false, "", "Couldn't find any markers\n"},
      {"empty", "", false, "", "Couldn't find any markers\n"},
      {"byte order mark", "\xEF\xBB\xBFM3\nM1\n", true, "M3 M1", ""},
      {"byte order mark before the header", "\xEF\xBB\xBFname\nM2\n", true, "M2", ""},
      {"byte order mark on a line of its own", "\xEF\xBB\xBF\r\nM2\n", true, "M2", ""},
      {"byte order mark only at the start", "M1\n\xEF\xBB\xBFM2\n", true, "M1",
       "Couldn't find marker with name \xEF\xBB\xBFM2\n"},
      {"last line without line feed", "M1\nM10", true, "M1 M10", ""},
      {"eleven names for ten markers", elevenNames, false, "", repeats},
  };
  for (const orderCase_t &c : cases) {
    // A new data set for each case keeps the cases independent. The order holds pointers into its
    // markers, so the data set has to live as long as the order is used.
    pedigree_t ped = namedMarkers(10);
    std::vector<marker_t *> order;
    test::CapturedStream err(stderr);
    bool ok = readOrderBuffer(&ped, &order, c.text.data(), c.text.size());
    std::string messages = err.text();
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
    if (ok) {
      EXPECT_EQ(joined(order), c.order) << c.what;
      // The entries have to be the data set's own markers and not copies. With ten markers, the
      // valid addresses run from markers[0] to markers[9], both included.
      for (marker_t *m : order) EXPECT_TRUE(m >= &ped.markers[0] && m <= &ped.markers[9]) << c.what;
    } else {
      // A failed read hands back no partial order, even in the eleven-name case, where the names
      // themselves exist.
      EXPECT_TRUE(order.empty()) << c.what;
    }
  }
}

TEST(ReadOrder, TheFirstMarkerOfARepeatedNameIsTaken) {
  pedigree_t ped = namedMarkers(3);
  // The names are now M1, M2, M1, so the lookup has two candidates and must settle on index 0, not
  // 2.
  ped.markers[2].name = "M1";
  std::vector<marker_t *> order;
  std::string text = "M1\n";
  ASSERT_TRUE(readOrderBuffer(&ped, &order, text.data(), text.size()));
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], &ped.markers[0]);
}

TEST(ReadOrderFile, ReadsAPathAndReportsAMissingOne) {
  pedigree_t ped = namedMarkers(4);
  test::TempFile file("name\nM4 x\nM2\n");
  std::vector<marker_t *> order;
  ASSERT_TRUE(readOrderFile(&ped, &order, file.path().c_str()));
  EXPECT_EQ(joined(order), "M4 M2");

  std::string missing = file.path() + ".does-not-exist";
  test::CapturedStream err(stderr);
  EXPECT_FALSE(readOrderFile(&ped, &order, missing.c_str()));
  EXPECT_EQ(err.text(), "Could not open " + missing + " for reading\n");
  // The vector still held M4 and M2 from the good read above, so this shows that a failed open
  // empties it too.
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace qorv
