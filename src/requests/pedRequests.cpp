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

void writePedigree(const pedigree_t *ped, const char *path) {
  if (!ped) {
    fprintf(stderr, "Error: no data set to write to %s\n", path);
    return;
  }
  writePed(ped, path);
}

void releasePedigree(pedigree_t *ped) {
  if (!ped) return;
  freePed(ped);
  delete ped;
}

}  // namespace qorv
