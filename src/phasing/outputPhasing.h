// Writer of the phase file: one line per marker with its name and the
// mother's and father's phase characters in braces.
#pragma once

#include <cstdio>

#include "data/genmap.h"

namespace qorv {

// Phase character of one parent from a two-bit field: value 2 = informative,
// value 1 = swapped. '-' when not informative, else '0' or '1' (swapped).
char swapChar(int s);

// Writes the phase file `file` for the data set (read only: numMarks and the
// names) and its swap_t codes, one per marker. An unopenable path is reported
// on stderr ("Cannot open ...") and nothing is written. False then, or when
// the writing fails.
[[nodiscard]] bool writeJoinMapFile(const char *file, const pedigree_t *ped, const swap_t *swaps);
// The same onto an open stream, which stays open; false on a write error.
[[nodiscard]] bool writeJoinMapStream(FILE *fp, const pedigree_t *ped, const swap_t *swaps);

}  // namespace qorv
