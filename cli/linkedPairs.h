// The pairs table of a large data set: every pair of 10,000 markers would be
// fifty million lines (gigabytes of text), so `qorv run` keeps only the
// linked pairs there, says so in the file's first line, and writes them as
// it goes rather than building the table in memory beside the matrix.
#pragma once

#include <string>
#include <vector>

#include "requests/groupingRequest.h"

namespace qorv::cli {

// Above this many markers run's pairs.tsv files hold only the pairs whose
// LOD reaches the linkage threshold.
const int AllPairsMaxMarks = 2000;

// pairsTsv's table of the markers `order` restricted to the pairs with LOD
// at least minLod (an unknown pair, NaN, is left out), after a first line
// "# pairs with LOD >= <minLod> only ...".
std::string linkedPairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod);

// Writes run's pairs.tsv of the markers `order` to `path`, streamed to the
// file a block at a time: pairsTsv(matrix, order) up to AllPairsMaxMarks
// markers, above that linkedPairsTsv's table. False with an "Error: " line.
bool writeRunPairs(const std::string &path, const twoPointMatrix_t &matrix, const std::vector<int> &order,
                   double minLod);

}  // namespace qorv::cli
