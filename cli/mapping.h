// Map requests as the subcommands use them: run with a progress display,
// turned into chart positions and lengths.
#pragma once

#include <string>
#include <vector>

#include "progress.h"
#include "requests/largeMapRequest.h"
#include "requests/mapRequests.h"
#include "svgWriters.h"

namespace CLI {
class App;
}

namespace qorv::cli {

// Runs the map request of `type` (MapEvaluate, MapBuild, MapImprove) over the
// named markers on `threads` threads (0: every core), with a progress bar
// labelled `label` when `progress`; the improvement draws from `seed`.
mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       const std::string &label, bool progress, int threads, unsigned seed);
// The same as one step of a stage's line `bar` (see progressStep), which the
// caller begins and ends.
mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       progress_t *bar, int threads, unsigned seed);

// Maps one group through the group request (bins, the method, the final
// refinement), with a progress bar labelled `label` when `progress`.
groupMapResult_t computeGroupMap(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts, const std::string &label, bool progress);

// The same as one step of a stage's line `bar`, which the caller begins and ends.
groupMapResult_t computeGroupMap(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts, progress_t *bar);

// Declares --method and --no-bins on a subcommand.
void addBuildOptions(CLI::App *cmd, std::string *method, bool *noBins);

// The build options of the command line as the group request takes them.
groupMapOptions_t groupOptions(const std::string &method, bool noBins, int threads);

// bins.tsv: every marker of the map in order, its bin's representative and
// whether it is a member placed at the representative's position.
std::string binsTsv(const groupMapResult_t &res, const std::vector<std::string> &order);

// "1 marker", "2 markers": a count with its noun, plural from 2 on (and for 0).
std::string countOf(size_t count, const std::string &noun);

// Cumulative positions (cM) of the markers from the distances between neighbours.
std::vector<double> positionsOf(const std::vector<prob_t> &dists);

// The chart of a computed map; a split map gets both parents' positions.
chartMap_t chartOf(const mapResult_t &res, bool split, const std::string &title);

// Marks on a split chart of the map `res` in which parents each marker is
// informative, from the swap codes of phasing (one per marker of the data
// set). Leaves the chart as it is when the codes do not cover the map.
void markInformative(const mapResult_t &res, const std::vector<swap_t> &swaps, chartMap_t *chart);

}  // namespace qorv::cli
