/*
 * Translates marker names into data-order indices through a name table rebuilt for each call, and
 * indices back into names. The policy picks one of two resolvers, which append to the caller's
 * vector as they go; the entry point empties it beforehand and again on failure, so no partial
 * list gets out.
 */
#include "requests/markerNames.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace qorv {

namespace {

// Index of the first marker of each name.
std::unordered_map<std::string, int> firstMarkerOfName(const pedigree_t *ped) {
  // The smaller of the two counts keeps every stored index inside the vector.
  int count = std::min(ped->numMarks, static_cast<int>(ped->markers.size()));
  std::unordered_map<std::string, int> where;
  where.reserve(count);
  for (int i = 0; i < count; i++) where.emplace(ped->markers[i].name, i);  // keeps the first
  return where;
}

bool resolveLenient(const pedigree_t *ped, const std::vector<std::string> &names, std::vector<int> *indices) {
  std::unordered_map<std::string, int> where = firstMarkerOfName(ped);
  bool unknown = false;
  for (const std::string &name : names) {
    auto it = where.find(name);
    if (it != where.end()) {
      indices->push_back(it->second);
      continue;
    }
    fprintf(stderr, "Couldn't find marker %s\n", name.c_str());
    unknown = true;
    // Pushed even when there is no marker 0; the check after the loop rejects that case, once
    // every unknown name has been reported.
    indices->push_back(0);
  }
  if (unknown && ped->markers.empty()) {
    fprintf(stderr, "Error: the data set has no markers to stand in for unknown names\n");
    return false;
  }
  return true;
}

bool resolveStrict(const pedigree_t *ped, const std::vector<std::string> &names, std::vector<int> *indices) {
  std::unordered_map<std::string, int> where = firstMarkerOfName(ped);
  // Flags go by marker index, so for names A, B, A the third lookup finds A's flag already set and
  // fails.
  std::vector<bool> used(ped->markers.size(), false);
  for (const std::string &name : names) {
    auto it = where.find(name);
    if (it == where.end()) {
      fprintf(stderr, "Error: the data set has no marker named %s\n", name.c_str());
      return false;
    }
    if (used[it->second]) {
      fprintf(stderr, "Error: marker %s is listed twice\n", name.c_str());
      return false;
    }
    used[it->second] = true;
    indices->push_back(it->second);
  }
  return true;
}

}  // namespace

bool resolveMarkerNames(const pedigree_t *ped, const std::vector<std::string> &names, namePolicy_t policy,
                        std::vector<int> *indices) {
  indices->clear();
  bool ok = policy == NamesStrict ? resolveStrict(ped, names, indices) : resolveLenient(ped, names, indices);
  if (!ok) indices->clear();
  return ok;
}

// Indices are not range-checked: each must lie between 0 and markers.size() - 1. Repeats give
// repeated names.
std::vector<std::string> markerNamesAt(const pedigree_t *ped, const std::vector<int> &indices) {
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (int k : indices) names.push_back(ped->markers[k].name);
  return names;
}

}  // namespace qorv
