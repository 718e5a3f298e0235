// The two-point matrix as the subcommands use it: computed with a progress
// bar, written as a table of pairs; its linkage groups written as a table.
// The matrix and the groups themselves come from requests/groupingRequest.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/genmap.h"
#include "requests/groupingRequest.h"

namespace qorv::cli {

// computePairMatrix on `threads` threads (0: every core), with a progress bar
// on stderr when `progress` is set.
twoPointMatrix_t computePairs(const pedigree_t *ped, bool progress, int threads);

// The pairs among the markers `order` (indices into the matrix) as a table:
// a header line, then one line per pair, the earlier marker of the display
// order first, with the recombination fraction, the LOD and the Kosambi
// distance in centimorgans (a NaN value written NA).
std::string pairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order);

// The same table handed to `put` a piece of about a megabyte at a time (false
// from put stops it, and is returned), so that the table of 10,000 markers,
// fifty million lines, is never held whole beside the matrix.
bool pairsTsvPieces(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                    const std::function<bool(const std::string &)> &put);

// pairsTsv's table written to `path` as it is made. False with an "Error: " line.
bool writePairsTsv(const std::string &path, const twoPointMatrix_t &matrix, const std::vector<int> &order);

// The same table of every pair in data order, computed on `threads` threads
// and written to `path` as it is computed (never held whole), with the
// progress bar of computePairs. Same bytes as pairsTsv of the matrix in data
// order, unknown pairs written NA (their number in *unknown when given).
// False, with a message, when the file could not be written.
bool writePairsStreamed(const pedigree_t *ped, const std::string &path, bool progress, int threads,
                        long *unknown = nullptr);

// The table of groups: a header line, then "group<TAB>marker" per marker,
// groups numbered from 1 in the order given.
std::string groupsTsv(const twoPointMatrix_t &matrix, const std::vector<std::vector<int>> &groups);

}  // namespace qorv::cli
