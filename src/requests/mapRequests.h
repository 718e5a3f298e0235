// Map requests, free of JNI: evaluate, build or improve a map of named
// markers, write its report, read an order file. The native methods and the
// command line call these and only convert their arguments and results.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "data/genmap.h"
#include "map/map.h"

namespace qorv {

// What makeMapRequest does with the map of the named markers.
enum : int {
  MapEvaluate = 0,  // fit the given order
  MapBuild = 1,     // find an order of the given markers
  MapImprove = 2    // fit the given order, then search for a better one
};

// Result of a map request. Distances are Kosambi centimorgans (theta2Dist) of
// the interval between neighbours i and i + 1; error rates one per marker, in
// map order. On a shared map the maternal and paternal vectors are equal.
struct mapResult_t {
  bool ok = false;                 // false: nothing was done (an "Error: " line says why)
  bool computed = false;           // true for types 0, 1 and 2: the numbers below are valid
  bool orderChanged = false;       // the caller's names should be replaced by `order` (every type but 0)
  std::vector<std::string> order;  // marker names in map order (unknown names as resolved)
  std::vector<int> orderIndices;   // the same markers as indices into the data set (data order)
  std::vector<prob_t> distsMoth, distsFath;    // n - 1 each
  std::vector<prob_t> errorsMoth, errorsFath;  // n each
  prob_t logLlhd = 0;                          // base-10 log-likelihood of the map
  int emSteps = 0;  // EM steps continued after the fit (mapSettings_t::converge), else 0
};

// How a map request of the command line differs from the natives' (whose
// defaults these are): a fixed seed for the improvement in place of the
// clock, and EM continued to convergence (continueEm) after the fit of the
// map that is returned or reported. The search itself scores its candidates
// with the specified fit either way.
struct mapSettings_t {
  bool seeded = false;
  unsigned seed = 0;
  bool converge = false;
};

// Resolves names into the unallocated record `map` (allocMap for names.size()
// markers in split mode) as resolveMarkerNames does for the natives: each
// name is the first marker of `ped` with exactly that name; an unknown name is
// reported ("Couldn't find marker <name>") and stands for the data set's first
// marker. Repeats are not detected. Returns
// false, with an "Error: " line and nothing allocated, when there is no data
// set, no name, or no marker to stand in for an unknown name.
bool orderFromNames(pedigree_t *ped, map_t *map, const std::vector<std::string> &names, bool split);

// Progress of a map request: fitsDone candidate orders fitted so far, of about
// fitsTotal that the request fits in all (the exhaustive and insertion
// candidates of a build; the first fit and the proposals of an improvement;
// one fit to evaluate). Called after fits, never by two threads at once.
using mapProgress_t = std::function<void(long fitsDone, long fitsTotal)>;

// Evaluates (MapEvaluate), builds (MapBuild) or improves (MapImprove) a map of
// the named markers, split or shared, and normalises it for export (type 0:
// normalizeMapDists only, so the order stays the given one). Any other type
// writes "Bad make map type" and returns the resolved order with
// computed == false. numThreads: threads of the request (0 or less: every
// core). A build fits its candidates side by side on them; evaluating and
// improving split each fit's individuals across them (when there are enough
// individuals to share). The result is the same for every thread count.
// `progress`, when given, hears of the fits as they are made, possibly on a
// worker thread. The data set is only read.
// `settings` as described there; the natives pass the defaults.
mapResult_t makeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                           int numThreads = 1, const mapProgress_t &progress = mapProgress_t(),
                           const mapSettings_t &settings = mapSettings_t());

// Checks that result arrays of the given lengths can take the result of a
// makeMapRequest of `type` over numNames names: errors need numNames entries
// and distances numNames - 1 (only when numNames > 1) for types 0 to 2; other
// types write no numbers. Writes an "Error: " line for the first array that is
// too short and returns false. A null array has length 0.
bool mapArraysSuffice(int type, int numNames, int lenDistsMoth, int lenDistsFath, int lenErrorsMoth,
                      int lenErrorsFath);

// Fits the map of the named markers in the given order, normalises it and
// writes its report to `path` (replaced if it exists). Returns false when no
// map can be formed, the file cannot be opened ("Couldn't open <path>") or
// the writing fails. When `reported` is given it receives the map as reported
// (normalisation may exchange end markers), so that other views of the map
// can match the report. numThreads as for makeMapRequest.
[[nodiscard]] bool writeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                   const char *path, mapResult_t *reported = nullptr, int numThreads = 1);
// The same onto a stream the caller opened and closes; with `converge` the
// fit is continued to convergence (continueEm) before it is reported, and
// reported->emSteps tells how many steps that took.
[[nodiscard]] bool writeMapRequestStream(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                         FILE *fp, mapResult_t *reported = nullptr, int numThreads = 1,
                                         bool converge = false);

// Reads the order file at `path` against the data set into *names (marker
// names in file order). Returns false with the reader's message and "Couldn't
// read order file" when it cannot be read or lists no known marker.
bool readOrderRequest(pedigree_t *ped, const char *path, std::vector<std::string> *names);

}  // namespace qorv
