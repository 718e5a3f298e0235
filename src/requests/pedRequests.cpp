/*
 * Puts null handling and ownership around the data layer's reading, writing and freeing of a data
 * set. The record readPedigree allocates with new stays the caller's until releasePedigree ends
 * it.
 */
#include "requests/pedRequests.h"

#include <cstdio>

#include "data/input.h"
#include "data/output.h"
#include "data/ped.h"

namespace qorv {

pedigree_t *readPedigree(const char *path) {
  pedigree_t *ped = new pedigree_t;
  if (!readFile(ped, path)) {
    delete ped;
    return nullptr;
  }
  return ped;
}

int countMarkers(const pedigree_t *ped) { return ped ? ped->numMarks : 0; }

bool writePedigree(const pedigree_t *ped, const char *path) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to write to %s\n", path);
    return false;
  }
  return writePed(ped, path);
}

bool writePedigreeStream(const pedigree_t *ped, FILE *fp, const char *name) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to write to %s\n", name);
    return false;
  }
  return writePedStream(ped, fp);
}

void releasePedigree(pedigree_t *ped) {
  if (!ped) return;
  // Must precede the delete, since it works on the record's contents.
  freePed(ped);
  delete ped;
}

}  // namespace qorv
