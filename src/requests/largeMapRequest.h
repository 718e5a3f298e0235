// Mapping one linkage group for the command line: identical markers are
// collapsed into bins, the bin representatives are ordered by the method that
// suits the group's size (the insertion build for small groups, the large
// search above), every order found is refined by the likelihood moves of the
// large search, and the bin members are put back beside their representative.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "requests/mapRequests.h"

namespace qorv {

// How the representatives of a group are ordered.
enum : int {
  MethodAuto = 0,       // insertion up to InsertionMaxMarks representatives, large above
  MethodInsertion = 1,  // the insertion build, whatever the size
  MethodLarge = 2       // the start path of the two-point matrix and its refinement
};

// The largest group (counted in bin representatives) that MethodAuto gives to
// the insertion build. Its cost grows with the cube of the marker count: at
// 50 markers it takes seconds, at 100 already half a minute on one core,
// while the large search with its refinement reaches the true order's
// likelihood on groups of this size as well.
const int InsertionMaxMarks = 50;

// Parses "auto", "insertion" or "large"; -1 for anything else.
int mapMethodFromName(const std::string &name);
// "insertion" or "large" (auto is resolved before it is shown).
const char *mapMethodName(int method);

struct groupMapOptions_t {
  int method = MethodAuto;
  bool bins = true;    // false: every marker is mapped on its own
  uint32_t seed = 1;   // of the start paths and the refinement's batches
  int numThreads = 0;  // 0 or less: every core
};

// The map of a group. `map` holds every marker: each bin member directly
// after its representative (their distance is fitted, and is 0 where the
// member's observations equal the representative's wherever both are
// known). The other fields describe the markers by name, so that they can be
// matched to a report whose normalisation turned the map round.
struct groupMapResult_t {
  mapResult_t map;                          // ok == false: nothing was done
  int method = MethodInsertion;             // the method that ordered the representatives
  int numBins = 0;                          // representatives ordered
  prob_t builtLlhd = 0;                     // log10 likelihood of the representatives' built order
  prob_t refinedLlhd = 0;                   // the same after the refinement (never lower)
  std::vector<std::string> markers;         // every marker of the group, in map order
  std::vector<std::string> representative;  // per marker: the representative of its bin (itself if it is one)
};

// Maps the named markers (of one linkage group) of ped, split or shared.
// The result does not depend on the thread count. `progress` hears of the
// insertion build's fits.
groupMapResult_t mapGroupRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts,
                                 const mapProgress_t &progress = mapProgress_t());

// Per name of `order`: whether it is a bin member other than its bin's
// representative, from a result's markers and representatives.
std::vector<char> binMemberFlags(const groupMapResult_t &res, const std::vector<std::string> &order);

// The markers of `order` (a reordering of res.markers, e.g. after an
// improvement) with the representatives in the order they have there and
// every bin member put back directly after its representative.
std::vector<std::string> regroupBins(const groupMapResult_t &res, const std::vector<std::string> &order);

}  // namespace qorv
