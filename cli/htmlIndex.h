// The index.html of `qorv run`: the summary, each group's chart and heatmap,
// and the heatmap of all markers, in one page that any browser shows. The
// page is well-formed XML (XHTML syntax) with the drawings inline.
#pragma once

#include <string>
#include <vector>

#include "requests/mapRequests.h"
#include "svgWriters.h"

namespace qorv::cli {

struct indexGroup_t {
  std::string name;      // e.g. "LG1"; also the folder of its files
  mapResult_t map;       // the improved map
  std::string method;    // how its order was found: insertion or large
  chartMap_t chart;      // its positions, with the informativeness of a split map
  std::string chartSvg;  // inline <svg> elements
  std::string heatmapSvg;
};

struct indexPage_t {
  std::string dataPath, population;  // population: as populationName says it
  int numInds = 0, numMarks = 0;
  double lod = 0, maxRf = 0.5;
  unsigned seed = 1;     // of the order improvement
  bool outbred = false;  // phase files were written
  bool split = false;    // the maps separate the parents
  std::vector<indexGroup_t> groups;
  std::vector<std::string> unlinked;       // markers linked to no other
  std::vector<std::string> uninformative;  // of them, those without an informative observation
  std::string overviewSvg;                 // every group on one axis
  std::string overallHeatmapSvg;
};

// The whole page.
std::string indexHtml(const indexPage_t &page);

}  // namespace qorv::cli
