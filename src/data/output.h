// Writer of the genotype data file.
#pragma once

#include <cstdio>

#include "data/genmap.h"

namespace qorv {

// Writes the data set as an intercross data file with hexadecimal state sets,
// which reads back as the same data set. Reports an unwritable path on stderr.
void writePed(const pedigree_t *ped, const char *fname);
// The same onto an open stream, which stays open.
void writePedStream(const pedigree_t *ped, FILE *fp);

}  // namespace qorv
