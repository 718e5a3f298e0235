// The pairs table of a large data set: every pair of 10,000 markers would be
// fifty million lines (gigabytes of text built in memory), so `qorv run`
// keeps only the linked pairs there and says so in the file's first line.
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

// pairsTsv(matrix, order) up to AllPairsMaxMarks markers, linkedPairsTsv above.
std::string runPairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod);

}  // namespace qorv::cli
