// SVG drawings of qorv: the two-point heatmap and the chart of a linkage map.
// Each writer returns an <svg> element that stands on its own in a file (after
// svgDocument) and inline in the HTML index.
#pragma once

#include <string>
#include <vector>

#include "requests/twoPointRequest.h"

namespace qorv::cli {

// Text for XML content or a quoted attribute value: the markup characters
// escaped, and every byte that is not part of valid UTF-8, and every control
// character, replaced by U+FFFD, so that any marker name keeps the document
// well-formed.
std::string xmlText(const std::string &text);

// An SVG element as a whole file: the XML declaration, the element, a line end.
std::string svgDocument(const std::string &svg);

// Heatmap of the pairs among the markers `order` (indices into the matrix, in
// display order): the recombination fraction above the diagonal, coloured
// only where the pair's LOD reaches 3 and faded below, the LOD below it, grey
// where a value is unknown. Up to RasterAbove markers, a cell per pair with
// its values as a tooltip; more are drawn as an embedded PNG image.
// `groups` lists where each linkage group begins (display positions) and its
// name; lines separate the groups and their names label the axes.
struct heatmapGroup_t {
  int start;
  std::string name;
};
const int RasterAbove = 150;
std::string heatmapSvg(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                       const std::vector<heatmapGroup_t> &groups, const std::string &title);

// A linkage map for the charts: marker names in map order with their
// cumulative positions in centimorgans. posFath is empty for a map whose
// parents share one set of fractions; otherwise it has one entry per marker.
// informMoth and informFath (split maps) say per marker whether it is
// informative in that parent; empty means informative in both. binMember
// marks markers standing for a bin of co-segregating markers; empty means none.
struct chartMap_t {
  std::string title;
  std::vector<std::string> names;
  std::vector<double> posMoth;
  std::vector<double> posFath;
  std::vector<char> informMoth, informFath;
  std::vector<char> binMember;
};

// The chart of one map at the scale at which its names fit along the bar
// (see overviewSvg.h for charts on the overview's scale).
std::string mapChartSvg(const chartMap_t &map);

}  // namespace qorv::cli
