// The overview of a linkage map: every group side by side as vertical bars on
// one centimorgan axis, and the per-group charts drawn on the same scale.
#pragma once

#include <string>
#include <vector>

#include "svgWriters.h"

namespace qorv::cli {

// Pixels per centimorgan shared by the overview and the group charts: the
// longest group gets a bar of about 500 px, more where the names of a group
// need it to fit along their bar (up to 8 px/cM).
double commonScale(const std::vector<chartMap_t> &maps);

// Pixels per centimorgan at which every name of the map fits along its bar
// without running past its end; at least `common`.
double chartScale(const chartMap_t &map, double common);

// All groups side by side under the title, a cM axis on the left, a legend
// below. Names are drawn beside the markers of a group where they fit along
// its bar at this scale; the group's own chart shows them otherwise.
std::string overviewSvg(const std::vector<chartMap_t> &maps, double pxPerCm, const std::string &title);

// One group's chart at `pxPerCm` with its axis: names and positions beside
// the markers, split maps as a mother and a father bar with each marker's two
// ticks joined. `common` is the overview's scale, named when this one differs.
std::string mapChartSvg(const chartMap_t &map, double pxPerCm, double common);

}  // namespace qorv::cli
