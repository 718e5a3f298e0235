// Bins: markers that carry no order information among themselves because
// their observations are the same wherever both are observed. A large group
// is ordered on one representative per bin; the other members are placed at
// their representative's position afterwards.
#pragma once

#include <vector>

#include "data/genmap.h"

namespace qorv {

// One bin: indices into the marker list given to binMarkers.
struct markerBin_t {
  int representative = 0;    // the most complete member (first in list order among equals)
  std::vector<int> members;  // every member, representative included, in the order they joined
};

// Two markers are compatible when, at every individual, their observations
// are the same code or one of them is missing (15), and they show the same
// segregation pattern: the same set of non-missing codes over all
// individuals. The pattern rule keeps markers of different segregation types
// of an outbred family apart even where missing values would let them agree
// (a hk x hk marker never equals an lm x ll one, but both can be sparse). The
// codes are compared as they stand: in phased outbred data a marker that
// equals another only after exchanging a parent's homologues is a different
// marker (its linkage phase differs), and it is not binned with it.
bool markersCompatible(const marker_t *a, const marker_t *b, int numInds);

// Groups marks[0..numMarks-1] into bins, deterministically: the markers are
// taken most complete first (most non-missing observations; ties in list
// order); each one not yet in a bin opens a bin and is its representative,
// and every later marker not yet in a bin joins it when it is compatible with
// every member so far (a bin never holds two markers that disagree at an
// individual, although compatibility through missing values is not
// transitive). Bins are returned in the order they were opened. Without
// missing values compatibility is an equivalence and the bins, as sets of
// markers, do not depend on the list order.
std::vector<markerBin_t> binMarkers(marker_t *const *marks, int numMarks, int numInds);

}  // namespace qorv
