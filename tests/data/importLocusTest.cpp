// Locus files of a CP family: header, loci over several lines, comments,
// individual names, and refusals naming the line.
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

imported_t importLoc(const std::string &text) {
  TempFile file(text);
  imported_t r;
  CapturedStream err(stderr);
  r.ok = importLocusFile(file.path(), &r.data, &r.summary);
  r.err = err.text();
  return r;
}

// The genotypes of m2 run over two lines with a comment between them, and m1 and m3 carry the
// bracketed fields {00} and (a,b), which must not be taken for genotypes.
const char *const Family =
    "; a small CP family\n"
    "name = fam 1 x fam 2\n"
    "popt = CP ; cross pollinator\n"
    "nloc = 3\n"
    "nind = 4\n"
    "\n"
    "m1 <abxcd> {00} ac ad bc bd\n"
    "m2 <lmxll> ll lm ; the rest follows\n"
    "   ll --\n"
    "m3 <hkxhk> (a,b) hh hk k- h-\n"
    "\n"
    "individual names:\n"
    "i1\ni2\ni3\ni4\n";

TEST(ImportLocus, ReadsLociAsTheOutbredReaderSeesThem) {
  imported_t r = importLoc(Family);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.data.individuals, (std::vector<std::string>{"i1", "i2", "i3", "i4"}));
  std::string text = dataFileText(r.data);
  // The second line gives individuals before markers, so nind = 4 and nloc = 3 become "4 3".
  EXPECT_EQ(
      text,
      "data type outbred\n4 3\n*m1 <abxcd> ac ad bc bd\n*m2 <lmxll> ll lm ll --\n*m3 <hkxhk> hh hk k- h-\n");
  pedigree_t ped;
  std::string messages;
  ASSERT_EQ(test::readPedText(&ped, text, &messages), 1) << messages;
  // Bit s of an observation stands for inheritance state s. For <hkxhk>, hh is state 0 (1), hk is
  // states 1 and 2 (2 + 4 = 6), k- is all but hh (2 + 4 + 8 = 14) and h- is all but kk (1 + 2 + 4
  // = 7).
  EXPECT_EQ(std::vector<obs_t>(ped.markers[2].obs, ped.markers[2].obs + 4),
            (std::vector<obs_t>{1, 6, 14, 7}));
}

TEST(ImportLocus, RefusalsNameTheLine) {
  struct caseRow_t {
    std::string text, message;
  } cases[] = {
      {"popt = F2\nnloc = 1\nnind = 1\nm1 <lmxll> ll\n", "line 1: expected popt = CP"},
      {"popt = CP\nnind = 1\nm1 <lmxll> ll\n", "expected a header line \"nloc = ...\""},
      {"popt = CP\nnloc = x\nnind = 1\n", "line 2: expected a count after nloc ="},
      {"popt = CP\nnloc = 1\nnind = 2\nm1 <lmxll> ll\n", "line 4: locus m1: expected 2 genotypes, found 1"},
      {"popt = CP\nnloc = 1\nnind = 2\nm1 <lmxll> ll\nindividual names:\na\nb\n",
       "expected 2 genotypes, found 1"},
      {"popt = CP\nnloc = 1\nnind = 2\nm1 <lmxll>\n ll np\n",
       "line 5: locus m1, individual 2: expected a genotype of <lmxll>"},
      {"popt = CP\nnloc = 1\nnind = 1\nm1 lmxll ll\n",
       "line 4: locus m1: expected a segregation type such as <lmxll>"},
      {"popt = CP\nnloc = 2\nnind = 1\nm1 <lmxll> ll\n",
       "the header says nloc = 2, but the file holds 1 loci"},
      {"popt = CP\nnloc = 1\nnind = 1\nm1 <lmxll> ll\nm2 <lmxll> ll\n",
       "line 5: expected the end of the file"},
      {"popt = CP\nnloc = 2\nnind = 1\nm1 <lmxll> ll\nm1 <lmxll> lm\n",
       "line 5: locus name m1 is used twice"},
      {"popt = CP\nnloc = 1\nnind = 2\nm1 <lmxll> ll lm\nindividual names:\na\n",
       "expected 2 individual names, found 1"},
  };
  for (const caseRow_t &c : cases) {
    SCOPED_TRACE(c.message);
    imported_t r = importLoc(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qorv
