// The data file reader and writer: the worked example, the bad-input table,
// round trips, and counts the reader must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testUtil.h"
#include "data/input.h"
#include "data/output.h"
#include "data/ped.h"

namespace qorv {
namespace {

using test::readPedText;
using test::TempFile;

std::vector<obs_t> row(const pedigree_t &ped, int i) {
  return std::vector<obs_t>(ped.markers[i].obs, ped.markers[i].obs + ped.numInds);
}

// The second line gives individuals first, then markers: 4 individuals and 3 markers. Observations
// may stand apart or run together, and a name may come with or without a star.
const char WorkedExample[] =
    "data type f2 intercross\n"
    "4 3\n"
    "*M1 A H B -\n"
    "*M2 AHHC\n"
    "M3  D - a 1\n";

TEST(DataFile, WorkedExampleReadsAndWritesBack) {
  pedigree_t ped;
  std::string messages;
  ASSERT_EQ(readPedText(&ped, WorkedExample, &messages), 1);
  EXPECT_EQ(messages, "");
  ASSERT_EQ(ped.numMarks, 3);
  EXPECT_EQ(ped.numInds, 4);
  EXPECT_EQ(ped.markers[0].name, "M1");
  EXPECT_EQ(ped.markers[2].name, "M3");
  // Each value is a set of states written as a sum of 1, 2, 4 and 8. A is 1, B is 8, H is 2 + 4 =
  // 6 and a dash is all four, 15. Below, C is 2 + 4 + 8 = 14 and D is 1 + 2 + 4 = 7. Case matters:
  // the small a in the last row is the hexadecimal digit 10, while a capital A is 1.
  EXPECT_EQ(row(ped, 0), (std::vector<obs_t>{1, 6, 8, 15}));
  EXPECT_EQ(row(ped, 1), (std::vector<obs_t>{1, 6, 6, 14}));
  EXPECT_EQ(row(ped, 2), (std::vector<obs_t>{7, 15, 10, 1}));

  TempFile out;
  ASSERT_TRUE(writePed(&ped, out.path().c_str()));
  // The spelling of the input is not kept: the output has a star before the name, no blanks
  // between observations, a small hexadecimal digit for a set and a dash for 15. So H comes back
  // as 6, C as e, and M3 gains a star.
  EXPECT_EQ(out.read(),
            "data type f2 intercross\n"
            "4 3\n"
            "*M1 168-\n"
            "*M2 166e\n"
            "*M3 7-a1\n");
  freePed(&ped);
}

TEST(DataFile, ReadFromPathMatchesReadFromMemory) {
  TempFile in(WorkedExample);
  pedigree_t fromPath, fromMemory;
  ASSERT_EQ(readFile(&fromPath, in.path().c_str()), 1);
  ASSERT_EQ(readPedText(&fromMemory, WorkedExample), 1);
  ASSERT_EQ(fromPath.numMarks, fromMemory.numMarks);
  for (int i = 0; i < fromPath.numMarks; i++) EXPECT_EQ(row(fromPath, i), row(fromMemory, i));
  freePed(&fromPath);
  freePed(&fromMemory);
}

// One row of the table below. On failure, numMarks and firstRow are ignored; an empty firstRow on
// success means that the observations are not compared.
struct ReadCase {
  const char *what;
  std::string text;
  int ok;
  std::string messages;         // exact stderr of the read
  int numMarks;                 // when ok
  std::vector<obs_t> firstRow;  // when ok and not empty
};

// gtest finds this function through the namespace of ReadCase and uses it to print the parameter
// of a test. Without it, gtest would fall back to dumping the bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.what; }

// Puts together the two header lines. Both arguments go in unchecked, which lets a case pass a
// broken count line such as "4" or "-2 1".
std::string header(const char *type, const char *counts) {
  return std::string("data type ") + type + "\n" + counts + "\n";
}

class DataFileCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DataFileCases, ReadsAsExpected) {
  const ReadCase &c = GetParam();
  pedigree_t ped;
  std::string messages;
  // The messages are compared exactly, so a warning on a good read fails the case unless the table
  // lists it.
  int ok = readPedText(&ped, c.text, &messages);
  EXPECT_EQ(ok, c.ok) << c.what;
  EXPECT_EQ(messages, c.messages) << c.what;
  if (ok) {
    EXPECT_EQ(ped.numMarks, c.numMarks) << c.what;
    // This guard also covers the zero-marker case, where markers[0] would not exist.
    if (!c.firstRow.empty()) {
      EXPECT_EQ(row(ped, 0), c.firstRow) << c.what;
    }
    freePed(&ped);
  } else {
    // A failed read leaves nothing allocated in the record.
    EXPECT_TRUE(ped.markers.empty()) << c.what;
    EXPECT_EQ(ped.obsBlock, nullptr) << c.what;
  }
}

// Shared by the cases whose first line does not begin with exactly "data type ". The match is
// case-sensitive and allows nothing before it but one complete byte order mark: a capital D, a
// leading blank, half a mark or two marks all end here.
const char BadPrefix[] = "Unknown type of data file\nFirst line should begin with: data type \n";

// gtest allows only letters, digits and underscores in a parameter name, so the tests are called
// case0, case1 and so on, and the text in "what" identifies a case in a failure message. The
// number is the position in the list, so a row inserted in the middle renames those after it.
// Texts with a NUL byte inside are built with an explicit length, because a std::string made from
// a bare literal would end at that byte: the type-line case has 29 + 4 + 5 = 38 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, DataFileCases,
    ::testing::Values(
        ReadCase{
            "upper-case F2 is the same type", header("F2 backcross", "2 1") + "m AH\n", 1, "", 1, {5, 10}},
        ReadCase{
            "text after the type name", header("f2 intercross and more", "1 1") + "m B\n", 1, "", 1, {8}},
        ReadCase{"capital first letter", "Data type f2 intercross\n1 1\nm A\n", 0, BadPrefix, 0, {}},
        ReadCase{"leading blank", " data type f2 intercross\n1 1\nm A\n", 0, BadPrefix, 0, {}},
        // As Windows editors save UTF-8 text.
        ReadCase{
            "byte order mark", "\xEF\xBB\xBF" + header("f2 intercross", "2 1") + "m AB\n", 1, "", 1, {1, 8}},
        ReadCase{"half a byte order mark",
                 "\xEF\xBB" + header("f2 intercross", "2 1") + "m AB\n",
                 0,
                 BadPrefix,
                 0,
                 {}},
        ReadCase{"two byte order marks",
                 "\xEF\xBB\xBF\xEF\xBB\xBF" + header("f2 intercross", "2 1") + "m AB\n",
                 0,
                 BadPrefix,
                 0,
                 {}},
        ReadCase{"first line too short", "data\n", 0, BadPrefix, 0, {}},
        ReadCase{"empty file", "", 0, BadPrefix, 0, {}},
        ReadCase{"two blanks before the type",
                 "data type  f2 intercross\n1 1\nm A\n",
                 0,
                 "Unknown file type in test.txt:  f2 intercross\n",
                 0,
                 {}},
        ReadCase{
            "unknown type", "data type riL\n1 1\nm A\n", 0, "Unknown file type in test.txt: riL\n", 0, {}},
        ReadCase{"count line with one number",
                 header("f2 intercross", "4"),
                 0,
                 "Error parsing second line of file test.txt: 4\n",
                 0,
                 {}},
        ReadCase{"count line missing",
                 "data type f2 intercross\n",
                 0,
                 "Error parsing second line of file test.txt: \n",
                 0,
                 {}},
        ReadCase{"count line with trailing text",
                 header("f2 intercross", "2 1 individuals") + "m AB\n",
                 1,
                 "",
                 1,
                 {1, 8}},
        ReadCase{"fewer markers than declared",
                 header("f2 intercross", "1 5") + "a A\nb H\nc B\n",
                 1,
                 "Warning: File supposed to have 5 markers, but only has 3\n",
                 3,
                 {1}},
        ReadCase{"zero markers", header("f2 intercross", "3 0"), 1, "", 0, {}},
        ReadCase{"B in a backcross",
                 header("f2 backcross", "3 1") + "m ABH\n",
                 0,
                 "Error: bad observation character in marker m: 'B'\n",
                 0,
                 {}},
        ReadCase{"hexadecimal digits of an intercross",
                 header("f2 intercross", "4 1") + "m f19a\n",
                 1,
                 "",
                 1,
                 {15, 1, 9, 10}},
        ReadCase{"0 and E are bad",
                 header("f2 intercross", "3 1") + "m 0AE\n",
                 0,
                 "Error: bad observation character in marker m: '0'\n"
                 "Error: bad observation character in marker m: 'E'\n",
                 0,
                 {}},
        // The first ten are shown as ever, the rest counted (across markers).
        ReadCase{"a flood of bad characters is capped",
                 header("f2 intercross", "8 2") + "m ZZZZZZZZ\nn AAAZZZAA\n",
                 0,
                 [] {
                   // Marker m has 8 bad characters and marker n has 3, 11 in total. The limit of
                   // ten runs across markers, so 8 + 2 are shown and the last one is only counted,
                   // hence "and 1 more".
                   std::string shown;
                   for (int i = 0; i < 8; i++) shown += "Error: bad observation character in marker m: 'Z'\n";
                   shown += "Error: bad observation character in marker n: 'Z'\n";
                   shown += "Error: bad observation character in marker n: 'Z'\n";
                   return shown + "Error: and 1 more bad observation characters\n";
                 }(),
                 0,
                 {}},
        ReadCase{"blanks and tabs between observations",
                 header("f2 intercross", "3 1") + "m A\t H  B\n",
                 1,
                 "",
                 1,
                 {1, 6, 8}},
        // Stops at once: the bad character of the next marker is never reported.
        ReadCase{"one observation too many",
                 header("f2 intercross", "2 2") + "m AHB\nn AZ\n",
                 0,
                 "Error: marker m: expected end of line, got B\n",
                 0,
                 {}},
        ReadCase{"NUL byte in the type line",
                 std::string("data type f2 intercross\0junk\n2 1\nm AB\n", 38),
                 1,
                 "",
                 1,
                 {1, 8}},
        ReadCase{"NUL byte in the count line",
                 std::string("data type f2 intercross\n2 1\0x\nm AB\n", 36),
                 1,
                 "",
                 1,
                 {1, 8}},
        ReadCase{"one observation too few, read goes on",
                 header("f2 intercross", "3 2") + "m AH\nn AAZ\n",
                 0,
                 "Error: marker m has only 2 observations\n"
                 "Error: bad observation character in marker n: 'Z'\n",
                 0,
                 {}},
        ReadCase{"name and observations on two lines",
                 header("f2 intercross", "2 1") + "m\nAH\n",
                 0,
                 "Error: marker m has only 0 observations\n",
                 0,
                 {}},
        ReadCase{"end of file inside the observations",
                 header("f2 intercross", "3 1") + "m AH",
                 0,
                 "Error: Unexpected end of file\n",
                 0,
                 {}},
        ReadCase{"blank lines between markers",
                 header("f2 intercross", "1 2") + "\n\na A\n\n  \nb B\n",
                 1,
                 "",
                 2,
                 {1}},
        ReadCase{"no final line end", header("f2 intercross", "2 1") + "m AB", 1, "", 1, {1, 8}},
        // A line is read whole, whatever its length and its bytes.
        ReadCase{"blanks over a line longer than any read",
                 header("f2 intercross", "3 2") + "m A" + std::string(70000, ' ') + "HB\nn AAA\n",
                 1,
                 "",
                 2,
                 {1, 6, 8}},
        ReadCase{"NUL byte among the observations",
                 header("f2 intercross", "3 2") + std::string("m A\0B\nn AAA\n", 12),
                 0,
                 std::string("Error: bad observation character in marker m: '\0'\n", 50),
                 0,
                 {}},
        ReadCase{"carriage returns", "data type f2 intercross\r\n2 1\r\nm AB\r\n", 1, "", 1, {1, 8}},
        ReadCase{"negative individuals",
                 header("f2 intercross", "-2 1") + "m AB\n",
                 0,
                 "Error: negative number of individuals or markers in file test.txt\n",
                 0,
                 {}},
        ReadCase{"negative markers",
                 header("f2 intercross", "2 -1"),
                 0,
                 "Error: negative number of individuals or markers in file test.txt\n",
                 0,
                 {}},
        ReadCase{"count beyond an int",
                 header("f2 intercross", "2 99999999999"),
                 0,
                 "Error: count out of range in second line of file test.txt: 2 99999999999\n",
                 0,
                 {}},
        ReadCase{
            "block size overflows",
            header("f2 intercross", "2147483647 2147483647") + "m A\n",
            0,
            "Error: 2147483647 markers by 2147483647 individuals in file test.txt do not fit in memory\n",
            0,
            {}},
        ReadCase{
            "block beyond memory",
            header("f2 intercross", "1000000000 1000000000") + "m A\n",
            0,
            "Error: 1000000000 markers by 1000000000 individuals in file test.txt do not fit in memory\n",
            0,
            {}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return "case" + std::to_string(info.index); });

TEST(ReadToken, TokensOfALineAndTheLengthLimit) {
  // The buffer below has 256 bytes, which leaves 255 characters beside the closing NUL. The first
  // string just fits and the second is 45 characters over.
  std::string exact(255, 'e'), longer(300, 'l');
  std::string text = "  ab\tcd " + exact + " " + longer + "\nnext";
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  char buf[256];
  test::CapturedStream err(stderr);
  ASSERT_EQ(ReadToken(buf, sizeof buf, fp), 1);
  EXPECT_STREQ(buf, "ab");
  ASSERT_EQ(ReadToken(buf, sizeof buf, fp), 1);
  EXPECT_STREQ(buf, "cd");
  ASSERT_EQ(ReadToken(buf, sizeof buf, fp), 1);
  EXPECT_EQ(std::string(buf), exact);
  ASSERT_EQ(ReadToken(buf, sizeof buf, fp), 1);
  // The first 255 of 300 characters are kept. Index 255 is the one lost, so indexes 256 to 299, 44
  // characters, are left for the next call.
  EXPECT_EQ(std::string(buf), longer.substr(0, 255));
  // The character after the cut is dropped; the rest comes back as a token of its own.
  ASSERT_EQ(ReadToken(buf, sizeof buf, fp), 1);
  EXPECT_EQ(std::string(buf), longer.substr(256));
  // At the end of the line the call returns 0 and does not move on to the next one, so a caller
  // can tell a short line from one with enough tokens.
  EXPECT_EQ(ReadToken(buf, sizeof buf, fp), 0);
  EXPECT_EQ(getc(fp), '\n');  // the line end was put back
  fclose(fp);
  EXPECT_EQ(err.text(), "Token beginning with " + longer.substr(0, 255) + " in data file too long\n");
}

TEST(DataFile, LongHeaderLinesAreConsumedWhole) {
  // The first line grows to 10 + 13 + 400 = 423 characters and the count line to 407. If a tail of
  // the first stayed in the stream, it would be taken for the count line; a tail of the second
  // would be taken for the marker. The x's follow the type name directly, which shows that the
  // name is matched as a prefix.
  std::string longType = "f2 intercross" + std::string(400, 'x');
  std::string longCounts = "2 1" + std::string(400, ' ') + "tail";
  pedigree_t ped;
  std::string messages;
  ASSERT_EQ(readPedText(&ped, header(longType.c_str(), longCounts.c_str()) + "m AB\n", &messages), 1);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(row(ped, 0), (std::vector<obs_t>{1, 8}));
  freePed(&ped);
}

TEST(DataFile, NamesKeepEveryByteButOneLeadingStar) {
  std::string longName(1000, 'n');
  std::string text = header("f2 intercross", "1 3") + "**star A\n" + longName + " H\n* B\n";
  pedigree_t ped;
  ASSERT_EQ(readPedText(&ped, text), 1);
  // Just the first star is a mark, so **star keeps one, and a lone star is a marker with an empty
  // name. The name of 1000 characters shows that the 255-character limit seen in the ReadToken
  // test does not apply to names.
  EXPECT_EQ(ped.markers[0].name, "*star");
  EXPECT_EQ(ped.markers[1].name, longName);
  EXPECT_EQ(ped.markers[2].name, "");

  TempFile out;
  ASSERT_TRUE(writePed(&ped, out.path().c_str()));
  // The writer adds its own star before the name, so *star goes out as **star. The next read
  // strips one again; without the added star the name would lose one in a round trip.
  EXPECT_NE(out.read().find("\n**star 1\n"), std::string::npos);
  pedigree_t again;
  ASSERT_EQ(readFile(&again, out.path().c_str()), 1);
  EXPECT_EQ(again.markers[0].name, "*star");
  EXPECT_EQ(again.markers[1].name, longName);
  freePed(&ped);
  freePed(&again);
}

TEST(DataFile, EveryIntercrossStateSetRoundTrips) {
  // One marker per state set 1..15 and a backcross-coded one, all individuals.
  std::string text = header("f2 intercross", "15 2") + "all 123456789abcdef\nsym AHBCD-AHBCD-AHB\n";
  // In marker all, individual k has the state set k, from 1 to 15. Marker sym repeats the letters
  // A H B C D and the dash twice, 12 observations, and adds A H B to reach 15.
  pedigree_t ped;
  ASSERT_EQ(readPedText(&ped, text), 1);
  TempFile out;
  ASSERT_TRUE(writePed(&ped, out.path().c_str()));
  pedigree_t again;
  ASSERT_EQ(readFile(&again, out.path().c_str()), 1);
  ASSERT_EQ(again.numMarks, ped.numMarks);
  ASSERT_EQ(again.numInds, ped.numInds);
  for (int i = 0; i < ped.numMarks; i++) {
    EXPECT_EQ(again.markers[i].name, ped.markers[i].name);
    // The values are compared and not the text, because the spelling changes on the way: f and the
    // dash both read as 15 and are written as a dash.
    EXPECT_EQ(row(again, i), row(ped, i));
  }
  freePed(&ped);
  freePed(&again);
}

// The caller that opened a stream closes it: the reader leaves it open, after
// a good read with what follows the declared markers still to be read.
TEST(DataFile, AStreamReaderLeavesTheStreamOpen) {
  const std::pair<std::string, int> cases[] = {
      {"data type f2 intercross\n2 1\nM1 AH\nafter\n", 1},
      {"data type outbred\n2 1\nM1 <abxcd> ac bd\nafter\n", 1},
      {"data type f2 intercross\n2 1\nM1 AZ\nafter\n", 0},  // a bad observation
  };
  for (const auto &[text, expectOk] : cases) {
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    pedigree_t ped;
    int ok;
    {
      test::CapturedStream err(stderr);
      ok = readFileStream(&ped, fp, "stream");
    }
    std::string rest;
    for (int c; (c = getc(fp)) != EOF;) rest.push_back(static_cast<char>(c));
    EXPECT_EQ(fclose(fp), 0) << text;
    EXPECT_EQ(ok, expectOk) << text;
    if (ok) {
      // The one declared marker is read including its line end, and nothing after it. After a
      // failed read the position is left unchecked.
      EXPECT_EQ(rest, "after\n") << text;
    }
    // Runs after failed reads as well, so freePed has to accept the emptied record.
    freePed(&ped);
  }
}

TEST(DataFile, TheReaderKeepsThePopulationItsHeaderNames) {
  struct typeCase_t {
    const char *header;
    fileType_t type;
  };
  const typeCase_t cases[] = {
      {"data type f2 backcross", FileBackcross},   {"data type F2 backcross extra", FileBackcross},
      {"data type f2 intercross", FileIntercross}, {"data type F2 intercross", FileIntercross},
      {"data type outbred", FileOutbred},
  };
  for (const typeCase_t &c : cases) {
    pedigree_t ped;
    // A prior type must not leak into the next read.
    ped.fileType = c.type == FileOutbred ? FileBackcross : FileOutbred;
    ASSERT_EQ(readPedText(&ped, std::string(c.header) + "\n0 0\n"), 1) << c.header;
    EXPECT_EQ(ped.fileType, c.type) << c.header;
    freePed(&ped);
  }
}

TEST(DataFile, MissingFileAndUnwritablePath) {
  pedigree_t ped;
  {
    test::CapturedStream err(stderr);
    EXPECT_EQ(readFile(&ped, "/nonexistent/qorv/none.txt"), 0);
    EXPECT_EQ(err.text(), "Couldn't open file /nonexistent/qorv/none.txt for reading\n");
  }
  ASSERT_EQ(readPedText(&ped, WorkedExample), 1);
  {
    test::CapturedStream err(stderr);
    EXPECT_FALSE(writePed(&ped, "/nonexistent/qorv/out.txt"));
    EXPECT_EQ(err.text(), "Could not open /nonexistent/qorv/out.txt for writing\n");
  }
  // /dev/full is a Linux device that can be opened but refuses writes for lack of space. Output
  // this short may wait in a buffer until the stream is flushed or closed, so the error can come
  // up that late, and writePed still has to return false.
  EXPECT_FALSE(writePed(&ped, "/dev/full"));  // opens, but the data cannot be stored
  EXPECT_EQ(ped.numMarks, 3);
  freePed(&ped);
}

}  // namespace
}  // namespace qorv

namespace qorv {
namespace {

// QORV_EXAMPLES_DIR has to come from the build as a C string. The examples must read without a
// single message, so a mere warning fails the test as well.
TEST(DataFile, F2ExamplesReadCleanly) {
  for (const char *name : {"backcross.txt", "intercross.txt"}) {
    std::string path = std::string(QORV_EXAMPLES_DIR) + "/" + name;
    pedigree_t ped;
    test::CapturedStream err(stderr);
    ASSERT_EQ(readFile(&ped, path.c_str()), 1) << name;
    EXPECT_EQ(err.text(), "") << name;
    EXPECT_GT(ped.numMarks, 0) << name;
    freePed(&ped);
  }
}

}  // namespace
}  // namespace qorv
