// qorv import and qorv export end to end: a VCF of the simulated full-sib
// family maps to its true groups and orders; R/qtl CSVs of the example
// crosses import to the same data as their data files; import, run, export
// and import again give the same data; refusals leave no file behind.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <random>

#include "cliTestUtil.h"
#include "data/genmap.h"
#include "requests/pedRequests.h"
#include "requests/twoPointRequest.h"

namespace qorv::test {
namespace {

// One marker line split into text. segType stays empty unless the file is read as outbred. Entry j
// of genotypes belongs to individual j, which familyVcf and csvOf rely on to keep the individuals
// aligned.
struct textMarker_t {
  std::string name, segType;
  std::vector<std::string> genotypes;  // outbred tokens, or one F2 code character each
};

// The markers of a data file, read as text (the example files are well formed).
std::vector<textMarker_t> readMarkers(const std::string &path, bool outbred) {
  std::vector<textMarker_t> markers;
  std::vector<std::string> lines = readLines(path);
  // The first two lines are headers, so markers start at index 2.
  for (size_t i = 2; i < lines.size(); i++) {
    std::istringstream words(lines[i]);
    textMarker_t m;
    words >> m.name;
    if (m.name.empty()) continue;
    // The comparison counts as 1 or 0, so "*m1" loses its star and "m1" stays as it is.
    m.name = m.name.substr(m.name[0] == '*');
    if (outbred) words >> m.segType;
    std::string w;
    while (words >> w) {
      if (outbred) {
        m.genotypes.push_back(w);
      } else {
        for (char c : w) m.genotypes.push_back(std::string(1, c));
      }
    }
    markers.push_back(m);
  }
  return markers;
}

// Writes alleles 1 and 2 as "1/2" or "2/1", one random draw deciding which. The slash marks an
// unphased call in VCF, so the import has to treat both orders alike.
std::string call(int a, int b, std::mt19937 &rng) {
  return rng() % 2 ? std::to_string(a) + "/" + std::to_string(b)
                   : std::to_string(b) + "/" + std::to_string(a);
}

// A VCF of the simulated family: each marker's letters become alleles drawn at
// random (so REF may be any parent's allele), with sites that do not segregate
// and sites with a missing parent in between.
std::string familyVcf(const std::vector<textMarker_t> &markers, int numInds) {
  // The seed is fixed and the draws use the generator's raw output, whose sequence the C++
  // standard defines, so each run of the test imports the same family.
  std::mt19937 rng(20261222);
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description="
      "\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tP1\tP2";
  for (int j = 0; j < numInds; j++) text += "\tkid" + std::to_string(j + 1);
  text += "\n";
  int pos = 0;
  // Appends one site 1000 bases after the last. Its alleles are the first numAlleles entries of
  // Bases, so at most four: with 3, REF is A and ALT is "C,G". gts holds P1, P2 and then the
  // children, in header order.
  auto line = [&](const std::string &id, int numAlleles, const std::vector<std::string> &gts) {
    static const char *const Bases[] = {"A", "C", "G", "T"};
    std::string alt;
    for (int a = 1; a < numAlleles; a++) alt += (a > 1 ? "," : "") + std::string(Bases[a]);
    text += "chr1\t" + std::to_string(pos += 1000) + "\t" + id + "\tA\t" + alt + "\t.\tPASS\t.\tGT";
    for (const std::string &g : gts) text += "\t" + g;
    text += "\n";
  };
  for (size_t k = 0; k < markers.size(); k++) {
    const textMarker_t &m = markers[k];
    // Skips the delimiters: "<abxcd>" gives "abcd", the mother's two letters and then the
    // father's.
    std::string letters = m.segType.substr(1, 2) + m.segType.substr(4, 2);
    std::string distinct;
    for (char c : letters) {
      if (distinct.find(c) == std::string::npos) distinct += c;
    }
    std::vector<int> allele(distinct.size());
    for (size_t a = 0; a < allele.size(); a++) allele[a] = static_cast<int>(a);
    // A Fisher-Yates shuffle: swapping keeps the numbers a permutation, so two different letters
    // cannot end up as the same allele.
    for (size_t a = allele.size(); a > 1; a--) std::swap(allele[a - 1], allele[rng() % a]);
    // Looks a letter up by its place in distinct. A child's letters must therefore occur in a
    // parent; otherwise find gives npos, which is no valid index.
    auto of = [&](char c) { return allele[distinct.find(c)]; };
    // A braced list is evaluated from left to right, so the mother's draw comes before the
    // father's and the text stays reproducible.
    std::vector<std::string> gts = {call(of(letters[0]), of(letters[1]), rng),
                                    call(of(letters[2]), of(letters[3]), rng)};
    for (const std::string &g : m.genotypes) gts.push_back(g == "--" ? "./." : call(of(g[0]), of(g[1]), rng));
    line(m.name, static_cast<int>(distinct.size()), gts);
    // With 24 markers k is 3, 11 and 19 here, which gives the three homozygous sites the test
    // counts.
    if (k % 8 == 3) {  // every parent homozygous: nothing segregates
      std::vector<std::string> flat = {"0/0", "1/1"};
      flat.resize(numInds + 2, "0/1");
      line("flat" + std::to_string(k), 2, flat);
    }
    // k is 6, 14 and 22, three more sites. gts is changed after the marker's own line was written,
    // so that line keeps its mother and this one repeats the other calls.
    if (k % 8 == 6) {  // the mother not called
      gts[0] = "./.";
      line("nomother" + std::to_string(k), static_cast<int>(distinct.size()), gts);
    }
  }
  return text;
}

bool writeBgzipped(const std::string &path, const std::string &text) {
  BGZF *fp = bgzf_open(path.c_str(), "w");
  if (!fp) return false;
  bool ok = bgzf_write(fp, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The close flushes what is still buffered, so its result counts too. It stands first so that
  // the file is closed even when the write fell short.
  return bgzf_close(fp) == 0 && ok;
}

TEST(CliImport, FamilyVcfMapsToItsTrueGroupsAndOrders) {
  TempDir dir;
  std::vector<textMarker_t> markers = readMarkers(exampleFile("sim-outbred.txt"), true);
  ASSERT_EQ(markers.size(), 24u);
  ASSERT_TRUE(writeBgzipped(dir.file("family.vcf.gz"), familyVcf(markers, 150)));
  runResult_t imp = runQorv({"import", dir.file("family.vcf.gz"), "-o", dir.file("family.txt"), "--mother",
                             "P1", "--father", "P2", "--report", dir.file("sites.tsv")});
  ASSERT_EQ(imp.status, 0) << imp.err;
  EXPECT_NE(imp.out.find("vcf: 30 markers read, 24 kept, 6 dropped"), std::string::npos) << imp.out;
  EXPECT_NE(imp.out.find("dropped      3  both parents homozygous"), std::string::npos) << imp.out;
  EXPECT_NE(imp.out.find("dropped      3  a parent missing"), std::string::npos) << imp.out;
  // A header row and one row for each of the 24 + 3 + 3 sites, kept or dropped.
  EXPECT_EQ(readTsv(dir.file("sites.tsv")).size(), 31u);

  runResult_t run = runQorv({"run", dir.file("family.txt"), "-d", dir.file("run"), "--threads", "2", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-outbred-truth.tsv"));
  EXPECT_EQ(compareGroups(readGroupsFile(dir.file("run/groups.tsv")), truth), "");
  for (int g = 1; g <= 3; g++) {
    EXPECT_EQ(compareOrder(readLines(dir.file("run/LG" + std::to_string(g) + "/order.txt")), truth), "") << g;
  }
  for (const char *format : {"rqtl", "mapchart", "json"}) {
    runResult_t exp = runQorv(
        {"export", dir.file("run"), "--format", format, "-o", dir.file(std::string("out.") + format)});
    EXPECT_EQ(exp.status, 0) << format << exp.err;
  }
  std::vector<std::string> csv = readLines(dir.file("out.rqtl"));
  // Names, chromosomes and positions come before the 150 individuals; csvOf writes two such rows,
  // as it has no positions to give.
  ASSERT_EQ(csv.size(), 3u + 150u);
  EXPECT_EQ(std::count(csv[0].begin(), csv[0].end(), ','), 24);
  EXPECT_NE(readWholeFile(dir.file("out.json")).find("\"positionFather\""), std::string::npos);
}

// Two markers give "id,M1,M2", then ",1,1", then rows such as "ind1,A,H". The chromosome row
// starts with an empty field because a comma precedes each 1. There must be at least one marker,
// and each needs as many genotypes as the first.
std::string csvOf(const std::vector<textMarker_t> &markers) {
  std::string text = "id", chroms, rows;
  for (const textMarker_t &m : markers) {
    text += "," + m.name;
    chroms += ",1";
  }
  text += "\n" + chroms + "\n";
  for (size_t j = 0; j < markers[0].genotypes.size(); j++) {
    text += "ind" + std::to_string(j + 1);
    for (const textMarker_t &m : markers) text += "," + m.genotypes[j];
    text += "\n";
  }
  return text;
}

// Lets unique_ptr free a pedigree through releasePedigree, also when a failed ASSERT leaves the
// test early.
struct pedFree_t {
  void operator()(pedigree_t *p) const { releasePedigree(p); }
};
using ped_t = std::unique_ptr<pedigree_t, pedFree_t>;

// Every marker's observations by name.
std::map<std::string, std::vector<obs_t>> observations(const pedigree_t *ped) {
  std::map<std::string, std::vector<obs_t>> rows;
  for (int i = 0; i < ped->numMarks; i++) {
    // Copies the numInds observations, so the map does not depend on the pedigree's lifetime. With
    // names as keys, two pedigrees compare equal whatever the order of their markers.
    rows[ped->markers[i].name] = std::vector<obs_t>(ped->markers[i].obs, ped->markers[i].obs + ped->numInds);
  }
  return rows;
}

TEST(CliImport, RqtlCsvOfACrossGivesTheSameTwoPointTable) {
  for (const char *example : {"backcross.txt", "sim-intercross.txt"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("cross.csv"), csvOf(readMarkers(exampleFile(example), false))));
    runResult_t imp = runQorv({"import", dir.file("cross.csv"), "-o", dir.file("cross.txt"), "-q"});
    ASSERT_EQ(imp.status, 0) << imp.err;
    ped_t original(readPedigree(exampleFile(example).c_str())),
        imported(readPedigree(dir.file("cross.txt").c_str()));
    ASSERT_TRUE(original && imported);
    EXPECT_EQ(observations(imported.get()), observations(original.get()));
    twoPointMatrix_t a = computeTwoPointMatrix(original.get()), b = computeTwoPointMatrix(imported.get());
    EXPECT_EQ(a.names, b.names);
    // Compared without a tolerance: the same observations in the same marker order have to give
    // identical numbers.
    EXPECT_EQ(a.lods, b.lods);
    EXPECT_EQ(a.dists, b.dists);
  }
}

TEST(CliImport, ImportRunExportImportGivesTheSameData) {
  TempDir dir;
  std::vector<textMarker_t> markers = readMarkers(exampleFile("sim-intercross.txt"), false);
  ASSERT_TRUE(writeFile(dir.file("first.csv"), csvOf(markers)));
  ASSERT_EQ(runQorv({"import", dir.file("first.csv"), "-o", dir.file("first.txt"), "-q"}).status, 0);
  ASSERT_EQ(runQorv({"run", dir.file("first.txt"), "-d", dir.file("run"), "--threads", "2", "-q"}).status, 0);
  runResult_t exp = runQorv({"export", dir.file("run"), "--format", "rqtl", "-o", dir.file("map.csv")});
  ASSERT_EQ(exp.status, 0) << exp.err;
  runResult_t again = runQorv({"import", dir.file("map.csv"), "-o", dir.file("second.txt"), "--write-orders",
                               dir.file("orders"), "-q"});
  ASSERT_EQ(again.status, 0) << again.err;
  ped_t first(readPedigree(dir.file("first.txt").c_str())),
      second(readPedigree(dir.file("second.txt").c_str()));
  ASSERT_TRUE(first && second);
  // The comparison goes by marker name, since the exported map may list the markers in another
  // order than first.txt.
  EXPECT_EQ(observations(second.get()), observations(first.get()));
  // The map's chromosomes come back as order files in map order, and evaluate.
  for (int g = 1; g <= 3; g++) {
    std::string lg = "LG" + std::to_string(g), orders = dir.file("orders/" + std::to_string(g) + ".txt");
    EXPECT_EQ(readLines(orders), readLines(dir.file("run/" + lg + "/order.txt"))) << lg;
    runResult_t map = runQorv({"map", dir.file("second.txt"), "--order", orders, "-o", dir.file(lg + ".tsv"),
                               "--threads", "1", "-q"});
    EXPECT_EQ(map.status, 0) << map.err;
  }
}

TEST(CliImport, RefusedInputWritesNothing) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("bad.csv"), "id,M1\n,1\n1,A\n2,Q\n"));
  ASSERT_TRUE(writeFile(dir.file("kept.txt"), "old contents\n"));
  // One output does not exist yet and the other does, so the refusal is tested both for creating a
  // file and for overwriting one.
  for (const std::string &out : {dir.file("new.txt"), dir.file("kept.txt")}) {
    runResult_t r = runQorv({"import", dir.file("bad.csv"), "-o", out, "--write-orders", dir.file("orders")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: " + dir.file("bad.csv") + ", line 4, field 2"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("orders")));
  EXPECT_EQ(readWholeFile(dir.file("kept.txt")), "old contents\n");
  // The folder holds no run, so there is no run.tsv to export from and the message has to name it.
  runResult_t r = runQorv({"export", dir.path(), "--format", "json", "-o", dir.file("run.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run.tsv"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("run.json")));
}

}  // namespace
}  // namespace qorv::test
