// Writer of the genotype data file.
#pragma once

#include <cstdio>

#include "data/genmap.h"

namespace qorv {

// Writes the data set as an intercross data file with hexadecimal state sets,
// which reads back as the same data set. False when the path cannot be opened
// (reported on stderr) or the writing fails.
[[nodiscard]] bool writePed(const pedigree_t *ped, const char *fname);
// The same onto an open stream, which stays open. False when the stream
// reports a write error.
[[nodiscard]] bool writePedStream(const pedigree_t *ped, FILE *fp);

}  // namespace qorv
