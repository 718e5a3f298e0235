// The single subcommands on the simulated examples: what they write, against
// the library's own results and against the truth of the generated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cliTestUtil.h"
#include "map/map.h"
#include "requests/pedRequests.h"
#include "requests/twoPointRequest.h"

namespace qorv::test {
namespace {

// Deleter that lets a std::unique_ptr own what readPedigree returns: the pedigree goes back
// through releasePedigree instead of delete, also when an ASSERT leaves the test early. unique_ptr
// skips the deleter for a null pointer.
struct pedCloser_t {
  void operator()(pedigree_t *ped) const { releasePedigree(ped); }
};
using ownedPed_t = std::unique_ptr<pedigree_t, pedCloser_t>;

// Builds the comma list that --markers takes: {"a", "b"} gives "a,b" and an empty list gives "".
// The separator depends on the text so far being non-empty, so the names themselves must not be
// empty.
std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// The markers of a true group, in a fixed scrambled order.
std::vector<std::string> scrambledGroup(const std::map<std::string, truthMarker_t> &truth,
                                        const std::string &group) {
  // at() throws for a group the truth does not hold, so a mistyped group name fails the test
  // instead of giving an empty list.
  std::vector<std::string> names = truthGroups(truth).at(group);
  std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    // 5 and 7 share no factor, so seven consecutive ranks get seven different keys: ranks 0 to 6
    // map to 0, 5, 3, 1, 6, 4, 2 and are listed as 0, 3, 6, 2, 5, 1, 4. Ranks 7 apart get equal
    // keys, and std::sort does not promise an order between those.
    return (truth.at(a).rank * 5) % 7 < (truth.at(b).rank * 5) % 7;
  });
  return names;
}

// Takes its argument by value, so the caller's order stays as it was and two lists can be compared
// as sets.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The order a report lists (its first column, padding removed).
std::vector<std::string> reportOrder(const std::string &path) {
  std::vector<std::string> order;
  std::vector<std::vector<std::string>> rows = readTsv(path);
  // Row 0 is the header. A report without rows gives an empty order, as the loop then does not
  // run.
  for (size_t r = 1; r < rows.size(); r++) {
    std::string name = rows[r][0];
    while (!name.empty() && name.back() == ' ') name.pop_back();
    order.push_back(name);
  }
  return order;
}

// Reads the number after the first "log10 likelihood " in the command's printed text. The label is
// 17 characters long with its final space, hence the offset. Without the label the result is NaN,
// which fails both EXPECT_NEAR and EXPECT_LT, so missing output cannot pass a comparison.
double printedLogLlhd(const std::string &out) {
  size_t at = out.find("log10 likelihood ");
  return at == std::string::npos ? NAN : std::stod(out.substr(at + 17));
}

// Runs the command, then computes the same matrix through the library from the same data, and
// compares the two pair by pair.
TEST(CliTwopoint, TableAndHeatmapHoldEveryPairOfTheLibrary) {
  TempDir dir;
  std::string data = exampleFile("sim-intercross.txt");
  runResult_t res = runQorv({"twopoint", data, "-o", dir.file("pairs.tsv"), "--heatmap", dir.file("rf.svg")});
  ASSERT_EQ(res.status, 0) << res.err;

  ownedPed_t ped(readPedigree(data.c_str()));
  ASSERT_TRUE(ped);
  twoPointMatrix_t mx = computeTwoPointMatrix(ped.get());
  int n = ped->numMarks;
  std::vector<std::vector<std::string>> rows = readTsv(dir.file("pairs.tsv"));
  // One header and one row per unordered pair: 21 markers give 210 pairs and 211 rows. This must
  // be an ASSERT, since the loops below index rows[r] without a check.
  ASSERT_EQ(rows.size(), 1 + static_cast<size_t>(n * (n - 1) / 2));
  EXPECT_EQ(rows[0], (std::vector<std::string>{"marker1", "marker2", "theta", "lod", "cM"}));
  size_t r = 1;
  for (int i = 0; i < n; i++) {
    // r advances with j and is not reset for the next i, so the rows must come in the order (0,1),
    // (0,2), ..., (1,2), and so on.
    for (int j = i + 1; j < n; j++, r++) {
      SCOPED_TRACE(rows[r][0] + " " + rows[r][1]);
      EXPECT_EQ(rows[r][0], mx.names[i]);
      EXPECT_EQ(rows[r][1], mx.names[j]);
      double theta = std::stod(rows[r][2]), lod = std::stod(rows[r][3]), cm = std::stod(rows[r][4]);
      // The matrix is read with the larger index first, as j > i here. Each tolerance is half a
      // unit of the last printed digit: four decimals for theta, three for the LOD and two for the
      // cM.
      EXPECT_NEAR(theta, mx.thetas[j][i], 5e-5);
      EXPECT_NEAR(lod, mx.lods[j][i], 5e-4);
      EXPECT_NEAR(cm, mx.dists[j][i], 5e-3);
      EXPECT_EQ(mx.dists[j][i], theta2Dist(mx.thetas[j][i]));  // the fractions are those of the distances
    }
  }
  EXPECT_EQ(xmlProblems(dir.file("rf.svg")), "");
  std::string svg = readWholeFile(dir.file("rf.svg"));
  size_t cells = 0;
  // Each drawn cell carries one title element, so counting the titles counts the cells.
  for (size_t at = svg.find("<title>"); at != std::string::npos; at = svg.find("<title>", at + 1)) cells++;
  EXPECT_EQ(cells, static_cast<size_t>(n * (n - 1)));  // both triangles, no diagonal
}

TEST(CliTwopoint, OrderFileSelectsAndOrdersTheMarkers) {
  TempDir dir;
  std::string data = exampleFile("sim-intercross.txt");
  // The file mixes forms that must all be accepted: a first line "name" that yields no marker, an
  // indented name followed by extra columns, and a name with a leading asterisk. Three markers
  // remain.
  ASSERT_TRUE(writeFile(dir.file("order.txt"), "name\nf09\n  f02 extra column\n*f05\n"));
  runResult_t res =
      runQorv({"twopoint", data, "--order", dir.file("order.txt"), "-o", dir.file("pairs.tsv"), "-q"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "");  // quiet
  std::vector<std::vector<std::string>> rows = readTsv(dir.file("pairs.tsv"));
  // Three markers make three pairs, plus the header.
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t r = 1; r < rows.size(); r++) pairs.emplace_back(rows[r][0], rows[r][1]);
  // Both the sequence of pairs and the marker named first in each follow the order file: f09 leads
  // because the file lists it first.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"f09", "f02"}, {"f09", "f05"}, {"f02", "f05"}}));
}

TEST(CliPhase, PhasesMatchTheTruthAndThePhasedDataApplyThem) {
  TempDir dir;
  std::string data = exampleFile("sim-outbred.txt");
  runResult_t res =
      runQorv({"phase", data, "-o", dir.file("phases.txt"), "--write-data", dir.file("phased.txt")});
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<std::vector<std::string>> phases = readTsv(dir.file("phases.txt"));
  EXPECT_EQ(comparePhases(phases, readTruth(exampleFile("sim-outbred-truth.tsv"))), "");

  // The phased data set is the original with each swap of the phase file applied.
  ownedPed_t raw(readPedigree(data.c_str())), phased(readPedigree(dir.file("phased.txt").c_str()));
  // Both pedigrees are dereferenced from here on, so a failed read has to stop the test.
  ASSERT_TRUE(raw && phased);
  ASSERT_EQ(phased->numMarks, raw->numMarks);
  // One header row and one row per marker, which is why marker m is found in row m + 1 below.
  ASSERT_EQ(phases.size(), static_cast<size_t>(raw->numMarks) + 1);
  for (int m = 0; m < raw->numMarks; m++) {
    SCOPED_TRACE(raw->markers[m].name);
    EXPECT_EQ(phases[m + 1][0], raw->markers[m].name);
    EXPECT_EQ(phased->markers[m].name, raw->markers[m].name);
    // Characters 1 and 2 of the code are the maternal and the paternal swap, '1' meaning swapped.
    // With '1' and '0' only swapMaternalObs is applied; with '1' and '1' the paternal swap works
    // on the result of the maternal one.
    const std::string &code = phases[m + 1][1];
    for (int k = 0; k < raw->numInds; k++) {
      obs_t o = raw->markers[m].obs[k];
      if (code[1] == '1') o = swapMaternalObs(o);
      if (code[2] == '1') o = swapPaternalObs(o);
      // ASSERT stops at the first differing individual, so one wrong phase does not print a
      // failure for everyone in the data set.
      ASSERT_EQ(phased->markers[m].obs[k], o) << "individual " << k;
    }
  }
}

TEST(CliGroups, GroupsAreTheTrueGroupsAndFollowTheThreshold) {
  TempDir dir;
  for (const char *example : {"sim-intercross", "sim-outbred"}) {
    SCOPED_TRACE(example);
    std::string data = exampleFile(std::string(example) + ".txt");
    runResult_t res = runQorv({"groups", data, "-o", dir.file("groups.tsv")});
    ASSERT_EQ(res.status, 0) << res.err;
    std::map<std::string, truthMarker_t> truth = readTruth(exampleFile(std::string(example) + "-truth.tsv"));
    EXPECT_EQ(compareGroups(readGroupsFile(dir.file("groups.tsv")), truth), "");
  }
  // No pair reaches an absurd threshold: every marker is unlinked, none a group of one.
  runResult_t res =
      runQorv({"groups", exampleFile("sim-intercross.txt"), "--lod", "1000", "-o", dir.file("g.tsv")});
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<std::vector<std::string>> groups = readGroupsFile(dir.file("g.tsv"));
  // The unlinked markers come back as a single entry, which must then hold every marker of the
  // truth file.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), readTruth(exampleFile("sim-intercross-truth.tsv")).size());
  // Groups are numbered from 1, so a line starting with "1" and a tab would be a real group. The
  // newline in the pattern ties the match to the start of a line.
  EXPECT_EQ(readWholeFile(dir.file("g.tsv")).find("\n1\t"), std::string::npos);
  EXPECT_NE(res.out.find("0 groups and 21 unlinked markers"), std::string::npos) << res.out;
}

TEST(CliMap, BuildFindsTheTrueOrderAndEvaluateFitsTheGivenOne) {
  TempDir dir;
  std::string data = exampleFile("sim-intercross.txt");
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-intercross-truth.tsv"));
  std::vector<std::string> scrambled = scrambledGroup(truth, "LG2");

  // Neither --build nor --evaluate is given: a plain --markers list is expected to build an order,
  // while --order further down evaluates the one in the file.
  runResult_t built = runQorv({"map", data, "--markers", joined(scrambled), "-o", dir.file("built.tsv"),
                               "--chart", dir.file("built.svg")});
  ASSERT_EQ(built.status, 0) << built.err;
  std::vector<std::string> order = reportOrder(dir.file("built.tsv"));
  EXPECT_EQ(compareOrder(order, truth), "");
  // The name column is padded with spaces, which is why reportOrder strips them.
  EXPECT_EQ(readLines(dir.file("built.tsv"))[0], "name          \tpos\tdist\terror");
  EXPECT_EQ(xmlProblems(dir.file("built.svg")), "");
  std::string chart = readWholeFile(dir.file("built.svg"));
  // The space before the name and the closing tag after it make the match exact: "m1" is not found
  // inside the label "m11".
  for (const std::string &name : order)
    EXPECT_NE(chart.find(" " + name + "</text>"), std::string::npos) << name;

  // Evaluating an order fits that order: the built one backwards is as likely
  // and stays backwards; the scrambled one is less likely.
  std::vector<std::string> backwards(order.rbegin(), order.rend());
  // The flag tells whether the report must list the markers exactly as given, with the likelihood
  // of the built map.
  const std::vector<std::pair<std::vector<std::string>, bool>> orders = {{backwards, true},
                                                                         {scrambled, false}};
  for (const auto &given : orders) {
    std::string orderText;
    for (const std::string &name : given.first) orderText += name + "\n";
    ASSERT_TRUE(writeFile(dir.file("order.txt"), orderText));
    runResult_t evaluated =
        runQorv({"map", data, "--order", dir.file("order.txt"), "-o", dir.file("eval.tsv")});
    ASSERT_EQ(evaluated.status, 0) << evaluated.err;
    std::vector<std::string> reported = reportOrder(dir.file("eval.tsv"));
    if (given.second) {
      EXPECT_EQ(reported, given.first);
      EXPECT_NEAR(printedLogLlhd(evaluated.out), printedLogLlhd(built.out), 0.01)
          << evaluated.out << built.out;
    } else {
      // Only the set of names is checked here, not their sequence.
      EXPECT_EQ(sorted(reported), sorted(scrambled));
      // The values are log10, so a difference of 1 means the scrambled order is at least ten times
      // less likely.
      EXPECT_LT(printedLogLlhd(evaluated.out), printedLogLlhd(built.out) - 1) << evaluated.out << built.out;
    }
  }
}

TEST(CliMap, SplitMapOfAnOutbredGroupShowsBothParents) {
  TempDir dir;
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-outbred-truth.tsv"));
  runResult_t res =
      runQorv({"map", exampleFile("sim-outbred.txt"), "--markers", joined(scrambledGroup(truth, "LG3")),
               "--split", "--build", "-o", dir.file("report.tsv"), "--chart", dir.file("map.svg")});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(compareOrder(reportOrder(dir.file("report.tsv")), truth), "");
  EXPECT_EQ(readLines(dir.file("report.tsv"))[0],
            "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f");
  EXPECT_EQ(xmlProblems(dir.file("map.svg")), "");
  std::string chart = readWholeFile(dir.file("map.svg"));
  EXPECT_NE(chart.find(">mother<"), std::string::npos);
  EXPECT_NE(chart.find(">father<"), std::string::npos);
  size_t bars = 0;
  for (size_t at = chart.find("<rect "); at != std::string::npos; at = chart.find("<rect ", at + 1)) bars++;
  // Each parent's map is one bar, and a bar is the only rectangle the chart may contain.
  EXPECT_EQ(bars, 2u);
  // On run's scale rules, with an axis, and a marker not informative in a
  // parent drawn as such on that parent's bar (dashed; one more in the legend).
  EXPECT_NE(chart.find("class=\"axis\""), std::string::npos);
  // A '-' in a marker's true phase stands for a parent in which it is not informative, so each one
  // calls for one dashed tick.
  size_t uninformative = 0, dashed = 0;
  for (const auto &m : truth)
    if (m.second.group == "LG3")
      uninformative += std::count(m.second.phase.begin(), m.second.phase.end(), '-');
  // Without such a marker in the group the count below would test nothing but the legend.
  ASSERT_GT(uninformative, 0u);
  for (size_t at = chart.find("stroke-dasharray=\"2,2\""); at != std::string::npos;
       at = chart.find("stroke-dasharray=\"2,2\"", at + 1))
    dashed++;
  EXPECT_EQ(dashed, uninformative + 1);
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

// The intercross example with a copy of marker f06 ("f06copy", one
// observation missing): the copy falls into f06's bin.
std::string intercrossWithCopy(const TempDir &dir) {
  std::vector<std::string> lines = readLines(exampleFile("sim-intercross.txt"));
  std::string text;
  std::string copy;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string line = lines[i];
    // The second line holds the numbers of individuals and markers. The copy makes 22 markers out
    // of 21, and the count has to agree with the lines that follow.
    if (i == 1) line = "150 22";
    // The space after the name keeps longer names that begin with f06 from matching. The prefix is
    // 5 characters long, so substr(5) is the list of observations.
    if (line.rfind("*f06 ", 0) == 0) {
      copy = "*f06copy " + line.substr(5);
      // "*f06copy " takes up indices 0 to 8, so index 9 is the first observation, which becomes
      // missing.
      copy[9] = '-';
    }
    text += line + "\n";
  }
  text += copy + "\n";
  std::string path = dir.file("copy.txt");
  // An empty path reports a failed write; the caller asserts on it before running any command.
  return writeFile(path, text) ? path : std::string();
}

TEST(CliMapMethods, EveryMethodFindsTheTrueOrderAndSaysWhichItUsed) {
  TempDir dir;
  std::map<std::string, truthMarker_t> truth = readTruth(exampleFile("sim-intercross-truth.tsv"));
  std::vector<std::string> scrambled = scrambledGroup(truth, "LG2");
  for (const char *method : {"insertion", "large", "auto"}) {
    SCOPED_TRACE(method);
    runResult_t res = runQorv({"map", exampleFile("sim-intercross.txt"), "--markers", joined(scrambled),
                               "--build", "--method", method, "-o", dir.file("map.tsv")});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(compareOrder(reportOrder(dir.file("map.tsv")), truth), "");
    // For a group of this size "auto" is expected to settle on insertion, so only an explicit
    // "large" reports the large method.
    std::string used = std::string(method) == "large" ? "large" : "insertion";
    EXPECT_NE(res.out.find("by the " + used + " method"), std::string::npos) << res.out;
  }
  runResult_t bad =
      runQorv({"map", exampleFile("sim-intercross.txt"), "--method", "fast", "-o", dir.file("x.tsv")});
  EXPECT_NE(bad.status, 0);
  // An unknown method must be refused before any output is created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.tsv")));
}

TEST(CliMapMethods, BinMembersAreMarkedUnlessBinningIsOff) {
  TempDir dir;
  std::string data = intercrossWithCopy(dir);
  ASSERT_FALSE(data.empty());
  runResult_t res = runQorv({"run", data, "-d", dir.file("binned"), "--threads", "2"});
  ASSERT_EQ(res.status, 0) << res.err;
  // The group holding f06.
  auto binsOfF06 = [&](const std::string &run) {
    // Tries LG1, LG2, ... until a directory is missing, which relies on the groups being numbered
    // without gaps. If no group lists f06 the result is empty, and the size checks after each call
    // catch that.
    for (int g = 1; std::filesystem::exists(dir.file(run + "/LG" + std::to_string(g))); g++) {
      std::vector<std::vector<std::string>> rows =
          readTsv(dir.file(run + "/LG" + std::to_string(g) + "/bins.tsv"));
      for (const std::vector<std::string> &row : rows)
        if (row[0] == "f06") return rows;
    }
    return std::vector<std::vector<std::string>>();
  };
  std::vector<std::vector<std::string>> bins = binsOfF06("binned");
  // A header and at least two rows, as f06 and its copy must share the group.
  ASSERT_GT(bins.size(), 2u);
  EXPECT_EQ(bins[0], (std::vector<std::string>{"marker", "representative", "bin_member"}));
  int members = 0;
  for (size_t i = 1; i < bins.size(); i++) {
    if (bins[i][2] != "yes") continue;
    // Counted so that the test also fails if no row is marked at all; the checks inside the loop
    // alone would then pass.
    members++;
    EXPECT_EQ(bins[i][0], "f06copy");
    EXPECT_EQ(bins[i][1], "f06");
    // Beside its representative in the map order.
    EXPECT_TRUE(bins[i - 1][0] == "f06" || (i + 1 < bins.size() && bins[i + 1][0] == "f06"));
  }
  EXPECT_EQ(members, 1);
  EXPECT_NE(readWholeFile(dir.file("binned/index.html")).find("bins.tsv"), std::string::npos);

  runResult_t off = runQorv({"run", data, "-d", dir.file("plain"), "--no-bins", "--threads", "2"});
  ASSERT_EQ(off.status, 0) << off.err;
  std::vector<std::vector<std::string>> plain = binsOfF06("plain");
  // Keeps the loop below from passing on an empty table.
  EXPECT_GT(plain.size(), 2u);
  for (const std::vector<std::string> &row : plain) EXPECT_NE(row[2], "yes") << row[0];

  // qorv map writes a build's bins beside its report, in run's format and in
  // the report's order; an evaluation has no bins and writes none.
  std::vector<std::string> markers;
  // Uses the group found by the run, copy included, so that the map command bins the same markers.
  for (size_t i = 1; i < bins.size(); i++) markers.push_back(bins[i][0]);
  runResult_t map = runQorv({"map", data, "--markers", joined(markers), "--build", "-o", dir.file("lg.tsv")});
  ASSERT_EQ(map.status, 0) << map.err;
  // The bins path is the report path with ".bins" put before the extension: lg.tsv gives
  // lg.bins.tsv.
  std::vector<std::vector<std::string>> mapBins = readTsv(dir.file("lg.bins.tsv"));
  std::vector<std::string> reported = reportOrder(dir.file("lg.tsv"));
  ASSERT_EQ(mapBins.size(), reported.size() + 1);
  EXPECT_EQ(mapBins[0], bins[0]);
  for (size_t i = 0; i < reported.size(); i++) {
    EXPECT_EQ(mapBins[i + 1][0], reported[i]);
    bool copy = reported[i] == "f06copy";
    // A marker that is not a bin member is its own representative; only the copy points to another
    // marker.
    EXPECT_EQ(mapBins[i + 1][1], copy ? "f06" : reported[i]);
    EXPECT_EQ(mapBins[i + 1][2], copy ? "yes" : "no");
  }
  EXPECT_NE(map.out.find("bins written to " + dir.file("lg.bins.tsv")), std::string::npos) << map.out;
  // --evaluate is needed here, because a --markers list would otherwise be built and would write
  // bins.
  runResult_t eval =
      runQorv({"map", data, "--markers", joined(reported), "--evaluate", "-o", dir.file("eval.tsv")});
  ASSERT_EQ(eval.status, 0) << eval.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("eval.bins.tsv")));
}

}  // namespace
}  // namespace qorv::test
