#include "search/bins.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace qorv {

namespace {

// Bit c set when code c (0..14) occurs at an individual of the marker.
uint32_t segPattern(const marker_t *m, int numInds) {
  uint32_t pattern = 0;
  for (int k = 0; k < numInds; k++)
    if (m->obs[k] != Obs1111) pattern |= 1u << (m->obs[k] & 15);
  return pattern;
}

int observedCount(const marker_t *m, int numInds) {
  int count = 0;
  for (int k = 0; k < numInds; k++) count += m->obs[k] != Obs1111;
  return count;
}

// Same codes wherever both rows are observed.
bool rowsAgree(const obs_t *a, const obs_t *b, int numInds) {
  for (int k = 0; k < numInds; k++)
    if (a[k] != b[k] && a[k] != Obs1111 && b[k] != Obs1111) return false;
  return true;
}

}  // namespace

bool markersCompatible(const marker_t *a, const marker_t *b, int numInds) {
  return segPattern(a, numInds) == segPattern(b, numInds) && rowsAgree(a->obs, b->obs, numInds);
}

std::vector<markerBin_t> binMarkers(marker_t *const *marks, int numMarks, int numInds) {
  std::vector<int> count(numMarks);
  std::vector<uint32_t> pattern(numMarks);
  for (int i = 0; i < numMarks; i++) {
    count[i] = observedCount(marks[i], numInds);
    pattern[i] = segPattern(marks[i], numInds);
  }
  std::vector<int> byCompleteness(numMarks);
  std::iota(byCompleteness.begin(), byCompleteness.end(), 0);
  std::stable_sort(byCompleteness.begin(), byCompleteness.end(),
                   [&](int a, int b) { return count[a] > count[b]; });

  std::vector<markerBin_t> bins;
  std::vector<char> binned(numMarks, 0);
  // The bin's merged row: at each individual the one code its members show
  // there (or missing). A marker agrees with every member exactly when it
  // agrees with the merged row.
  std::vector<obs_t> merged(numInds);
  for (int a = 0; a < numMarks; a++) {
    int rep = byCompleteness[a];
    if (binned[rep]) continue;
    binned[rep] = 1;
    markerBin_t bin;
    bin.representative = rep;
    bin.members.push_back(rep);
    std::copy(marks[rep]->obs, marks[rep]->obs + numInds, merged.begin());
    for (int b = a + 1; b < numMarks; b++) {
      int cand = byCompleteness[b];
      if (binned[cand] || pattern[cand] != pattern[rep]) continue;
      if (!rowsAgree(merged.data(), marks[cand]->obs, numInds)) continue;
      binned[cand] = 1;
      bin.members.push_back(cand);
      for (int k = 0; k < numInds; k++)
        if (merged[k] == Obs1111) merged[k] = marks[cand]->obs[k];
    }
    bins.push_back(std::move(bin));
  }
  return bins;
}

}  // namespace qorv
