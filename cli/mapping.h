// Map requests as the subcommands use them: run with a progress display,
// turned into chart positions and lengths.
#pragma once

#include <string>
#include <vector>

#include "requests/mapRequests.h"
#include "svgWriters.h"

namespace qorv::cli {

// Runs the map request of `type` (MapEvaluate, MapBuild, MapImprove) over the
// named markers on `threads` threads (0: every core), with a progress bar
// labelled `label` when `progress`; the improvement draws from `seed`.
mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       const std::string &label, bool progress, int threads, unsigned seed);

// "1 marker", "2 markers": a count with its noun, plural from 2 on (and for 0).
std::string countOf(size_t count, const std::string &noun);

// Cumulative positions (cM) of the markers from the distances between neighbours.
std::vector<double> positionsOf(const std::vector<prob_t> &dists);

// The chart of a computed map; a split map gets both parents' positions.
chartMap_t chartOf(const mapResult_t &res, bool split, const std::string &title);

}  // namespace qorv::cli
