// The writers of the qorv program, called directly.
#include <gtest/gtest.h>

#include <cmath>

#include "cliTestUtil.h"
#include "htmlIndex.h"
#include "pairs.h"
#include "svgWriters.h"

namespace qorv::test {
namespace {

using namespace qorv::cli;

// A matrix of n markers with every LOD and fraction given by the functions.
twoPointMatrix_t matrixOf(const std::vector<std::string> &names, double (*lod)(int, int),
                          double (*theta)(int, int)) {
  twoPointMatrix_t m;
  m.names = names;
  for (size_t i = 0; i < names.size(); i++) {
    m.lods.emplace_back();
    m.thetas.emplace_back();
    m.dists.emplace_back();
    for (size_t j = 0; j < i; j++) {
      m.lods[i].push_back(lod(i, j));
      m.thetas[i].push_back(theta(i, j));
      m.dists[i].push_back(0);
    }
  }
  return m;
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
  chartMap_t split = {"chart & <title>", names, {0, 0, 0, 12.5, 300}, {0, 1, 2, 3, 4}};
  indexPage_t page;
  page.dataPath = "data<&>.txt";
  page.split = true;
  indexGroup_t group;
  group.name = "LG1";
  group.map.order = names;
  group.map.distsMoth = group.map.distsFath = {0, 0, 12.5, 287.5};
  group.map.errorsMoth = group.map.errorsFath = {0, 0.5, 0, 0, 0};
  group.chartSvg = mapChartSvg(split);
  group.heatmapSvg = heatmapSvg(m, {4, 3, 2, 1, 0}, {2}, "heat & <map>");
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
  chartMap_t chart = {"crowded", {"m1", "m2", "m3", "m4", "m5"}, {0, 0, 0, 0.1, 40}, {}};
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

TEST(CliGroups, GroupsTableNumbersTheGroupsInTheirOrder) {
  twoPointMatrix_t m = matrixOf(
      {"a", "b", "c", "d", "e"}, [](int, int) { return 0.0; }, [](int, int) { return 0.2; });
  EXPECT_EQ(groupsTsv(m, {{1, 3}, {0}, {2}, {4}}), "group\tmarker\n1\tb\n1\td\n2\ta\n3\tc\n4\te\n");
}

}  // namespace
}  // namespace qorv::test
