// qorv run on the simulated examples: the groups, map orders and phases it
// finds against the truth the generator wrote, and the files it leaves.
#include <gtest/gtest.h>

#include "cliCommon.h"
#include "cliTestUtil.h"

namespace qorv::test {
namespace {

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The checks both populations share: one folder per true group holding the
// order in truth order (or reversed), a report in that order with the given
// header, and well-formed drawings; an index showing every drawing.
void checkRunFolder(const std::string &root, const std::map<std::string, truthMarker_t> &truth,
                    const std::string &reportHeader) {
  auto file = [&root](const std::string &name) { return root + "/" + name; };
  EXPECT_EQ(compareGroups(readGroupsFile(file("groups.tsv")), truth), "");
  size_t numGroups = truthGroups(truth).size();
  for (size_t g = 1; g <= numGroups; g++) {
    std::string lg = "LG" + std::to_string(g);
    SCOPED_TRACE(lg);
    std::vector<std::string> order = readLines(file(lg + "/order.txt"));
    EXPECT_EQ(compareOrder(order, truth), "");
    std::vector<std::vector<std::string>> report = readTsv(file(lg + "/report.tsv"));
    ASSERT_EQ(report.size(), order.size() + 1);
    EXPECT_EQ(readLines(file(lg + "/report.tsv"))[0], reportHeader);
    for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(trimRight(report[i + 1][0]), order[i]);
    EXPECT_EQ(readTsv(file(lg + "/pairs.tsv")).size(), 1 + order.size() * (order.size() - 1) / 2);
    for (const char *svg : {"/map.svg", "/rf.svg"}) EXPECT_EQ(xmlProblems(file(lg + svg)), "");
  }
  EXPECT_FALSE(std::filesystem::exists(file("LG" + std::to_string(numGroups + 1))));
  EXPECT_EQ(readTsv(file("pairs.tsv")).size(), 1 + truth.size() * (truth.size() - 1) / 2);
  EXPECT_EQ(xmlProblems(file("rf.svg")), "");
  EXPECT_EQ(xmlProblems(file("index.html")), "");
  std::string index = readWholeFile(file("index.html"));
  EXPECT_EQ(xmlProblems(file("overview.svg")), "");
  // The overview, a chart and a heatmap per group, the heatmap of all markers.
  EXPECT_EQ(countOf(index, "<svg "), 2 * numGroups + 2);
  for (size_t g = 1; g <= numGroups; g++)
    EXPECT_NE(index.find("id=\"LG" + std::to_string(g) + "\""), std::string::npos);
}

TEST(CliRun, OutbredFamilyRecoversTheSimulatedMap) {
  TempDir dir;
  // Two threads: enough to take the parallel paths, few enough for a test run that runs many such tests at
  // once.
  runResult_t res = runQorv({"run", exampleFile("sim-outbred.txt"), "-d", dir.path(), "--threads", "2"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");  // no progress display when stderr is not a terminal, and no complaint
  EXPECT_NE(res.out.find("wrote " + dir.file("index.html")), std::string::npos) << res.out;
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-outbred-truth.tsv"));
  EXPECT_EQ(comparePhases(readTsv(dir.file("phases.txt")), truth), "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("phased.txt")));
  checkRunFolder(dir.path(), truth, "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f");
}

TEST(CliRun, IntercrossRecoversTheSimulatedMap) {
  TempDir dir;
  std::string out = dir.file("nested/out");  // missing folders are created
  runResult_t res =
      runQorv({"run", exampleFile("sim-intercross.txt"), "-d", out, "--lod", "4", "--threads", "2"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-intercross-truth.tsv"));
  EXPECT_FALSE(std::filesystem::exists(out + "/phases.txt"));  // an F2 has its phases from the cross
  checkRunFolder(out, truth, "name          \tpos\tdist\terror");
}

// The pages name the population as geneticists do, whatever the data file's keyword.
TEST(CliRun, PopulationsAreNamedAsUsersSayThem) {
  const std::pair<const char *, const char *> cases[] = {
      {"backcross.txt", "backcross (BC1)"},
      {"intercross.txt", "intercross (F2)"},
      {"outbred.txt", "outbred full-sib family"},
  };
  for (const auto &c : cases) {
    cli::dataSet_t data;
    ASSERT_TRUE(cli::loadDataSet(exampleFile(c.first), &data)) << c.first;
    EXPECT_STREQ(cli::populationName(data), c.second);
  }
  TempDir dir;
  ASSERT_EQ(runQorv({"run", exampleFile("backcross.txt"), "-d", dir.path(), "--threads", "2"}).status, 0);
  EXPECT_NE(readWholeFile(dir.file("index.html")).find("backcross (BC1)"), std::string::npos);
}

}  // namespace
}  // namespace qorv::test
