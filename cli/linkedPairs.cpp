/*
 * Builds the table of linked marker pairs row by row and passes it on in pieces to a callback,
 * which either collects them in a string or writes them to an open file. Both ways share one
 * generator, so their text is the same. A callback that returns false ends the generation, which
 * is how a failed write gets back to the caller. Small marker lists bypass this and get the full
 * table.
 */
#include "linkedPairs.h"

#include <algorithm>
#include <functional>

#include "cliCommon.h"
#include "pairs.h"

namespace qorv::cli {

namespace {

// Text handed on once it is this long, so that a table of millions of lines
// is never held whole.
const size_t PieceBytes = 1 << 20;

// linkedPairsTsv's text in pieces, each given to `put` (false from it stops).
bool linkedPairsPieces(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod,
                       const std::function<bool(const std::string &)> &put) {
  std::string out = strPrintf("# pairs with LOD >= %g only: %zu markers are too many to list every pair\n",
                              minLod, order.size());
  out += "marker1\tmarker2\ttheta\tlod\tcM\n";
  for (size_t a = 0; a < order.size(); a++) {
    for (size_t b = a + 1; b < order.size(); b++) {
      int i = order[a], j = order[b];
      // The matrix is read with the larger index first, whatever the map order: markers 3 and 7
      // are looked up at [7][3]. The names are still printed in map order.
      int hi = std::max(i, j), lo = std::min(i, j);
      // Written as a negated >= so that NaN, which fails every comparison, is skipped; a plain <
      // would let it through.
      if (!(matrix.lods[hi][lo] >= minLod)) continue;
      out += strPrintf("%s\t%s\t%.4f\t%.3f\t%.2f\n", matrix.names[i].c_str(), matrix.names[j].c_str(),
                       matrix.thetas[hi][lo], matrix.lods[hi][lo], pairDist(matrix, hi, lo));
    }
    // Tested once per first marker, so a piece can exceed the limit by up to one marker's rows.
    if (out.size() >= PieceBytes) {
      if (!put(out)) return false;
      out.clear();
    }
  }
  // Hands over the remainder, which includes the header lines when no pair qualified. It may be
  // empty after a flush on the last row; the file callback then compares 0 with 0 and succeeds.
  return put(out);
}

}  // namespace

std::string linkedPairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order, double minLod) {
  std::string all;
  linkedPairsPieces(matrix, order, minLod, [&all](const std::string &piece) {
    all += piece;
    return true;
  });
  return all;
}

bool writeRunPairs(const std::string &path, const twoPointMatrix_t &matrix, const std::vector<int> &order,
                   double minLod) {
  // The limit itself still gets the full table: 2000 markers list every pair, 2001 only the linked
  // ones.
  if (order.size() <= static_cast<size_t>(AllPairsMaxMarks)) return writePairsTsv(path, matrix, order);
  return writeOutput(path, [&](FILE *fp) {
    return linkedPairsPieces(matrix, order, minLod, [fp](const std::string &piece) {
      return fwrite(piece.data(), 1, piece.size(), fp) == piece.size();
    });
  });
}

}  // namespace qorv::cli
