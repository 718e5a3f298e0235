// The writers and the grouping of the qorv program, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <sstream>

#include "cliCommon.h"
#include "cliTestUtil.h"
#include "common/matrixBuilder.h"
#include "htmlIndex.h"
#include "linkedPairs.h"
#include "overviewSvg.h"
#include "pairs.h"
#include "svgWriters.h"

namespace qorv::test {
namespace {

using namespace qorv::cli;

TEST(CliWriters, LargeRunsListOnlyTheLinkedPairsAndSaySo) {
  // LOD i + j, NaN for the pairs of marker 3.
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c", "d"}, [](int i, int j) { return i == 3 ? NAN : 1.0 * (i + j); },
      [](int i, int j) { return 0.01 * (i + j); });
  std::vector<std::string> lines;
  std::istringstream text(linkedPairsTsv(m, {2, 0, 1, 3}, 2));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# pairs with LOD >= 2 only", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "marker1\tmarker2\ttheta\tlod\tcM");
  EXPECT_EQ(lines[2].substr(0, 4), "c\ta\t");
  EXPECT_EQ(lines[3].substr(0, 4), "c\tb\t");  // a-b (LOD 1) and every pair of d (NaN) left out
  // Up to the limit every pair is listed, as the small data sets always were.
  TempDir dir;
  ASSERT_TRUE(writeRunPairs(dir.file("small.tsv"), m, {0, 1, 2, 3}, 2));
  std::vector<std::string> all = readLines(dir.file("small.tsv"));
  std::istringstream every(pairsTsv(m, {0, 1, 2, 3}));
  std::vector<std::string> expected;
  for (std::string line; std::getline(every, line);) expected.push_back(line);
  EXPECT_EQ(all, expected);
}

TEST(CliWriters, ALargeRunStreamsItsLinkedPairsWhole) {
  // One marker above the limit, each linked to its 40 predecessors: about
  // two megabytes of lines, more than one piece of the streamed file.
  int n = AllPairsMaxMarks + 1;
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back("m" + std::to_string(i));
  twoPointMatrix_t m = matrixOf(
      names, [](int i, int j) { return i - j <= 40 ? 5.0 : 1.0; },
      [](int i, int j) { return 0.001 * (i - j); });
  m.dists.clear();  // as the run's matrix: distances derived from θ
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  TempDir dir;
  ASSERT_TRUE(writeRunPairs(dir.file("pairs.tsv"), m, order, 3));
  std::vector<std::string> lines = readLines(dir.file("pairs.tsv"));
  long linked = 0;
  for (int i = 1; i < n; i++) linked += std::min(i, 40);
  ASSERT_EQ(static_cast<long>(lines.size()), 2 + linked);
  EXPECT_EQ(lines[0].rfind("# pairs with LOD >= 3 only", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2], "m0\tm1\t0.0010\t5.000\t0.10");
  EXPECT_EQ(lines.back(), "m1999\tm2000\t0.0010\t5.000\t0.10");
  std::string whole;
  for (const std::string &line : lines) whole += line + "\n";
  EXPECT_EQ(whole, linkedPairsTsv(m, order, 3));
}

TEST(CliWriters, XmlTextEscapesMarkupAndReplacesWhatIsNotText) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&b<c>\"'", "a&amp;b&lt;c&gt;&quot;&#39;"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid UTF-8 stays
      {"x\xC3", "x" + fffd},                                             // cut sequence
      {"\xC0\xAF", fffd + fffd},                                         // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},                              // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},                   // beyond U+10FFFF
      {"\xEF\xBF\xBE", fffd + fffd + fffd},                              // U+FFFE is no XML character
      {std::string("a\x01\x1f", 3) + "b", "a" + fffd + fffd + "b"},      // control characters
      {std::string("\0", 1), fffd},
  };
  for (const auto &c : cases) EXPECT_EQ(xmlText(c.first), c.second) << c.first;
}

TEST(CliWriters, DrawingsOfAwkwardNamesAreWellFormed) {
  std::vector<std::string> names = {"a&b", "<x>", "\xFF\x01", "\"q\"", "caf\xC3\xA9"};
  twoPointMatrix_t m = matrixOf(
      names, [](int i, int j) { return i == 3 ? NAN : 1.0 * (i + j); },
      [](int i, int j) { return 0.1 * (i - j); });
  chartMap_t split = {"chart & <title>", names,           {0, 0, 0, 12.5, 300}, {0, 1, 2, 3, 4},
                      {1, 0, 1, 1, 1},   {1, 1, 0, 1, 1}, {0, 1, 0, 0, 0}};
  indexPage_t page;
  page.dataPath = "data<&>.txt";
  page.split = true;
  indexGroup_t group;
  group.name = "LG1";
  group.map.order = names;
  group.map.distsMoth = group.map.distsFath = {0, 0, 12.5, 287.5};
  group.map.errorsMoth = group.map.errorsFath = {0, 0.5, 0, 0, 0};
  group.chartSvg = mapChartSvg(split);
  group.heatmapSvg = heatmapSvg(m, {4, 3, 2, 1, 0}, {{0, "LG1"}, {2, "L&G2"}}, "heat & <map>");
  page.groups.push_back(group);
  page.unlinked = {"u&1"};
  page.overallHeatmapSvg = heatmapSvg(m, {0, 1, 2, 3, 4}, {}, "all");

  TempDir dir;
  chartMap_t shared = split;
  shared.posFath.clear();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"split.svg", svgDocument(mapChartSvg(split))},
      {"shared.svg", svgDocument(mapChartSvg(shared))},
      {"heat.svg", svgDocument(group.heatmapSvg)},
      {"empty.svg", svgDocument(heatmapSvg(twoPointMatrix_t(), {}, {}, "none"))},
      {"index.html", indexHtml(page)},
  };
  for (const auto &f : files) {
    ASSERT_TRUE(writeFile(dir.file(f.first), f.second));
    EXPECT_EQ(xmlProblems(dir.file(f.first)), "");
  }
}

TEST(CliWriters, CrowdedMarkersGetLabelsThatDoNotOverlap) {
  chartMap_t chart = {"crowded", {"m1", "m2", "m3", "m4", "m5"}, {0, 0, 0, 0.1, 40}, {}, {}, {}, {}};
  std::string svg = mapChartSvg(chart);
  // The labels are the texts anchored at their start, right of the bar.
  const std::string anchor = "font-size=\"11\" text-anchor=\"start\">";
  std::vector<double> ys;
  for (size_t at = svg.find(anchor); at != std::string::npos; at = svg.find(anchor, at + 1)) {
    size_t y = svg.rfind(" y=\"", at);
    ys.push_back(std::stod(svg.substr(y + 4)));
  }
  ASSERT_EQ(ys.size(), 5u);
  for (size_t i = 1; i < ys.size(); i++) EXPECT_GE(ys[i] - ys[i - 1], 12.9) << i;
}

// Numbers of attribute `attr` of the elements of `svg` that start with `open`.
std::vector<double> attributeValues(const std::string &svg, const std::string &open,
                                    const std::string &attr) {
  std::vector<double> values;
  for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    size_t end = svg.find('>', at);
    size_t a = svg.find(" " + attr + "=\"", at);
    if (a < end) values.push_back(std::stod(svg.substr(a + attr.size() + 3)));
  }
  return values;
}

TEST(CliWriters, CrowdedGroupGetsABarLongEnoughForItsNames) {
  chartMap_t chart;
  chart.title = "LG1";
  for (int k = 0; k < 37; k++) {
    chart.names.push_back("m" + std::to_string(k));
    chart.posMoth.push_back(k < 30 ? 0.1 * k : 3 + k);  // 30 markers in 3 cM, then sparse
  }
  std::string svg = mapChartSvg(chart);
  std::vector<double> ys = attributeValues(svg, "<text class=\"mlabel\"", "y");
  ASSERT_EQ(ys.size(), 37u);
  double barTop = attributeValues(svg, "<rect", "y")[0],
         barHeight = attributeValues(svg, "<rect", "height")[0];
  for (size_t i = 1; i < ys.size(); i++) EXPECT_GE(ys[i] - ys[i - 1], 12.9) << i;
  EXPECT_LE(ys.back() - 4, barTop + barHeight) << "names run past the end of the bar";
  EXPECT_GE(ys.front() - 4, barTop - 1) << "names start above the bar";
}

TEST(CliWriters, OverviewDrawsEveryGroupOnOneScale) {
  chartMap_t longer = {"A", {"a1", "a2", "a3"}, {0, 40, 100}, {}, {}, {}, {}};
  chartMap_t shorter = {"B", {"b1", "b2"}, {0, 40}, {}, {}, {}, {}};
  double scale = commonScale({longer, shorter});
  std::string svg = overviewSvg({longer, shorter}, scale, "overview");
  // Marker ticks are the lines across a bar; positions 0 and 40 of both groups share their heights.
  std::vector<double> x1 = attributeValues(svg, "<line", "x1"), x2 = attributeValues(svg, "<line", "x2"),
                      y1 = attributeValues(svg, "<line", "y1");
  std::set<double> tickHeights;
  for (size_t i = 0; i < x1.size(); i++)
    if (std::fabs(x2[i] - x1[i] - 14) < 1e-9) tickHeights.insert(y1[i]);
  tickHeights.erase(*tickHeights.rbegin());  // the legend's sample tick, below everything
  ASSERT_EQ(tickHeights.size(), 3u);
  EXPECT_NEAR(*tickHeights.rbegin() - *tickHeights.begin(), 100 * scale, 0.11);
  // And the chart of a group that needs no more room uses the same scale.
  EXPECT_EQ(chartScale(shorter, scale), scale);
  EXPECT_NE(mapChartSvg(shorter, scale, scale).find(strPrintf("%.3g px per cM", scale)), std::string::npos);
}

TEST(CliWriters, MarkersNotInformativeInAParentAreDrawnApart) {
  chartMap_t chart = {"LG1", {"both", "mum", "dad"}, {0, 10, 20}, {0, 12, 20}, {1, 1, 0}, {1, 0, 1}, {}};
  std::string svg = mapChartSvg(chart);
  // One grey dashed tick per parent in which a marker is not informative, one in the legend.
  size_t dashed = 0;
  for (size_t at = svg.find("stroke-dasharray=\"2,2\""); at != std::string::npos;
       at = svg.find("stroke-dasharray=\"2,2\"", at + 1))
    dashed++;
  EXPECT_EQ(dashed, 3u);
  EXPECT_NE(svg.find("not informative in this parent"), std::string::npos);
  EXPECT_EQ(svg.find("bin of co-segregating"), std::string::npos);  // no bins, no legend entry
  chart.binMember = {0, 1, 0};
  EXPECT_NE(mapChartSvg(chart).find("bin of co-segregating"), std::string::npos);
}

TEST(CliWriters, HeatmapColoursUnknownAndWeakPairsApart) {
  // a-b linked (LOD 5), a-c as close but LOD 2, b-c unknown.
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c"}, [](int i, int j) { return i == 1   ? 5.0
                                                 : j == 0 ? 2.0
                                                          : NAN; },
      [](int i, int j) { return i == 2 && j == 1 ? NAN : 0.1; });
  std::string svg = heatmapSvg(m, {0, 1, 2}, {}, "three");
  auto fillOf = [&svg](const std::string &pair) {
    size_t title = svg.find("<title>" + pair + ":");
    size_t fill = svg.rfind(" fill=\"", title);
    return svg.substr(fill + 7, 7);
  };
  std::string linked = fillOf("a / b"), weak = fillOf("a / c"), unknown = fillOf("b / c");
  EXPECT_NE(linked, weak);  // faded below LOD 3
  EXPECT_NE(weak, unknown);
  EXPECT_EQ(unknown, fillOf("c / b"));  // unknown on both sides of the diagonal
  EXPECT_EQ(unknown, "#b0b0b0");
  // Tick values on both scales: θ up to 0.5, LOD up to the largest one shown.
  EXPECT_NE(svg.find(">0.5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">5</text>"), std::string::npos);
}

TEST(CliWriters, LargeHeatmapIsAnEmbeddedPng) {
  std::vector<std::string> names;
  for (int k = 0; k <= RasterAbove; k++) names.push_back("m" + std::to_string(k));
  twoPointMatrix_t m = matrixOf(
      names, [](int i, int j) { return 10.0 / (i - j); },
      [](int i, int j) { return std::min(0.5, 0.01 * (i - j)); });
  std::vector<int> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::string svg = heatmapSvg(m, order, {{0, "LG1"}}, "large");
  EXPECT_EQ(svg.find("<title>"), std::string::npos);  // no cell by cell drawing
  EXPECT_NE(svg.find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // "\x89PNG\r\n\x1a\n"
  EXPECT_LT(svg.size(), 200000u);
  names.pop_back();
  order.pop_back();
  EXPECT_NE(heatmapSvg(m, order, {}, "small").find("<title>"), std::string::npos);
}

// The table of pairs as it was written before it was streamed: printf, the
// earlier marker of each pair first; NA for NaN.
std::string pairsByPrintf(const twoPointMatrix_t &m) {
  auto value = [](double v, const char *fmt) {
    return std::isnan(v) ? std::string("NA") : strPrintf(fmt, v);
  };
  std::string out = "marker1\tmarker2\ttheta\tlod\tcM\n";
  for (size_t a = 0; a < m.names.size(); a++) {
    for (size_t b = a + 1; b < m.names.size(); b++) {
      out += m.names[a] + "\t" + m.names[b] + "\t" + value(m.thetas[b][a], "%.4f") + "\t" +
             value(m.lods[b][a], "%.3f") + "\t" + value(pairDist(m, b, a), "%.2f") + "\n";
    }
  }
  return out;
}

TEST(CliPairs, StreamedTableIsTheTableOfTheMatrix) {
  for (const char *name :
       {"backcross.txt", "intercross.txt", "outbred.txt", "sim-intercross.txt", "sim-outbred.txt"}) {
    dataSet_t data;
    ASSERT_TRUE(loadDataSet(exampleFile(name), &data)) << name;
    twoPointMatrix_t matrix = computePairs(data.ped.get(), false, 1);
    std::string expected = pairsByPrintf(matrix);
    EXPECT_EQ(pairsTsv(matrix, dataOrder(data.ped.get())), expected) << name;
    TempDir dir;
    for (int threads : {1, 4}) {
      ASSERT_TRUE(writePairsStreamed(data.ped.get(), dir.file("pairs.tsv"), false, threads)) << name;
      EXPECT_EQ(readWholeFile(dir.file("pairs.tsv")), expected) << name << ", " << threads << " threads";
    }
  }
}

TEST(CliPairs, TableWrittenInPiecesIsTheWholeTable) {
  // 400 markers: about 80,000 lines, more than one piece of the file.
  std::vector<std::string> names;
  for (int i = 0; i < 400; i++) names.push_back("marker" + std::to_string(i));
  twoPointMatrix_t m = matrixOf(
      names, [](int i, int j) { return (i * 7 + j) % 13 == 0 ? NAN : 0.01 * (i + j); },
      [](int i, int j) { return 0.001 * (i - j); });
  m.dists.clear();  // distances derived from θ, as in the command line's matrix
  std::vector<int> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  TempDir dir;
  ASSERT_TRUE(writePairsTsv(dir.file("pairs.tsv"), m, order));
  std::string expected = pairsByPrintf(m);
  EXPECT_GT(expected.size(), 2u << 20);
  EXPECT_EQ(readWholeFile(dir.file("pairs.tsv")), expected);
}

TEST(CliPairs, UnknownValuesAreWrittenNA) {
  const double nan = std::nan("");
  twoPointMatrix_t m;
  m.names = {"a", "b", "c"};
  m.thetas = {{}, {nan}, {0.25, -0.0}};
  m.lods = {{}, {nan}, {nan, 3.14159}};
  m.dists = {{}, {nan}, {27.46, nan}};
  EXPECT_EQ(pairsTsv(m, {0, 1, 2}),
            "marker1\tmarker2\ttheta\tlod\tcM\n"
            "a\tb\tNA\tNA\tNA\n"
            "a\tc\t0.2500\tNA\t27.46\n"
            "b\tc\t-0.0000\t3.142\tNA\n");
  EXPECT_EQ(pairsTsv(m, {0, 1, 2}), pairsByPrintf(m));
  // Names that together do not fit the line buffer, and values too large
  // for the integer text.
  m.names = {std::string(200, 'a'), std::string(56, 'b'), std::string(300, 'c')};
  m.lods[2][1] = 1e300;
  m.thetas[2][0] = -1234567890123.25;
  EXPECT_EQ(pairsTsv(m, {0, 1, 2}), pairsByPrintf(m));
}

TEST(CliGroups, GroupsTableNumbersTheGroupsAndListsSingleMarkersAsUnlinked) {
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c", "d", "e"}, [](int, int) { return 0.0; }, [](int, int) { return 0.2; });
  EXPECT_EQ(groupsTsv(m, {{1, 3}, {0, 4}, {2}}),
            "group\tmarker\n1\tb\n1\td\n2\ta\n2\te\n"
            "unlinked\tc\n");
}

TEST(CliPairs, AnUnknownPairIsWrittenNA) {
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c"}, [](int i, int) { return i == 2 ? static_cast<double>(NAN) : 5.0; },
      [](int i, int) { return i == 2 ? static_cast<double>(NAN) : 0.1; });
  m.dists[2][0] = m.dists[2][1] = NAN;
  std::string tsv = pairsTsv(m, {0, 1, 2});
  EXPECT_NE(tsv.find("a\tb\t0.1000\t5.000\t"), std::string::npos);
  EXPECT_NE(tsv.find("a\tc\tNA\tNA\tNA\n"), std::string::npos);
  EXPECT_NE(tsv.find("b\tc\tNA\tNA\tNA\n"), std::string::npos);
  EXPECT_EQ(tsv.find("nan"), std::string::npos);
}

}  // namespace
}  // namespace qorv::test
