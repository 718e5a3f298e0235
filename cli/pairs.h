// The two-point matrix as the subcommands use it: computed with a progress
// bar, written as a table of pairs, and cut into linkage groups.
#pragma once

#include <string>
#include <vector>

#include "data/genmap.h"
#include "requests/twoPointRequest.h"

namespace qorv::cli {

// Every pair of the data set (names, thetas, LODs, distances as lower
// triangles), estimated on `threads` threads (0: every core), with a progress
// bar on stderr when `progress` is set.
twoPointMatrix_t computePairs(const pedigree_t *ped, bool progress, int threads);

// The pairs among the markers `order` (indices into the matrix) as a table:
// a header line, then one line per pair, the earlier marker of the display
// order first, with the recombination fraction, the LOD and the Kosambi
// distance in centimorgans.
std::string pairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order);

// Linkage groups by single linkage: two markers are in one group when a chain
// of pairs joins them, each with a LOD of at least lodThreshold. Each group
// lists its markers (indices into the matrix) in data order; the groups come
// largest first, equal sizes by their first marker. A marker linked to no
// other is a group of its own.
std::vector<std::vector<int>> linkageGroups(const twoPointMatrix_t &matrix, double lodThreshold);

// The table of groups: a header line, then "group<TAB>marker" per marker,
// groups numbered from 1 in the order given.
std::string groupsTsv(const twoPointMatrix_t &matrix, const std::vector<std::vector<int>> &groups);

}  // namespace qorv::cli
