#include "requests/phasingRequests.h"

#include <cstdio>
#include <new>

#include "util/parallel.h"
#include "phasing/Phasing.h"
#include "phasing/outputPhasing.h"

namespace qorv {

std::vector<swap_t> phasePedigree(pedigree_t *ped, int numThreads) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to phase\n");
    return {};
  }
  std::vector<swap_t> swaps(ped->numMarks, 0);
  phasingVary(ped, swaps.data(), resolveThreads(numThreads));
  return swaps;
}

swap_t *newPhaseSwaps(pedigree_t *ped, int numThreads) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to phase\n");
    return nullptr;
  }
  // An array even for no markers, so that a valid data set never gets handle 0.
  swap_t *swaps = new (std::nothrow) swap_t[ped->numMarks > 0 ? ped->numMarks : 1]();
  phasingVary(ped, swaps, resolveThreads(numThreads));
  return swaps;
}

void releasePhaseSwaps(swap_t *swaps) { delete[] swaps; }

void writePhaseFile(const pedigree_t *ped, const swap_t *swaps, const char *path) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to write the phases of to %s\n", path);
    return;
  }
  if (!swaps) {
    fprintf(stderr, "Error: no phases to write to %s\n", path);
    return;
  }
  writeJoinMapFile(path, ped, swaps);
}

void writePhaseFile(const pedigree_t *ped, const std::vector<swap_t> &swaps, const char *path) {
  if (ped && swaps.size() != static_cast<size_t>(ped->numMarks)) {
    fprintf(stderr, "Error: %d phase codes for %d markers; nothing written to %s\n",
            static_cast<int>(swaps.size()), ped->numMarks, path);
    return;
  }
  static const swap_t none = 0;  // a valid pointer for a data set without markers
  writePhaseFile(ped, swaps.empty() ? &none : swaps.data(), path);
}

}  // namespace qorv
