// The pages of qorv laid out in headless Chromium: marker labels must not
// overlap, no text may leave its drawing and the page must log no error; on
// the demo runs, on a page of 20 groups and 170 markers, and on one group of
// 2,000 markers, which must also stay below 10 MB. Screenshots of the demo's
// drawings are left in the build folder for the README.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "cli/cliTestUtil.h"
#include "cliCommon.h"
#include "htmlIndex.h"
#include "mapping.h"
#include "overviewSvg.h"
#include "svgWriters.h"

namespace qorv::test {
namespace {

using namespace qorv::cli;

// Chromium from $QORV_CHROMIUM or the PATH; empty when there is none.
std::string findChromium() {
  // A set QORV_CHROMIUM decides alone: when its path cannot be executed the result is empty, with
  // no fall back to the PATH, so a mistyped override never ends in a test of some other browser.
  if (const char *env = std::getenv("QORV_CHROMIUM")) return access(env, X_OK) == 0 ? env : "";
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // The folder counts before the name: google-chrome in the first PATH entry wins over chromium
    // in the second.
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// SetUp looks up the browser before each test, and both helpers hand it to the same Python
// checker, which either reports on a page or takes a screenshot.
class Browser : public ::testing::Test {
 protected:
  // GoogleTest does not run the body of a test whose SetUp skipped, so test bodies can rely on
  // chromium_ being a path that was executable.
  void SetUp() override {
    chromium_ = findChromium();
    if (chromium_.empty()) GTEST_SKIP() << "no Chromium on this machine";
    if (std::string(QORV_PYTHON).empty()) GTEST_SKIP() << "no Python 3 on this machine";
  }

  // The checker's report on the page or drawing; empty when it is clean.
  std::string problemsOf(const std::string &path) {
    // Only the exit status decides the verdict. What the checker prints on success goes to the log
    // and not into the result, so callers can compare with an empty string.
    runResult_t res = runProgram(QORV_PYTHON, {QORV_CHECK_PAGE, chromium_, path});
    printf("%s", res.out.c_str());                              // what was checked, for the log
    if (const char *keep = std::getenv("QORV_BROWSER_KEEP")) {  // a folder to look at the pages in afterwards
      // The counter lives as long as the process and numbers the copies, since most pages are
      // called index.html: the first test leaves 1-bad.svg and 2-bad.html, and the next page gets
      // 3. A later run starts at 1 again, which is why the copy may overwrite.
      static int count = 0;
      std::string copy = std::string(keep) + "/" + std::to_string(++count) + "-" +
                         std::filesystem::path(path).filename().string();
      std::filesystem::create_directories(keep);
      std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    }
    return res.status == 0 ? "" : res.out + res.err;
  }

  // The ASSERT inside returns from this helper only; the calling test goes on with its next
  // screenshot.
  void screenshot(const std::string &svg, const std::string &png) {
    std::filesystem::create_directories(QORV_SCREENSHOT_DIR);
    std::string out = std::string(QORV_SCREENSHOT_DIR) + "/" + png;
    runResult_t res = runProgram(QORV_PYTHON, {QORV_CHECK_PAGE, chromium_, "--screenshot", svg, out});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    // The first eight bytes must be the PNG signature, so an empty or differently encoded file
    // fails even though the checker exited with 0.
    EXPECT_EQ(readWholeFile(out).substr(0, 8), "\x89PNG\r\n\x1a\n") << out;
  }

  std::string chromium_;
};

// Tests the checker itself on files with known faults; the other tests take an empty report as
// success, which means something only if faults are reported.
TEST_F(Browser, CheckerFindsOverlapsStrayTextAndErrors) {
  TempDir dir;
  // The two labels are 4 units apart both ways at font size 11, so they must overlap. The last
  // text starts at 80 in a drawing 100 wide and has ten characters, so it runs out on the right.
  ASSERT_TRUE(writeFile(dir.file("bad.svg"),
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"60\">"
                        "<text class=\"mlabel\" x=\"10\" y=\"20\" font-size=\"11\">first</text>"
                        "<text class=\"mlabel\" x=\"14\" y=\"24\" font-size=\"11\">second</text>"
                        "<text x=\"80\" y=\"50\">stray text</text></svg>\n"));
  // The faults here are not in the layout: a script that throws and an image that cannot be
  // loaded.
  ASSERT_TRUE(writeFile(dir.file("bad.html"),
                        "<!DOCTYPE html>\n<html><head><title>bad</title></head><body>"
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"50\"></svg>"
                        "<script>noSuchFunction();</script><img src=\"missing.png\"/></body></html>\n"));
  std::string svg = problemsOf(dir.file("bad.svg")), html = problemsOf(dir.file("bad.html"));
  EXPECT_NE(svg.find("labels \"first\" and \"second\" overlap"), std::string::npos) << svg;
  EXPECT_NE(svg.find("\"stray text\" leaves the drawing"), std::string::npos) << svg;
  EXPECT_NE(html.find("noSuchFunction"), std::string::npos) << html;
  EXPECT_NE(html.find("missing.png"), std::string::npos) << html;
}

TEST_F(Browser, DemoPagesLayOutCleanly) {
  for (const char *example : {"sim-outbred.txt", "sim-intercross.txt"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    runResult_t res = runQorv({"run", exampleFile(example), "-d", dir.path(), "--threads", "2", "-q"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(problemsOf(dir.file("index.html")), "");
    EXPECT_EQ(problemsOf(dir.file("overview.svg")), "");
    // The PNG names are fixed, so taking screenshots of the second example too would replace those
    // of the first.
    if (std::string(example) == "sim-outbred.txt") {
      screenshot(dir.file("overview.svg"), "overview.png");
      screenshot(dir.file("LG1/map.svg"), "split-chart.png");
      screenshot(dir.file("LG1/rf.svg"), "heatmap.png");
    }
  }
}

// Deterministic numbers in [0, 1) for the made-up maps.
struct sequence_t {
  unsigned long state;
  double next() {
    // A linear congruential step; the unsigned product wraps around by definition, so the overflow
    // is intended.
    state = state * 6364136223846793005UL + 1442695040888963407UL;
    // The shift leaves the top 53 of 64 bits and the divisor is 2^53, so the quotient fits a
    // double exactly and stays below 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// A page as `qorv run` composes it, from made-up maps: `sizes` markers per
// group, some groups with long names and crowded stretches, and unknown pairs.
void writeMadeUpPage(const std::string &dir, const std::vector<int> &sizes, bool split) {
  // The seed depends only on the number of groups and on split: 20 groups give 158381 split and
  // 158380 shared. A failing page can thus be made again.
  sequence_t rnd{static_cast<unsigned long>(sizes.size() * 7919 + split)};
  indexPage_t page;
  page.dataPath = "made-up.txt";
  page.population = populationName(split ? FileOutbred : FileBackcross);
  page.split = page.outbred = split;
  page.numInds = 150;
  page.lod = 3;
  std::vector<std::vector<double>> positions;
  twoPointMatrix_t m;
  for (size_t g = 0; g < sizes.size(); g++) {
    indexGroup_t group;
    group.name = "LG" + std::to_string(g + 1);
    double length = 20 + 140 * rnd.next();
    std::vector<double> pos;
    // About one marker in five repeats the position drawn before it, which makes the crowded
    // stretches. The first one has nothing to repeat, hence the check for an empty list.
    for (int k = 0; k < sizes[g]; k++)
      pos.push_back(rnd.next() < 0.2 && !pos.empty() ? pos.back() : length * rnd.next());
    // Sorting keeps the distances taken between neighbours below from being negative.
    std::sort(pos.begin(), pos.end());
    for (int k = 0; k < sizes[g]; k++) {
      std::string name = "c" + std::to_string(g + 1) + "_" + std::to_string(k + 1);
      // Every fifth name is long, from the third on: k = 2 in the first group gives
      // c1_3_scaffold1074.
      if (k % 5 == 2) name += "_scaffold" + std::to_string(1000 + k * 37);
      group.map.order.push_back(name);
      group.map.errorsMoth.push_back(0.01);
      group.map.errorsFath.push_back(0.02);
      // Distances belong to intervals, so a group of n markers gets n - 1 of them. The father's
      // are 0.8 of the mother's, so the two sides of a split chart differ.
      if (k > 0) {
        group.map.distsMoth.push_back(pos[k] - pos[k - 1]);
        group.map.distsFath.push_back((pos[k] - pos[k - 1]) * 0.8);
      }
      m.names.push_back(name);
    }
    group.chart = chartOf(group.map, split, group.name);
    // Informative parents go round in threes: mother only, father only, both. A shared chart keeps
    // these lists as chartOf left them.
    for (int k = 0; split && k < sizes[g]; k++) {
      group.chart.informMoth.push_back(k % 3 != 1);
      group.chart.informFath.push_back(k % 3 != 0);
    }
    positions.push_back(pos);
    page.groups.push_back(group);
  }
  page.unlinked = {"lonely1", "lonely2"};
  m.names.insert(m.names.end(), page.unlinked.begin(), page.unlinked.end());
  // Fractions from the distance within a group, none across; every 13th pair unknown.
  std::vector<std::pair<int, double>> where;  // group and position of each marker
  // This list must run parallel to m.names: the groups in order, then the two unlinked markers.
  // Those get different negative groups, so they count as unlinked to each other too.
  for (size_t g = 0; g < positions.size(); g++)
    for (double p : positions[g]) where.push_back({static_cast<int>(g), p});
  where.push_back({-1, 0});
  where.push_back({-2, 0});
  // The matrices are lower triangles: row i has i entries, one for each j below i, and row 0 is
  // empty.
  for (size_t i = 0; i < m.names.size(); i++) {
    m.lods.emplace_back();
    m.thetas.emplace_back();
    m.dists.emplace_back(i, 0.0);
    for (size_t j = 0; j < i; j++) {
      bool same = where[i].first == where[j].first;
      // Haldane's function with distances in centimorgans: 20 cM gives a fraction of 0.165 and, by
      // the next formula, a LOD of about 33.7. Pairs across groups get 0.5 and so a LOD of 0.
      double theta =
          same ? 0.5 * (1 - std::exp(-2 * std::fabs(where[i].second - where[j].second) / 100)) : 0.5;
      double lod = 150 * (0.5 - theta) * (0.5 - theta) * 2;
      // Fraction and LOD become unknown together; the first such pair is i = 5, j = 1, as 5 * 31 +
      // 1 = 156 = 12 * 13.
      if ((i * 31 + j) % 13 == 0) theta = lod = NAN;
      m.thetas[i].push_back(theta);
      m.lods[i].push_back(lod);
    }
  }
  page.numMarks = static_cast<int>(m.names.size());

  std::vector<chartMap_t> charts;
  for (const indexGroup_t &g : page.groups) charts.push_back(g.chart);
  // The common scale needs the charts of all groups, so no chart can be drawn in the loop that
  // builds them.
  double common = commonScale(charts);
  std::vector<int> all;
  std::vector<heatmapGroup_t> starts;
  int first = 0;
  for (indexGroup_t &g : page.groups) {
    g.chartSvg = mapChartSvg(g.chart, chartScale(g.chart, common), common);
    std::vector<int> order;
    // Turns places within the group into matrix indices: with sizes 20 and 4 the groups start at
    // 0, 20 and 24.
    for (size_t k = 0; k < g.map.order.size(); k++) order.push_back(first + static_cast<int>(k));
    g.heatmapSvg = heatmapSvg(m, order, {}, g.name + ": two-point linkage in map order");
    starts.push_back({first, g.name});
    all.insert(all.end(), order.begin(), order.end());
    first += static_cast<int>(order.size());
  }
  starts.push_back({first, "unlinked"});
  // After the loop first equals the number of markers in groups, which is the index of lonely1;
  // lonely2 follows it.
  all.push_back(first);
  all.push_back(first + 1);
  page.overviewSvg = overviewSvg(charts, common, "Linkage groups of made-up.txt");
  page.overallHeatmapSvg = heatmapSvg(m, all, starts, "All markers: two-point linkage");
  ASSERT_TRUE(writeFile(dir + "/index.html", indexHtml(page)));
  ASSERT_TRUE(writeFile(dir + "/overview.svg", svgDocument(page.overviewSvg)));
}

TEST_F(Browser, TwentyGroupsOf170MarkersLayOutCleanly) {
  std::vector<int> sizes = {20, 4, 9, 2, 15, 7, 8, 3, 12, 6, 9, 5, 10, 11, 4, 8, 6, 13, 5, 13};
  ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), 170);
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split" : "shared");
    TempDir dir;
    writeMadeUpPage(dir.path(), sizes, split);
    EXPECT_EQ(problemsOf(dir.file("index.html")), "");
    EXPECT_EQ(xmlProblems(dir.file("index.html")), "");
  }
}

TEST_F(Browser, TwoThousandMarkersInOneGroupStayBelowTenMegabytes) {
  TempDir dir;
  writeMadeUpPage(dir.path(), {2000}, true);
  // The limit is 10,485,760 bytes. With the two unlinked markers the page covers 2,003,001 pairs,
  // so there are only about five bytes for each: a heatmap with one element per pair would not
  // fit.
  EXPECT_LT(std::filesystem::file_size(dir.file("index.html")), 10u << 20);
  EXPECT_EQ(problemsOf(dir.file("index.html")), "");
}

}  // namespace
}  // namespace qorv::test
