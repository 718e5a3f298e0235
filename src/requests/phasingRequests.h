// Phasing requests, free of JNI: phase a data set in place and write its phase file.
#pragma once

#include <cstdio>
#include <vector>

#include "data/genmap.h"

namespace qorv {

// Phases the data set in place (every later request sees the phased
// observations) and returns one swap_t code per marker: InformMoth/InformFath
// for the parents the marker is informative in, SwapMoth/SwapFath for the
// phases swapped. numThreads: threads for the two-point estimates (0 or
// less: every core); the result is the same for every count. Without a data
// set it writes an error line and returns no codes.
std::vector<swap_t> phasePedigree(pedigree_t *ped, int numThreads = 1);

// The same for a handle: a new array of numMarks codes owned by the caller
// (release it with releasePhaseSwaps). Null without a data set, or when the
// array cannot be allocated, in which case the data set is phased all the same.
swap_t *newPhaseSwaps(pedigree_t *ped, int numThreads = 1);
// Releases an array from newPhaseSwaps; null does nothing.
void releasePhaseSwaps(swap_t *swaps);

// Writes the phase file of a data set from its codes (one per marker). Without
// a data set or codes it writes an error line and no file. False when nothing
// or not all of it was written.
[[nodiscard]] bool writePhaseFile(const pedigree_t *ped, const swap_t *swaps, const char *path);
// The same from codes held in a vector, which must have one entry per marker.
[[nodiscard]] bool writePhaseFile(const pedigree_t *ped, const std::vector<swap_t> &swaps, const char *path);
// The same onto a stream the caller opened and closes; `name` names it in messages.
[[nodiscard]] bool writePhaseStream(const pedigree_t *ped, const std::vector<swap_t> &swaps, FILE *fp,
                                    const char *name);

}  // namespace qorv
