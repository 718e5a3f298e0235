// Requests on whole data sets, free of JNI: read, count, write, release.
#pragma once

#include <cstdio>

#include "data/genmap.h"

namespace qorv {

// Reads a data file into a new data set owned by the caller (release it with
// releasePedigree); null on failure, the reader's messages already written.
pedigree_t *readPedigree(const char *path);
// Number of markers actually read; 0 for no data set.
int countMarkers(const pedigree_t *ped);
// Writes the data set as a data file; without a data set it writes an error
// line. False when nothing or not all of it was written.
[[nodiscard]] bool writePedigree(const pedigree_t *ped, const char *path);
// The same onto a stream the caller opened and closes; `name` names it in messages.
[[nodiscard]] bool writePedigreeStream(const pedigree_t *ped, FILE *fp, const char *name);
// Releases a data set and everything it owns; null does nothing.
void releasePedigree(pedigree_t *ped);

}  // namespace qorv
