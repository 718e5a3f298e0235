// Outbred data files: marker lines with their segregation types, genotype
// tokens, missing values, absent-class warnings and every error of a marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testUtil.h"
#include "data/input.h"
#include "data/output.h"
#include "data/ped.h"

namespace qorv {
namespace {

typedef std::vector<std::vector<int>> rows_t;

// One inner row per marker, with one value per individual. A file without individuals still gives
// an empty row for each marker, which is what the case "no individuals" expects.
rows_t rowsOf(const pedigree_t &ped) {
  rows_t rows;
  for (int i = 0; i < ped.numMarks; i++)
    rows.emplace_back(ped.markers[i].obs, ped.markers[i].obs + ped.numInds);
  return rows;
}

std::vector<std::string> namesOf(const pedigree_t &ped) {
  std::vector<std::string> names;
  for (int i = 0; i < ped.numMarks; i++) names.push_back(ped.markers[i].name);
  return names;
}

// For a cross <abxcd>, ac is 1, bc is 2, ad is 4 and bd is 8, so E1 reads as 1, 4, 2, 8, 15. In
// E2, a to d are 120, 124, 120 and 126: 120|126 is ad, 4, and 124|? stands for bc or bd, 2 + 8 =
// 10. E3 and E4 name the phenotypes of states 1, 2, 4 and 8 in that order; in E4, p is named for 1
// and 4, which gives 5, and q for 2 and 8, which gives 10.
const std::string WorkedExample =
    "data type outbred\n"
    "5 4\n"
    "*E1 <abxcd> ac ad bc bd --\n"
    "*E2 <<120|124x120|126>> 120|126 124|120 - 124|? 120|120\n"
    "*E3 [AA,AB,BA,BB] AA BB AB BA -\n"
    "*E4 p q p q | p q q - p\n";

TEST(OutbredFile, WorkedExampleReadsWithoutWarning) {
  pedigree_t ped;
  std::string messages;
  ASSERT_EQ(test::readPedText(&ped, WorkedExample, &messages), 1);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(ped.numInds, 5);
  EXPECT_EQ(namesOf(ped), (std::vector<std::string>{"E1", "E2", "E3", "E4"}));
  EXPECT_EQ(rowsOf(ped), (rows_t{{1, 4, 2, 8, 15}, {4, 2, 15, 10, 1}, {1, 8, 2, 4, 15}, {5, 10, 10, 15, 5}}));
  freePed(&ped);
}

struct markerCase_t {
  const char *what;
  std::string text;  // the file after its header line
  int ok;
  rows_t rows;  // checked when the read succeeds
  std::string messages;
};

TEST(OutbredFile, MarkerLines) {
  // A genotype token over 255 characters is cut: the reader reports the cut, then looks up the
  // first 255 characters and reports them as unknown. A marker name has no such limit, so all 2000
  // characters come back in the message.
  const std::string longToken(300, 'a');
  const std::string longName(2000, 'N');
  // In the absent-class case, a class is reported when no observation other than 15 includes it.
  // For H the values are 1, 7, 1, 15, 7; 7 = 1 + 2 + 4 covers hh and hk, so only kk, 8, is
  // reported. For E1, the values 1, 2, 4 and 5 leave out 8, which is printed under both of its
  // names, bd and db. In M1 both 2 and 4 are absent, and the wording changes to "multiple".
  std::vector<markerCase_t> cases = {
      {"missing values of every notation",
       "3 4\nM1 <abxcd> - -- -\nM2 <<a|bxc|d>> -|- - --\n"
       "M3 [p,q,r,s] -- -- -\nM4 p q r s | - - -\n",
       1,
       {{15, 15, 15}, {15, 15, 15}, {15, 15, 15}, {15, 15, 15}},
       "Warning: marker M1 has all genotypes unknown\nWarning: marker M2 has all genotypes unknown\n"
       "Warning: marker M3 has all genotypes unknown\nWarning: marker M4 has all genotypes unknown\n"},
      {"tokens a type defines are symbols", "4 1\nM1 [?,??,0,.] ? ?? 0 .\n", 1, {{1, 2, 4, 8}}, ""},
      {"absent classes",
       "5 4\nE1 <abxcd> ac bc ad a- --\nH <hkxhk> hh h- hh - h-\n"
       "M1 <abxcd> ac bd - -- bd\nM2 [p,q,r,s] p p - p p\n",
       1,
       {{1, 2, 4, 5, 15}, {1, 7, 1, 15, 7}, {1, 8, 15, 15, 8}, {1, 1, 15, 1, 1}},
       "Warning: marker E1 missing genotype: bd db\nWarning: marker H missing genotype: kk\n"
       "Warning: marker M1 missing multiple genotypes: bc cb ad da\n"
       "Warning: marker M2 missing multiple genotypes: q r s\n"},
      {"extra tokens, type on the next line, CRLF",
       "3 2\r\nM1 <hkxhk> hh kk hk kh h-\r\nM2\r\n"
       "<lmxll> ll lm m?\r\n",
       1,
       {{1, 8, 6}, {5, 10, 10}},
       ""},
      {"no individuals",
       "0 2\nM1 <abxcd>\nM2 [a,b,c,d] x\n",
       1,
       {{}, {}},
       "Warning: marker M1 has all genotypes unknown\nWarning: marker M2 has all genotypes unknown\n"},
      {"fewer lines than declared",
       "3 3\nM1 <hkxhk> hh hk kk\n\nM2 <hkxhk> kk hk hh\n",
       1,
       {{1, 6, 8}, {8, 6, 1}},
       "Warning: File supposed to have 3 markers, but only has 2\n"},
      {"unknown and missing tokens; later markers still read",
       "4 3\nM1 <abxcd> ? ?? 0 .\n"
       "M2 <abxcd> ac AC bd ad\nM3 <hkxhk> hh hk\n",
       0,
       {},
       "Error: Unknown genotype ? used with marker M1, individual 1\n"
       "Error: Unknown genotype ?? used with marker M1, individual 2\n"
       "Error: Unknown genotype 0 used with marker M1, individual 3\n"
       "Error: Unknown genotype . used with marker M1, individual 4\n"
       "Error: Unknown genotype AC used with marker M2, individual 2\n"
       "Error: marker M3 has only 2 genotypes\n"},
      {"a flood of unknown genotypes is capped",
       "12 1\nM1 <abxcd> ? ? ? ? ? ? ? ? ? ? ? ?\n",
       0,
       {},
       [] {
         // Twelve unknown tokens: ten are shown and the other two counted.
         std::string shown;
         for (int i = 1; i <= 10; i++)
           shown += "Error: Unknown genotype ? used with marker M1, individual " + std::to_string(i) + "\n";
         return shown + "Error: and 2 more unknown genotypes\n";
       }()},
      {"bad types skip only their own line",
       "2 4\nM1 <abycd> ac bd\nM2 <<a|b x c|d>> a|c b|d\n"
       "M3 p q p q\nM4 <hkxhk> hh kk\n",
       0,
       {},
       "Error: segregation type for marker M1 not properly formatted: <abycd>\n"
       "Error: marker M2: white space in segregation type\n"
       "Error: marker M3: incomplete segregation type\n"
       "Warning: marker M4 missing genotype: kh hk\n"},
      {"end of file inside brackets",
       "1 2\nM1 [a,b,c,d] a\nM2 [a,b,\n",
       0,
       {},
       "Warning: marker M1 missing multiple genotypes: b c d\n"
       "Error: marker M2: end of file inside segregation type\n"},
      {"token too long",
       "1 1\nM1 <abxcd> " + longToken + "\n",
       0,
       {},
       "Token beginning with " + longToken.substr(0, 255) + " in data file too long\n" +
           "Error: Unknown genotype " + longToken.substr(0, 255) + " used with marker M1, individual 1\n"},
      {"long name, no genotypes",
       "1 1\n" + longName + " <abxcd>\n",
       0,
       {},
       "Error: marker " + longName + " has only 0 genotypes\n"},
  };
  for (const markerCase_t &c : cases) {
    SCOPED_TRACE(c.what);
    pedigree_t ped;
    std::string messages;
    // Each text starts at the count line, since the header is the same for the whole table. An
    // error in one marker need not end the read: later markers are still checked, and a warning
    // can therefore appear for a file that fails, as for M4 in the case of the bad types.
    int ok = test::readPedText(&ped, "data type outbred\n" + c.text, &messages);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(messages, c.messages);
    if (ok) {
      EXPECT_EQ(rowsOf(ped), c.rows);
    } else {
      // A failed read leaves nothing allocated.
      EXPECT_EQ(ped.numMarks, 0);
      EXPECT_TRUE(ped.markers.empty());
      EXPECT_EQ(ped.obsBlock, nullptr);
    }
    freePed(&ped);
  }
}

TEST(OutbredFile, WrittenBackAsIntercrossAndReadBackIdentically) {
  pedigree_t ped;
  ASSERT_EQ(test::readPedText(&ped, WorkedExample), 1);
  test::TempFile out;
  ASSERT_TRUE(writePed(&ped, out.path().c_str()));
  // The output is an intercross file, since the state sets can be written without the segregation
  // types: E2 with 4, 2, 15, 10, 1 becomes 42-a1. The types themselves are not in the output, so
  // the comparison below covers names and rows.
  EXPECT_EQ(out.read(), "data type f2 intercross\n5 4\n*E1 1428-\n*E2 42-a1\n*E3 1824-\n*E4 5aa-5\n");
  freePed(&ped);

  std::string example = std::string(QORV_EXAMPLES_DIR) + "/outbred.txt";
  std::string messages;
  {
    test::CapturedStream err(stderr);
    ASSERT_EQ(readFile(&ped, example.c_str()), 1);
    messages = err.text();
  }
  EXPECT_EQ(messages, "");
  EXPECT_EQ(ped.numMarks, 8);
  ASSERT_TRUE(writePed(&ped, out.path().c_str()));
  pedigree_t back;
  ASSERT_EQ(readFile(&back, out.path().c_str()), 1);
  EXPECT_EQ(namesOf(back), namesOf(ped));
  EXPECT_EQ(rowsOf(back), rowsOf(ped));
  freePed(&ped);
  freePed(&back);
}

}  // namespace
}  // namespace qorv
