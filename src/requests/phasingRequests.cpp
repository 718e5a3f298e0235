#include "requests/phasingRequests.h"

#include <cstdio>
#include <new>

#include "phasing/Phasing.h"
#include "phasing/outputPhasing.h"
#include "util/parallel.h"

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

namespace {

// Whether the codes can be written for the data set; the error line names `name`.
bool phasesWritable(const pedigree_t *ped, const swap_t *swaps, const char *name) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to write the phases of to %s\n", name);
    return false;
  }
  if (!swaps) {
    fprintf(stderr, "Error: no phases to write to %s\n", name);
    return false;
  }
  return true;
}

// The codes of a vector as an array, when they are one per marker.
const swap_t *phaseArray(const pedigree_t *ped, const std::vector<swap_t> &swaps, const char *name) {
  static const swap_t none = 0;  // a valid pointer for a data set without markers
  if (ped && swaps.size() != static_cast<size_t>(ped->numMarks)) {
    fprintf(stderr, "Error: %d phase codes for %d markers; nothing written to %s\n",
            static_cast<int>(swaps.size()), ped->numMarks, name);
    return nullptr;
  }
  return swaps.empty() ? &none : swaps.data();
}

}  // namespace

bool writePhaseFile(const pedigree_t *ped, const swap_t *swaps, const char *path) {
  return phasesWritable(ped, swaps, path) && writeJoinMapFile(path, ped, swaps);
}

bool writePhaseFile(const pedigree_t *ped, const std::vector<swap_t> &swaps, const char *path) {
  const swap_t *codes = phaseArray(ped, swaps, path);
  return codes && writePhaseFile(ped, codes, path);
}

bool writePhaseStream(const pedigree_t *ped, const std::vector<swap_t> &swaps, FILE *fp, const char *name) {
  const swap_t *codes = phaseArray(ped, swaps, name);
  return codes && phasesWritable(ped, codes, name) && writeJoinMapStream(fp, ped, codes);
}

}  // namespace qorv
