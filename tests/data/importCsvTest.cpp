// R/qtl CSV and CSVR import: columns, codes, the cross, the map rows as
// orders, and refusals that name the line and field.
#include <gtest/gtest.h>

#include "common/testUtil.h"
#include "data/import/importers.h"

namespace qorv {
namespace {

using test::CapturedStream;
using test::TempFile;

struct imported_t {
  bool ok = false;
  importData_t data;
  importSummary_t summary;
  std::string err;
};

// The importer takes a path, so the text goes through a temporary file that lives until the
// return. err.text() ends the capture, which puts stderr back before the caller checks anything.
imported_t importCsv(const std::string &text, bool rotated, const csvOptions_t &o = {}) {
  TempFile file(text);
  imported_t r;
  CapturedStream err(stderr);
  r.ok = importRqtlCsv(file.path(), rotated, o, &r.data, &r.summary);
  r.err = err.text();
  return r;
}

// A phenotype column between the IDs and the markers, a map row, positions
// that put M3 before M1 on chromosome 1.
const char *const Intercross =
    "id,weight,M1,M2,M3\n"
    ",,1,2,1\n"
    ",,10.5,0,2\n"
    "a1,3.5,A,H,B\n"
    "a2,,H,-,D\n"
    "a3,1,\"B\",A,C\n";

TEST(ImportCsv, ReadsMarkersSkipsPhenotypesAndKeepsTheMap) {
  imported_t r = importCsv(Intercross, false);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.data.population, ImportIntercross);  // B, C and D occur
  EXPECT_EQ(r.data.individuals, (std::vector<std::string>{"a1", "a2", "a3"}));
  // The data file has one row per marker, so the columns of the CSV become rows: M1 reads A, H,
  // "B" downwards and gives AHB, the quotes gone. The weight column leaves no trace.
  EXPECT_EQ(dataFileText(r.data), "data type f2 intercross\n3 3\n*M1 AHB\n*M2 H-A\n*M3 BDC\n");
  auto orders = chromosomeOrders(r.data);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].first, "1");
  // On chromosome 1, M3 at 2 comes before M1 at 10.5, although the data file above keeps the order
  // of the columns.
  EXPECT_EQ(orders[0].second, (std::vector<std::string>{"M3", "M1"}));
  EXPECT_EQ(orders[1].second, (std::vector<std::string>{"M2"}));
}

// Each row holds a name, a chromosome, a position and then one cell per individual, so the cells
// A,H,B of M1 here are its column in Intercross. Both the genotypes and the orders must agree with
// the plain import.
TEST(ImportCsv, RotatedFileReadsLikeItsTranspose) {
  const char *rotated =
      "id,,,a1,a2,a3\n"
      "weight,,,3.5,,1\n"
      "M1,1,10.5,A,H,B\n"
      "M2,2,0,H,-,A\n"
      "M3,1,2,B,D,C\n";
  imported_t r = importCsv(rotated, true), plain = importCsv(Intercross, false);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(dataFileText(r.data), dataFileText(plain.data));
  EXPECT_EQ(chromosomeOrders(r.data), chromosomeOrders(plain.data));
}

TEST(ImportCsv, BackcrossNamedGenotypesAndNoMapRow) {
  csvOptions_t o;
  // The list replaces the default codes in order: AA is read as A and AB as H. NA stays a missing
  // value, so M1 with AA, NA becomes "A-" and M2 with AB, AA becomes "HA".
  o.genotypes = {"AA", "AB"};
  imported_t r = importCsv("id,M1,M2\n,X,X\n1,AA,AB\n2,NA,AA\n", false, o);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.data.population, ImportBackcross);  // only A and H occur
  EXPECT_EQ(dataFileText(r.data), "data type f2 backcross\n2 2\n*M1 A-\n*M2 HA\n");
  // Without a map row the order is the order of the columns.
  EXPECT_EQ(chromosomeOrders(r.data)[0].second, (std::vector<std::string>{"M1", "M2"}));
  // The same cells again: a cross given in the options wins over the one inferred from the codes
  // that occur.
  o.cross = "f2";
  EXPECT_EQ(importCsv("id,M1,M2\n,X,X\n1,AA,AB\n2,NA,AA\n", false, o).data.population, ImportIntercross);
}

TEST(ImportCsv, RefusalsNameLineFieldAndExpectation) {
  struct caseRow_t {
    std::string text;
    std::string cross;
    std::string message;
  } cases[] = {
      {"id,M1\n,1\n1,A\n2,X\n", "",
       "line 4, field 2 (individual 2, marker M1): expected a genotype A, H, B, D, C"},
      {"id,M1\n,1\n1,A\n2,B\n", "bc",
       "line 4, field 2 (individual 2, marker M1): expected a backcross genotype A, H,"},
      {"id,M1,M2\n,1,1\n1,A\n", "",
       "line 3: expected 3 comma-separated fields (as in the first line), found 2"},
      {"id,M1\n,1\n,x\n1,A\n", "", "line 3, field 2: expected the position of marker M1, found \"x\""},
      {"id,M1,M1\n,1,1\n1,A,A\n", "", "line 1, field 3: marker name M1 is used twice"},
      {"id,M 1\n,1\n1,A\n", "", "expected a marker name without white space"},
      {"id,M1\n1,1\n1,A\n", "", "line 2, field 1: expected an empty chromosome cell for the ID line"},
      {"id,M1\n", "", "expected a line of column names and a line of chromosomes, found 1 lines"},
  };
  for (const caseRow_t &c : cases) {
    SCOPED_TRACE(c.message);
    csvOptions_t o;
    o.cross = c.cross;
    imported_t r = importCsv(c.text, false, o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A rotated file names the line and column of the cell as it stands in the file.
  imported_t r = importCsv("id,,1,2\nM1,1,A,Q\n", true);
  EXPECT_FALSE(r.ok);
  // Q is the fourth cell of its line, after the marker name, the chromosome and individual 1; this
  // file has no position column.
  EXPECT_NE(r.err.find("line 2, column 4 (individual 2, marker M1)"), std::string::npos) << r.err;
}

TEST(ImportFormat, ToldFromTheContent) {
  struct caseRow_t {
    std::string text, format;
  } cases[] = {
      {"id,M1\n,1\n1,A\n", "csv"},
      {"id,,1,2\nM1,1,A,H\n", "csvr"},
      {"; family\nname = x\npopt = CP\n", "loc"},
      {"##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", "vcf"},
      {"data type f2 intercross\n", ""},
      {"just words\n", ""},
  };
  for (const caseRow_t &c : cases) {
    TempFile f(c.text);
    CapturedStream err(stderr);
    EXPECT_EQ(detectImportFormat(f.path()), c.format) << c.text;
    std::string messages = err.text();
    // Compares two truth values: an error naming the path must appear exactly when the expected
    // format is empty. A recognised file that also prints such an error fails, and so does an
    // unrecognised one that stays silent.
    EXPECT_EQ(messages.find("Error: " + f.path()) != std::string::npos, c.format.empty()) << messages;
  }
}

}  // namespace
}  // namespace qorv
