// What the command line reports is what the data say: unknown pairs as NA,
// links that need both LOD and fraction, options refused in plain words,
// phases where they belong, and runs that repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cliTestUtil.h"
#include "qorv/version.h"

namespace qorv::test {
namespace {

// Two linked blocks a and b whose markers are in repulsion across the blocks
// (θ about 0.93 with LOD above 7 between a1 and b1); d1 is typed with a only
// in the first 20 individuals, d2 with b only in the last 20 (d1-d2 shares
// nobody), and u in nobody.
const char *const Fixture =
    "data type f2 backcross\n40 8\n"
    "*a1 AAHHAAHHAAHHHAAAHAAAAHAHHHHHHAHAAAHAHHHH\n"
    "*a2 AAHAAAHHAAHHHAAAHHAAAHAHHHHHHAHAAAHAHHHH\n"
    "*a3 AAHAAAHHAHHHHAAAHHAAAHAHHHHHHAAAAAHAHHHH\n"
    "*b1 HHAAHAAAHHAAAHHHAHHHHAAAAAAAAHAHHAAHAAAA\n"
    "*b2 HHAAHAAAHHAHAHHHAHHHHAAAAAAAAHAHHAAHAAAA\n"
    "*d1 AAHHAAHHAAHHHAAAHAAA--------------------\n"
    "*d2 --------------------HAAAAAAAAHAHHAAHAAAA\n"
    "*u ----------------------------------------\n";

// Turns a groups.tsv (group, marker) round into marker to group, without the header row. The group
// is kept as text because it can also be a word such as unlinked.
std::map<std::string, std::string> groupOfMarker(const std::string &path) {
  std::map<std::string, std::string> group;
  std::vector<std::vector<std::string>> rows = readTsv(path);
  for (size_t i = 1; i < rows.size(); i++) group[rows[i][1]] = rows[i][0];
  return group;
}

// Follows one data set through twopoint, groups and map, to see that an unknown pair stays unknown
// and that a high LOD alone joins nothing.
TEST(CliHonest, UnknownPairsAreNAAndRepulsionNeverLinks) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("bc.txt"), Fixture));
  runResult_t pairs = runQorv({"twopoint", dir.file("bc.txt"), "-o", dir.file("pairs.tsv")});
  ASSERT_EQ(pairs.status, 0) << pairs.err;
  // Keyed by both names in the order of the file, so a pair is found only with the earlier marker
  // first: d1-d2, not d2-d1.
  std::map<std::string, std::vector<std::string>> byPair;
  for (const std::vector<std::string> &row : readTsv(dir.file("pairs.tsv")))
    byPair[row[0] + "-" + row[1]] = row;
  EXPECT_EQ(byPair["d1-d2"], (std::vector<std::string>{"d1", "d2", "NA", "NA", "NA"}));
  // u is the last marker of the file and therefore the second name in all of its seven pairs.
  for (const char *other : {"a1", "a2", "a3", "b1", "b2", "d1", "d2"}) {
    EXPECT_EQ(byPair[std::string(other) + "-u"][2], "NA") << other;
  }
  // Column 2 is the fraction and column 3 the LOD. This pair is well above the LOD limit of 3, so
  // only its fraction can keep the two blocks apart in the groups below.
  EXPECT_GT(std::stod(byPair["a1-b1"][2]), 0.5);
  EXPECT_GT(std::stod(byPair["a1-b1"][3]), 3);
  // Eight markers make 8 * 7 / 2 = 28 pairs. Eight are unknown: the seven with u, and d1-d2.
  EXPECT_NE(pairs.out.find("8 markers, 28 pairs"), std::string::npos) << pairs.out;
  EXPECT_NE(pairs.out.find("(8 pairs unknown: NA)"), std::string::npos) << pairs.out;

  runResult_t groups = runQorv({"groups", dir.file("bc.txt"), "-o", dir.file("groups.tsv")});
  ASSERT_EQ(groups.status, 0) << groups.err;
  std::map<std::string, std::string> group = groupOfMarker(dir.file("groups.tsv"));
  EXPECT_EQ(group["a1"], group["a2"]);
  // d1 joins the a block and d2 the b block although the two share no individual: each links
  // through the markers typed in the same half.
  EXPECT_EQ(group["a1"], group["d1"]);
  EXPECT_EQ(group["b1"], group["d2"]);
  EXPECT_NE(group["a1"], group["b1"]);
  EXPECT_EQ(group["u"], "unlinked");
  EXPECT_NE(
      groups.err.find("Warning: 1 marker without an informative observation (typed in nobody), left out "
                      "of groups and maps: u\n"),
      std::string::npos)
      << groups.err;
  // The four are a1, a2, a3 and d1; b1, b2 and d2 form the second group, and u is the unlinked
  // marker.
  EXPECT_NE(groups.out.find("LG1\t4 markers"), std::string::npos) << groups.out;
  EXPECT_NE(groups.out.find("2 groups and 1 unlinked marker at LOD 3"), std::string::npos) << groups.out;

  // Even at the loosest limit, more recombinants than not is no linkage.
  runResult_t loose = runQorv({"groups", dir.file("bc.txt"), "--max-rf", "0.5", "-o", dir.file("loose.tsv")});
  ASSERT_EQ(loose.status, 0) << loose.err;
  // The files must agree byte for byte, so raising the limit to 0.5 neither joins the blocks nor
  // moves any marker.
  EXPECT_EQ(readWholeFile(dir.file("loose.tsv")), readWholeFile(dir.file("groups.tsv")));

  // A map of a marker typed in nobody leaves it out.
  runResult_t map = runQorv({"map", dir.file("bc.txt"), "--markers", "a1,u,a2", "-o", dir.file("map.tsv")});
  ASSERT_EQ(map.status, 0) << map.err;
  EXPECT_NE(map.out.find("2 markers,"), std::string::npos) << map.out;
  EXPECT_EQ(readWholeFile(dir.file("map.tsv")).find("\nu "), std::string::npos);
}

// Adds one bad option at a time to a command that is otherwise complete, so the refusal can only
// come from that option.
TEST(CliHonest, OptionsOutOfRangeAreRefusedInPlainWords) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("bc.txt"), Fixture));
  struct optionCase_t {
    std::vector<std::string> options;
    std::string message;
  };
  // nan has rows of its own because every ordered comparison with it is false: a check that only
  // asks whether the value is below 0 or above 0.5 would let it pass.
  const std::vector<optionCase_t> cases = {
      {{"--threads", "-1"}, "--threads must be 0 (every core) or a positive number, not -1"},
      {{"--threads", "1.5"}, "--threads must be 0 (every core) or a positive number, not 1.5"},
      {{"--lod", "nan"}, "--lod must be a number of 0 or more, not nan"},
      {{"--lod", "inf"}, "--lod must be a number of 0 or more, not inf"},
      {{"--lod", "-2"}, "--lod must be a number of 0 or more, not -2"},
      {{"--max-rf", "0.6"}, "--max-rf must be a fraction from 0 to 0.5, not 0.6"},
      {{"--max-rf", "nan"}, "--max-rf must be a fraction from 0 to 0.5, not nan"},
  };
  for (const optionCase_t &c : cases) {
    std::vector<std::string> args = {"groups", dir.file("bc.txt"), "-o", dir.file("g.tsv")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    runResult_t r = runQorv(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The size limit keeps the answer to the complaint itself, without pages of usage text around
    // it.
    EXPECT_LT(r.err.size(), 400u) << r.err;
  }
  // The seed is tried with map instead of groups, hence the run outside the table. The upper end
  // in the message is 2^32 - 1.
  runResult_t seed = runQorv({"map", dir.file("bc.txt"), "--seed", "-3", "-o", dir.file("m.tsv")});
  EXPECT_EQ(seed.status, 2);
  EXPECT_NE(seed.err.find("--seed must be a whole number from 0 to 4294967295"), std::string::npos)
      << seed.err;
  // Every run of the table named this output file, so one check shows that none of them wrote it
  // before refusing.
  EXPECT_FALSE(std::filesystem::exists(dir.file("g.tsv")));
}

TEST(CliHonest, PhaseRefusesCrossesAndTwopointPhasesOutbredData) {
  TempDir dir;
  for (const char *cross : {"backcross.txt", "intercross.txt"}) {
    runResult_t r = runQorv({"phase", exampleFile(cross), "-o", dir.file("phases.txt")});
    // Status 1 and not 2: the command line is in order, and only the content of the data file
    // rules out phasing.
    EXPECT_EQ(r.status, 1) << cross;
    EXPECT_NE(r.err.find("only an outbred family is phased"), std::string::npos) << r.err;
    // A single line break means that the message is one line with nothing before or after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("phases.txt")));
  }
  // Phased, the fractions of linked outbred markers stay below 0.5; as coded
  // some pairs are in repulsion and show above it.
  std::string data = exampleFile("sim-outbred.txt");
  ASSERT_EQ(runQorv({"twopoint", data, "-q", "-o", dir.file("phased.tsv")}).status, 0);
  ASSERT_EQ(runQorv({"twopoint", data, "-q", "--unphased", "-o", dir.file("raw.tsv")}).status, 0);
  ASSERT_EQ(
      runQorv({"phase", data, "-q", "-o", dir.file("p.txt"), "--write-data", dir.file("pd.txt")}).status, 0);
  // Goes the long way round: phase writes the phased data, and twopoint reads them as they are
  // coded. The result must equal what twopoint gives when it phases by itself.
  ASSERT_EQ(
      runQorv({"twopoint", dir.file("pd.txt"), "-q", "--unphased", "-o", dir.file("byhand.tsv")}).status, 0);
  EXPECT_EQ(readWholeFile(dir.file("phased.tsv")), readWholeFile(dir.file("byhand.tsv")));
  // Without this check the comparison above would also hold if phasing changed nothing.
  EXPECT_NE(readWholeFile(dir.file("phased.tsv")), readWholeFile(dir.file("raw.tsv")));
}

TEST(CliHonest, RunSplitsAGroupWhoseMapHasAnUnlinkedInterval) {
  // a and b recombine in 24 of 40 individuals (θ 0.6, LOD below 1); c is
  // typed only where a1 and b1 agree and links to both with LOD 4.8: one
  // group, whose map has an interval of θ 0.5.
  TempDir dir;
  // The LOD of 4.8 comes from the 16 individuals in which c is typed: with no recombinant among
  // them it is 16 * log10(2) = 4.82.
  ASSERT_TRUE(writeFile(dir.file("bc.txt"),
                        "data type f2 backcross\n40 5\n"
                        "*a1 HHAHAAAAHHAHAAAAHHAHAAAHAAAAAAAAHHAAAAHH\n"
                        "*a2 HHAHHAAAHHAHAAAAHHAHAAAHAAAAAAAAHHAAAAHH\n"
                        "*b1 AAHHHHAAHAHAAAAHAHHAAHHAAHHAAHAHAHAHHHAH\n"
                        "*b2 AAHHHHAAHAHAAAAHAHHAAHHAAHHAAHHHAHAHHHAH\n"
                        "*c ---H--AAH---AAA--H--A---A--AA-A--HA----H\n"));
  runResult_t r = runQorv({"run", dir.file("bc.txt"), "-d", dir.file("run")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: LG1 split between "), std::string::npos) << r.err;
  // The warning about the split must be the only line on stderr.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The parts get folders of their own, and none may be left under the name of the undivided
  // group.
  EXPECT_FALSE(std::filesystem::exists(dir.file("run/LG1")));
  std::map<std::string, std::string> group = groupOfMarker(dir.file("run/groups.tsv"));
  EXPECT_EQ(group["a1"], group["a2"]);
  EXPECT_EQ(group["b1"], group["b2"]);
  EXPECT_NE(group["a1"], group["b1"]);
  // Goes by marker, so the report of a group is read once for each of its markers. Unlinked
  // markers are passed over, as they belong to no group with a map.
  for (const auto &[marker, name] : group) {
    if (name == "unlinked") continue;
    std::vector<std::vector<std::string>> report = readTsv(dir.file("run/LG" + name + "/report.tsv"));
    // More than two rows means a header and at least two markers. The loop below leaves out the
    // header and the last row, so it then compares at least one value.
    ASSERT_GT(report.size(), 2u) << name;
    for (size_t i = 1; i + 1 < report.size(); i++) EXPECT_LT(std::stod(report[i][2]), 150) << name;
  }
  runResult_t exported =
      runQorv({"export", dir.file("run"), "--format", "mapchart", "-o", dir.file("m.txt")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // The name of the part, with its letter, has to reach the export, which is given nothing but the
  // run folder.
  EXPECT_NE(readWholeFile(dir.file("m.txt")).find("group LG1a\n"), std::string::npos);
}

TEST(CliHonest, InputMessagesSayWhatWasExpected) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("empty.txt"), ""));
  ASSERT_TRUE(writeFile(dir.file("table.csv"), "id,m1,m2\n,1,1\n1,AA,AB\n"));
  // The length is given because the text holds zero bytes; built from the literal alone, the
  // string would end after four characters.
  ASSERT_TRUE(writeFile(dir.file("binary.dat"), std::string("BAM\1\0\0\0\0", 8)));
  // X is no observation of a backcross, so this file is of the right kind with one bad character
  // in its second marker.
  ASSERT_TRUE(writeFile(dir.file("bad.txt"), "data type f2 backcross\n4 2\n*m1 AAHH\n*m2 AXHH\n"));
  ASSERT_TRUE(
      writeFile(dir.file("extra.txt"), "data type f2 backcross\n4 2\n*m1 AAHH\n*m2 AAHH\n*m3 AHHH\n"));
  std::filesystem::create_directory(dir.file("folder"));
  struct inputCase_t {
    std::string file, message;
  };
  const std::vector<inputCase_t> cases = {
      {"empty.txt", "empty.txt is empty: expected a qorv data file"},
      {"table.csv", "table.csv looks like a CSV table: expected a qorv data file"},
      {"binary.dat", "binary.dat is a binary file, not text: expected"},
      {"folder", "folder is a folder: expected"},
      {"bad.txt", "Allowed observation characters in this file: A H -"},
  };
  for (const inputCase_t &c : cases) {
    runResult_t r = runQorv({"groups", dir.file(c.file), "-o", dir.file("g.tsv")});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The other inputs are no qorv data files at all, so their message must point to the import
    // command. bad.txt is one already, and its message names the allowed characters instead.
    if (c.file != "bad.txt") {
      EXPECT_NE(r.err.find("qorv import"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("g.tsv")));
  // More markers than declared is a warning and not an error: the command has to finish with
  // status 0.
  runResult_t extra = runQorv({"twopoint", dir.file("extra.txt"), "-o", dir.file("p.tsv")});
  EXPECT_EQ(extra.status, 0) << extra.err;
  EXPECT_NE(
      extra.err.find("Warning: " + dir.file("extra.txt") + " holds 3 markers but its header declares 2"),
      std::string::npos)
      << extra.err;
}

// Every file of a run folder, by its path inside the folder.
std::map<std::string, std::string> folderFiles(const std::string &dir) {
  // Paths relative to the folder make two runs comparable although their folders have different
  // names, and the sorted map makes the unspecified order of the directory walk irrelevant. Only
  // regular files count, so an empty subfolder goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), dir).string()] = readWholeFile(entry.path().string());
  }
  return files;
}

// Runs the same data and seed three times, twice on one thread and once on 15, and compares all
// files written; then checks the settings that the run recorded.
TEST(CliHonest, RunsRepeatAtAnyThreadCountAndRecordTheirSettings) {
  TempDir dir;
  std::string data = exampleFile("sim-intercross.txt");
  for (const char *name : {"one", "again", "fifteen"}) {
    std::string threads = std::string(name) == "fifteen" ? "15" : "1";
    runResult_t r = runQorv({"run", data, "-q", "-d", dir.file(name), "--threads", threads, "--seed", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::map<std::string, std::string> one = folderFiles(dir.file("one")),
                                     again = folderFiles(dir.file("again")),
                                     fifteen = folderFiles(dir.file("fifteen"));
  EXPECT_EQ(one, again);
  // Equal counts come first because the loop only visits the files of the first run; a file that
  // only the third run wrote would otherwise be missed.
  ASSERT_EQ(one.size(), fifteen.size());
  // Compared file by file, so that a failure names the file. A path the third run lacks yields an
  // empty text here.
  for (const auto &[path, text] : one) EXPECT_EQ(text, fifteen[path]) << path;
  // Apart from the data and the seed these are defaults, recorded although the command line did
  // not give them. Thread count and output folder are not in the file; either would make the runs
  // above differ.
  EXPECT_EQ(one["run.tsv"], "data\t" + data +
                                "\npopulation\tintercross (F2)\nlod\t3\nmax-rf\t0.3\nseed\t7\n"
                                "version\t" QORV_VERSION "\nmethod\tauto\nbins\ton\n");
  EXPECT_NE(one["index.html"].find("seeded with 7"), std::string::npos);
  runResult_t exported = runQorv({"export", dir.file("one"), "--format", "json", "-o", dir.file("run.json")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // The limit was never passed to export, so it has to come from the run folder.
  EXPECT_NE(readWholeFile(dir.file("run.json")).find("\"lod\": 3"), std::string::npos);
}

}  // namespace
}  // namespace qorv::test
