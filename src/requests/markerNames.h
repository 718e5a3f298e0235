// Marker names resolved against a data set, for every request and the command
// line. Free of JNI.
#pragma once

#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// What a name the data set does not hold, or a name given twice, does.
enum namePolicy_t : int {
  // The natives: an unknown name is reported ("Couldn't find marker <name>")
  // and stands for the data set's first marker; repeats are not detected.
  NamesLenient = 0,
  // The command line: an unknown or repeated name is an error.
  NamesStrict = 1
};

// Resolves `names` into *indices: for each name the index (data order) of the
// first marker of `ped` whose name is exactly that name (bytes,
// case-sensitive). Lenient: every unknown name is reported; false, with an
// "Error: " line, only when an unknown name has no first marker to stand for.
// Strict: false, with an "Error: " line naming it, at the first unknown or
// repeated name. *indices is emptied on failure.
bool resolveMarkerNames(const pedigree_t *ped, const std::vector<std::string> &names, namePolicy_t policy,
                        std::vector<int> *indices);

// The names of the markers at `indices` (data order), in that order.
std::vector<std::string> markerNamesAt(const pedigree_t *ped, const std::vector<int> &indices);

}  // namespace qorv
