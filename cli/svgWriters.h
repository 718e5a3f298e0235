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
// display order): the recombination fraction above the diagonal, the LOD
// below it, a cell per pair with its values as a tooltip. `groupStarts` lists
// display positions (> 0) where a new linkage group begins; a line separates
// the groups there.
std::string heatmapSvg(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                       const std::vector<int> &groupStarts, const std::string &title);

// A linkage map for the chart: marker names in map order with their
// cumulative positions in centimorgans. posFath is empty for a map whose
// parents share one set of fractions; otherwise it has one entry per marker.
struct chartMap_t {
  std::string title;
  std::vector<std::string> names;
  std::vector<double> posMoth;
  std::vector<double> posFath;
};

// The map as a vertical bar with a tick per marker, its name and position
// beside it (labels pushed apart where markers crowd, with leader lines to
// their ticks); a split map as a maternal and a paternal bar side by side,
// the two ticks of each marker joined.
std::string mapChartSvg(const chartMap_t &map);

}  // namespace qorv::cli
