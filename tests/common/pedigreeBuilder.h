// Hand-made data sets for the suites and the fuzz targets: one way to lay out
// a pedigree_t in memory, and one way to turn an inheritance state into the
// observation that a marker of a given segregation type shows. Header only and
// free of GoogleTest, so the fuzz targets can use it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv::test {

// A data set of names.size() markers by numInds individuals, laid out as the
// reader lays it out (one block, marker i's row at obsBlock + i * numInds, one
// spare cell so that an empty block is still an allocation). Every observation
// starts as `fill`.
inline pedigree_t blankPedigree(const std::vector<std::string> &names, int numInds, obs_t fill = Obs1111) {
  pedigree_t ped;
  size_t numMarks = names.size();
  ped.numMarks = static_cast<int>(numMarks);
  ped.numInds = numInds;
  ped.obsBlock.reset(new obs_t[numMarks * numInds + 1]);
  ped.markers.resize(numMarks);
  for (size_t i = 0; i < numMarks; i++) {
    ped.markers[i].name = names[i];
    ped.markers[i].obs = ped.obsBlock.get() + i * numInds;
    for (int k = 0; k < numInds; k++) ped.markers[i].obs[k] = fill;
  }
  return ped;
}

// A data set whose marker i is named names[i] and has the observations
// rows[i]; every row has the length of the first.
inline pedigree_t pedigreeFromRows(const std::vector<std::string> &names,
                                   const std::vector<std::vector<obs_t>> &rows) {
  int numInds = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  pedigree_t ped = blankPedigree(names, numInds);
  for (size_t i = 0; i < rows.size(); i++)
    for (int k = 0; k < numInds; k++) ped.markers[i].obs[k] = rows[i][k];
  return ped;
}

// One row written as hex digits, one observation code (0-f) per individual:
// "5aa5" is Obs0101, Obs1010, Obs1010, Obs0101.
inline std::vector<obs_t> hexRow(const std::string &digits) {
  std::vector<obs_t> row;
  row.reserve(digits.size());
  for (char c : digits) row.push_back(std::stoi(std::string(1, c), nullptr, 16));
  return row;
}

inline std::vector<std::vector<obs_t>> hexRows(const std::vector<std::string> &rows) {
  std::vector<std::vector<obs_t>> out;
  out.reserve(rows.size());
  for (const std::string &r : rows) out.push_back(hexRow(r));
  return out;
}

// prefix + first, prefix + (first + 1), ...: count marker names.
inline std::vector<std::string> numberedNames(const std::string &prefix, int count, int first = 0) {
  std::vector<std::string> names;
  names.reserve(count);
  for (int i = 0; i < count; i++) names.push_back(prefix + std::to_string(first + i));
  return names;
}

// One-letter names, one per character of `letters`.
inline std::vector<std::string> letterNames(const std::string &letters) {
  std::vector<std::string> names;
  names.reserve(letters.size());
  for (char c : letters) names.emplace_back(1, c);
  return names;
}

// How an individual's inheritance state s = m + 2p shows in a marker's
// observation (the set of states it cannot tell apart).
enum obsKind_t {
  FullyInformative,  // <abxcd>, <efxeg>: one state
  MotherOnly,        // <lmxll>, a backcross: the maternal homologue only
  FatherOnly,        // <nnxnp>: the paternal homologue only
  Codominant,        // an intercross, <hkxhk>: AA, AB (both orders), BB
  DominantB          // intercross "D" / "B": not-BB or BB
};

inline obs_t observe(int s, obsKind_t kind) {
  switch (kind) {
    case FullyInformative:
      return 1 << s;
    case MotherOnly:
      return (1 << s) | (1 << (s ^ 2));
    case FatherOnly:
      return (1 << s) | (1 << (s ^ 1));
    case Codominant:
      return s == 0 ? Obs0001 : s == 3 ? Obs1000 : Obs0110;
    case DominantB:
      return s == 3 ? Obs1000 : Obs0111;
  }
  return Obs1111;
}

}  // namespace qorv::test
