// The two-point request: names, LODs and map distances of every marker pair
// of a data set, as lower triangles without the diagonal. Free of JNI.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// Where the results go. name(i, name) receives the name of marker i;
// row(i, lods, dists) receives row i: lods[j] and dists[j] (centimorgans,
// in [0, 300]) for the pair of marker i with marker j, j = 0..i-1. The row
// pointers are scratch owned by the request and valid during the call only.
// thetas(i, thetas), when given, receives the recombination fractions of the
// same pairs (compute2PtPhased, in [0, 1]; above 0.5 favours the opposite
// phase) just before row i. Any callback may be empty; returning false stops
// the request at once.
struct twoPointSink_t {
  std::function<bool(int i, const std::string &name)> name;
  std::function<bool(int i, const prob_t *lods, const prob_t *dists)> row;
  std::function<bool(int i, const prob_t *thetas)> thetas;
  // known[j]: whether some individual is informative for the pair (i, j)
  // (pairIsKnown of unknownPairs.h, read off the pair's class counts);
  // comes just before the row's thetas and row.
  std::function<bool(int i, const unsigned char *known)> known;
  // rowAnyThread(i, lods, dists): row i as row receives it, but on whichever
  // thread estimated it, right after the estimate, so that storing the rows
  // is spread over the threads: rows in any order, several at once (it must
  // be safe to call concurrently for different rows), each row once. The
  // callbacks above still come in order on the calling thread; returning
  // false stops the request when the calling thread reaches row i, after the
  // row's name, messages, known flags and thetas (where row would have run).
  // Later rows may have been stored by then.
  std::function<bool(int i, const prob_t *lods, const prob_t *dists)> rowAnyThread;
};

// Delivers the names of markers 0..numNames-1 and rows 0..numRows-1, in
// marker order, each limit cut to the data set's number of markers (names
// and rows interleave: name i comes before row i). Pairs are estimated with
// compute2PtPhased (its packed form, the same bit for bit) and converted by
// theta2Dist. A null data set writes an error line and delivers nothing.
// Returns false when there was no data set or a callback stopped it.
// numThreads: rows are estimated ahead on that many threads (0 or less: every
// core) into a small ring of rows; the callbacks but rowAnyThread always run
// on the calling thread, and the results, the messages of the estimates
// (which come just before the row's callbacks) and their order are the same
// for every thread count.
bool computeTwoPoints(const pedigree_t *ped, int numNames, int numRows, const twoPointSink_t &sink,
                      int numThreads = 1);

// The pairs by their earlier marker, for writers that stream them in that
// order: row a holds the pairs of marker a with the markers b = a+1..n-1 of
// the data set, in thetas[b], lods[b] and dists[b] (the same values as the
// pair (b, a) of computeTwoPoints), and known[b]: whether some individual is
// informative for the pair (pairIsKnown of unknownPairs.h, read off the
// pair's class counts). render(a, ...) turns row a into text on whichever
// thread estimated it (so it must only read its arguments and the data set);
// deliver(a, text, numUnknown) then receives the rows in order on the calling
// thread, just after the row's messages, with the number of pairs of the row
// that are not known, and returns false to stop.
using pairRowRender_t =
    std::function<void(int a, const prob_t *thetas, const prob_t *lods, const prob_t *dists,
                       const unsigned char *known, std::string *text)>;
using pairRowDeliver_t = std::function<bool(int a, const std::string &text, int numUnknown)>;
// Returns false when there was no data set (with the error line of
// computeTwoPoints) or deliver stopped it. numThreads as computeTwoPoints.
bool computeTwoPointsByFirst(const pedigree_t *ped, int numThreads, const pairRowRender_t &render,
                             const pairRowDeliver_t &deliver);

// The whole matrix as plain rows: names[i], lods[i], dists[i] and thetas[i]
// (length i).
struct twoPointMatrix_t {
  std::vector<std::string> names;
  std::vector<std::vector<prob_t>> lods;
  std::vector<std::vector<prob_t>> dists;
  std::vector<std::vector<prob_t>> thetas;
};

// Every name and row of the data set, the pairs estimated on numThreads
// threads as in computeTwoPoints; empty for a null data set (with the error
// line of computeTwoPoints).
twoPointMatrix_t computeTwoPointMatrix(const pedigree_t *ped, int numThreads = 1);

}  // namespace qorv
