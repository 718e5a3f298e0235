// VCF import: segregation types and offspring codes from the parents' calls,
// the sites dropped and why, plain, bgzipped and BCF input, and refusals.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <cmath>
#include <cstdio>

#include "common/testUtil.h"
#include "data/import/importers.h"

namespace qorv {
namespace {

using test::CapturedStream;
using test::TempFile;

// Declares what site() writes: both contigs and the GT, GQ and DP fields. The sample columns are
// fixed as mom, dad, k1 to k4, so every list of calls passed to site() must have six entries in
// that order.
const char *const Header =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##contig=<ID=chr2>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tmom\tdad\tk1\tk2\tk3\tk4\n";

// One record: the calls of mom, dad and k1..k4 (GT:GQ:DP with GQ and DP 30).
std::string site(const std::string &chrom, int pos, const std::string &id, const std::string &alt,
                 const std::vector<std::string> &gts) {
  std::string line =
      chrom + "\t" + std::to_string(pos) + "\t" + id + "\tA\t" + alt + "\t.\tPASS\t.\tGT:GQ:DP";
  // A call containing a colon is taken as complete, which lets a test set its own quality or
  // depth: "0/1:5:30" stays as it is, while "0/1" becomes "0/1:30:30".
  for (const std::string &gt : gts) line += "\t" + (gt.find(':') == std::string::npos ? gt + ":30:30" : gt);
  return line + "\n";
}

struct imported_t {
  bool ok = false;
  importData_t data;
  importSummary_t summary;
  std::string err;
};

// Takes a path, not the text, so that one file can be imported with several options, and so that
// compressed files and a path that does not exist go through the same call.
imported_t importText(const std::string &path, const vcfOptions_t &o) {
  imported_t r;
  CapturedStream err(stderr);
  r.ok = importVcf(path, o, &r.data, &r.summary);
  r.err = err.text();
  return r;
}

// The smallest options for an outbred family; tests change their own copy. With no samples listed,
// the four columns that are not parents become the offspring.
vcfOptions_t family() {
  vcfOptions_t o;
  o.mother = "mom";
  o.father = "dad";
  return o;
}

// The observations Qorv's own reader gives the imported data file.
std::vector<std::vector<obs_t>> readBack(const importData_t &data) {
  pedigree_t ped;
  std::string messages;
  // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
  // void.
  EXPECT_EQ(test::readPedText(&ped, dataFileText(data), &messages), 1) << messages;
  std::vector<std::vector<obs_t>> rows;
  for (int i = 0; i < ped.numMarks; i++)
    rows.emplace_back(ped.markers[i].obs, ped.markers[i].obs + ped.numInds);
  return rows;
}

TEST(ImportVcf, TypesAndCodesFollowTheParentsWhicheverAlleleIsRef) {
  // Each case: parents' calls, offspring calls, the type, the offspring's states.
  struct caseRow_t {
    std::string alt, mom, dad;
    std::vector<std::string> kids;
    std::string type;
    // One mask per offspring, bit s standing for state s = m + 2p. For <lmxll> only the mother's
    // allele is visible, so her first allele gives states 0 and 2 (5) and her second gives 1 and 3
    // (10); <nnxnp> likewise gives 3 or 12 for the father. A missing or impossible call leaves all
    // four states open (15). The two <hkxhk> cases differ only in how the mother's call is
    // written: her first allele becomes h, so 1/1 is 8 in one and 1 in the other.
    std::vector<obs_t> obs;
  } cases[] = {
      {"C", "0/1", "0/0", {"0/0", "0/1", "1/0", "./."}, "<lmxll>", {5, 10, 10, 15}},
      {"C", "1/0", "1/1", {"1/1", "0/1", "1|1", "0/0"}, "<lmxll>", {5, 10, 5, 15}},  // 0/0 impossible
      {"C", "0/0", "1/0", {"0/0", "0/1", "0/0", "0/0"}, "<nnxnp>", {3, 12, 3, 3}},
      {"C", "0/1", "0/1", {"0/0", "0/1", "1/1", "1/0"}, "<hkxhk>", {1, 6, 8, 6}},
      {"C", "1/0", "0/1", {"1/1", "0/1", "0/0", "./."}, "<hkxhk>", {1, 6, 8, 15}},
      {"C,G", "0/1", "2/0", {"0/0", "1/0", "0/2", "1/2"}, "<efxeg>", {1, 2, 4, 8}},
      {"C,G,T", "2/3", "0/1", {"2/0", "3/0", "2/1", "3/1"}, "<abxcd>", {1, 2, 4, 8}},
      {"C,G", "0/1", "2/2", {"0/2", "1/2", "2/2", "0/1"}, "<lmxll>", {5, 10, 15, 15}},  // father's allele
                                                                                        // unshared
  };
  std::string text = Header;
  int pos = 1;
  for (const caseRow_t &c : cases) {
    std::vector<std::string> gts = {c.mom, c.dad};
    gts.insert(gts.end(), c.kids.begin(), c.kids.end());
    // Positions 100, 200, ... matter beyond order: with "." as the ID the marker is named after
    // its position, and a repeated name would be dropped as a duplicate.
    text += site("chr1", pos++ * 100, ".", c.alt, gts);
  }
  TempFile vcf(text);
  imported_t r = importText(vcf.path(), family());
  ASSERT_TRUE(r.ok) << r.err;
  // Fatal on purpose, since the loop below indexes the markers and rows by case number.
  ASSERT_EQ(r.data.markers.size(), std::size(cases));
  std::vector<std::vector<obs_t>> rows = readBack(r.data);
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(r.data.markers[k].segType, cases[k].type);
    EXPECT_EQ(rows[k], cases[k].obs);
  }
  EXPECT_EQ(r.data.markers[0].name, "chr1_100");  // no ID: chromosome and position
  EXPECT_EQ(r.data.individuals, (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
  EXPECT_EQ(r.summary.impossibleCalls, 3);  // 0/0 of case 2, 2/2 and 0/1 of the last case
}

TEST(ImportVcf, DropsUnusableSitesAndCountsEachReason) {
  std::string text = std::string(Header) +
                     site("chr1", 100, "both_hom", "C", {"0/0", "1/1", "0/1", "0/1", "0/1", "0/1"}) +
                     site("chr1", 200, "no_mom", "C", {"./.", "0/1", "0/1", "0/1", "0/0", "0/1"}) +
                     site("chr1", 300, "low_gq", "C", {"0/1:5:30", "0/0", "0/1", "0/0", "0/0", "0/1"}) +
                     site("chr1", 400, "low_dp", "C", {"0/1", "0/0:30:2", "0/1", "0/0", "0/0", "0/1"}) +
                     site("chr1", 500, "sparse", "C", {"0/1", "0/0", "./.", "./.", "1/1", "0/1"}) +
                     site("chr2", 50, "good", "C", {"0/1", "0/0", "0/1", "0/0", "0/0", "0/1"}) +
                     site("chr2", 60, "good", "C", {"0/1", "0/0", "0/1", "0/0", "0/0", "0/1"});
  TempFile vcf(text);
  vcfOptions_t o = family();
  o.minGq = 20;
  o.minDp = 10;
  o.maxMissing = 0.5;  // "sparse": two missing and one impossible of four
  imported_t r = importText(vcf.path(), o);
  ASSERT_TRUE(r.ok) << r.err;
  // Each site but the first "good" fails for one reason, so 7 read gives 1 kept and 6 dropped. In
  // "sparse", the 1/1 offspring is impossible for parents 0/1 and 0/0 and counts as missing, which
  // makes 3 of 4, or 0.75, above the limit of 0.5.
  EXPECT_EQ(r.summary.read, 7);
  EXPECT_EQ(r.summary.kept, 1);
  std::map<std::string, int> expected = {{"both parents homozygous", 1},
                                         {"a parent missing", 1},
                                         {"a parent's call below --min-gq (or without GQ)", 1},
                                         {"a parent's call below --min-dp (or without DP)", 1},
                                         {"offspring missing above --max-missing", 1},
                                         {"duplicate marker name", 1}};
  EXPECT_EQ(r.summary.dropped, expected);
  ASSERT_EQ(r.data.markers.size(), 1u);
  EXPECT_EQ(r.data.markers[0].name, "good");
  // Dropped sites get a record too, in file order, so index 1 is "no_mom".
  EXPECT_EQ(r.summary.records.size(), 7u);
  EXPECT_EQ(r.summary.records[1].fate, "a parent missing");
  // Without the thresholds the quality sites stay and only the sparse one is judged by missingness.
  imported_t loose = importText(vcf.path(), family());
  // Three sites still go: the homozygous parents, the missing mother and the duplicate name. That
  // leaves low_gq, low_dp, sparse and the first good.
  EXPECT_EQ(loose.summary.kept, 4);
}

TEST(ImportVcf, BackcrossAndIntercrossFromTwoInbredParents) {
  std::string text = std::string(Header) +
                     site("chr1", 100, "m1", "C", {"0/0", "1/1", "0/0", "0/1", "1/1", "./."}) +
                     site("chr1", 200, "m2", "C", {"1/1", "0/0", "1/1", "1/0", "0/0", "1/1"}) +
                     site("chr1", 300, "het", "C", {"0/1", "0/0", "0/0", "0/1", "1/1", "0/0"});
  TempFile vcf(text);
  vcfOptions_t o;
  o.parentA = "mom";
  o.parentB = "dad";
  o.cross = "f2";
  imported_t f2 = importText(vcf.path(), o);
  ASSERT_TRUE(f2.ok) << f2.err;
  ASSERT_EQ(f2.data.markers.size(), 2u);
  EXPECT_EQ(f2.data.population, ImportIntercross);
  // In m1 parent A is 0/0, so 0/0 reads A and 1/1 reads B; in m2 she is 1/1 and the letters swap.
  EXPECT_EQ(f2.data.markers[0].genotypes, (std::vector<std::string>{"A", "H", "B", "-"}));
  EXPECT_EQ(f2.data.markers[1].genotypes,
            (std::vector<std::string>{"A", "H", "B", "A"}));  // A is parent A's allele
  // One site is lost, "het", whose first parent is heterozygous and so fixes no allele for A. Only
  // the count is checked, not the wording of the reason.
  EXPECT_EQ(f2.summary.dropped.begin()->second, 1);
  o.cross = "bc";
  imported_t bc = importText(vcf.path(), o);
  ASSERT_TRUE(bc.ok) << bc.err;
  EXPECT_EQ(bc.data.markers[0].genotypes, (std::vector<std::string>{"A", "H", "-", "-"}));  // BB: impossible
  // One in each kept marker: the third offspring is homozygous for parent B's allele, 1/1 in m1
  // and 0/0 in m2, which a backcross to A cannot give.
  EXPECT_EQ(bc.summary.impossibleCalls, 2);
  // Read back as a backcross, A is 5 and H is 10, the same masks as ll and lm; both dashes are 15.
  EXPECT_EQ(readBack(bc.data)[0], (std::vector<obs_t>{5, 10, 15, 15}));
}

// The fixture again through htslib's writers: bgzipped text and BCF.
bool rewrite(const std::string &from, const std::string &to, const char *mode) {
  htsFile *in = hts_open(from.c_str(), "r"), *out = hts_open(to.c_str(), mode);
  bcf_hdr_t *hdr = in ? bcf_hdr_read(in) : nullptr;
  bool ok = in && out && hdr && bcf_hdr_write(out, hdr) == 0;
  bcf1_t *rec = bcf_init();
  while (ok && bcf_read(in, hdr, rec) == 0) ok = bcf_write(out, hdr, rec) == 0;
  bcf_destroy(rec);
  // Opening either file or reading the header may have failed, so each handle is released only if
  // it exists.
  if (hdr) bcf_hdr_destroy(hdr);
  if (in) hts_close(in);
  // Closing writes out what is still buffered, so its result counts towards success. It stands
  // first in the condition so that the file is closed even when ok is already false.
  if (out) ok = hts_close(out) == 0 && ok;
  return ok;
}

TEST(ImportVcf, PlainBgzippedAndBcfReadTheSame) {
  std::string text = std::string(Header) +
                     site("chr1", 100, "m1", "C", {"0/1", "0/0", "0/0", "0/1", "0/1", "0/0"}) +
                     site("chr2", 100, "m2", "C,G", {"0/1", "0/2", "0/0", "1/2", "0/2", "./."});
  // gz and bcf start as empty files that only reserve unique paths; rewrite() fills them and the
  // destructors remove them.
  TempFile vcf(text), gz, bcf;
  ASSERT_TRUE(rewrite(vcf.path(), gz.path(), "wz"));
  ASSERT_TRUE(rewrite(vcf.path(), bcf.path(), "wb"));
  imported_t plain = importText(vcf.path(), family());
  ASSERT_TRUE(plain.ok) << plain.err;
  // The temporary names have no extension, so the format has to be recognised from the content.
  // The site with two alternative alleles makes the comparison cover more than biallelic records.
  for (const TempFile *f : {&gz, &bcf}) {
    EXPECT_EQ(detectImportFormat(f->path()), "vcf");
    imported_t other = importText(f->path(), family());
    ASSERT_TRUE(other.ok) << other.err;
    EXPECT_EQ(dataFileText(other.data), dataFileText(plain.data));
  }
  EXPECT_EQ(detectImportFormat(vcf.path()), "vcf");
}

TEST(ImportVcf, RefusalsNameTheFileAndWhatWasExpected) {
  std::string good =
      std::string(Header) + site("chr1", 100, "m1", "C", {"0/1", "0/0", "0/0", "0/1", "0/1", "0/0"});
  struct caseRow_t {
    std::string text;
    vcfOptions_t opts;
    std::string message;
  };
  vcfOptions_t noFather = family(), unknown = family(), sameParent = family(), parentKid = family();
  // Each variant spoils one setting of a valid family: no father, a father absent from the header,
  // one sample as both parents, and a parent listed among the offspring.
  noFather.father = "";
  unknown.father = "papa";
  sameParent.father = "mom";
  parentKid.samples = {"k1", "dad"};
  std::vector<caseRow_t> cases = {
      {good, noFather, "needs --mother and --father"},
      {good, unknown, "the header names no sample papa (expected the father among its 6 samples)"},
      {good, sameParent, "the two parents are the same sample mom"},
      {good, parentKid, "sample dad is a parent and cannot be listed as offspring"},
      {good + "chr1\tnotanumber\tm2\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\t0/1\t0/1\t0/0\n", family(),
       "record 2 (chr1): expected a position and 6 sample columns"},
      {good + "chr1\t200\tm2\tA\n", family(), "record 2 (chr1): expected a position and 6 sample columns"},
      {good + "chr1\t200\tm2\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\n", family(), "record 2 cannot be read"},
      {"not a vcf\n", family(), "no VCF header"},
  };
  // The malformed lines follow one good record, which is why the messages speak of record 2; the
  // importer must fail as a whole even though the first record was readable.
  for (const caseRow_t &c : cases) {
    SCOPED_TRACE(c.message);
    TempFile vcf(c.text);
    imported_t r = importText(vcf.path(), c.opts);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  imported_t missing = importText("/nonexistent/x.vcf", family());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("/nonexistent/x.vcf"), std::string::npos);
}

TEST(ImportVcf, DistortionIsTestedAgainstTheTypesRatio) {
  // The arguments are the familiar 5% critical values for 1, 2 and 3 degrees of freedom, so each
  // upper tail must come out as 0.05.
  EXPECT_NEAR(chiSquareUpperTail(3.841459, 1), 0.05, 1e-6);
  EXPECT_NEAR(chiSquareUpperTail(5.991465, 2), 0.05, 1e-6);
  EXPECT_NEAR(chiSquareUpperTail(7.814728, 3), 0.05, 1e-6);
  // hkxhk expects 1:2:1; 10 hh, 20 hk, 10 kk fits, 20 hh 10 hk 10 kk does not.
  importMarker_t fits, skewed;
  fits.segType = skewed.segType = "<hkxhk>";
  for (int i = 0; i < 40; i++) {
    // Over 40 offspring this gives 10 hh, 20 hk and 10 kk for fits, and 20, 10 and 10 for skewed.
    fits.genotypes.push_back(i < 10 ? "hh" : i < 30 ? "hk" : "kk");
    skewed.genotypes.push_back(i < 20 ? "hh" : i < 30 ? "hk" : "kk");
  }
  // h- may be hh or hk and belongs to no single class. If it were counted, the total would be 41
  // and the statistic below could not be exactly 0.
  fits.genotypes.push_back("h-");  // partial classes are left out
  double chi, p;
  segregationTest(ImportOutbred, fits, &chi, &p);
  EXPECT_EQ(chi, 0);
  EXPECT_EQ(p, 1);
  segregationTest(ImportOutbred, skewed, &chi, &p);
  EXPECT_NEAR(chi, 15.0, 1e-12);  // (20-10)^2/10 + (10-20)^2/20 + 0
  // Three classes leave two degrees of freedom, for which the upper tail is exp(-chi/2), here
  // exp(-7.5) or about 0.00055.
  EXPECT_NEAR(p, std::exp(-7.5), 1e-12);
  importData_t data;
  data.population = ImportOutbred;
  data.markers = {fits, skewed};
  data.markers[0].name = "fits";
  data.markers[1].name = "skewed";
  importSummary_t summary;
  // The threshold of 0.001 lies between the two p values: fits has 1 and stays, skewed has about
  // 0.00055 and is removed from data and counted in the summary.
  applyDistortion(&data, &summary, 0.001);
  ASSERT_EQ(data.markers.size(), 1u);
  EXPECT_EQ(data.markers[0].name, "fits");
  EXPECT_EQ(summary.dropped["segregation distortion p below --max-distortion"], 1);
}

}  // namespace
}  // namespace qorv
