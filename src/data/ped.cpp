/*
 * Empties a data set and, on marker rows of four-bit state sets, finds which parents are
 * informative or swaps a parent's phase.
 */
#include "data/ped.h"

namespace qorv {

void freePed(pedigree_t *ped) {
  ped->markers.clear();
  ped->markers.shrink_to_fit();
  ped->obsBlock.reset();
  ped->numMarks = 0;
}

void markerWhereInform(const marker_t *m, int numInds, int *mother, int *father) {
  *mother = 0;
  *father = 0;
  for (int j = 0; j < numInds; j++) {
    obs_t o = m->obs[j];
    // Compares states 2 and 3 with 0 and 1: 5 gives 1 and 1, nothing for the father, but 0 against
    // 5 below sets the mother.
    if ((o >> 2) != (o & 3)) {
      *father = 1;
      if (*mother) return;
    }
    if (((o & 10) >> 1) != (o & 5)) {
      *mother = 1;
      if (*father) return;
    }
  }
}

void swapMaternalPhase(marker_t *mark, int numInds) {
  for (int j = 0; j < numInds; j++) mark->obs[j] = swapMaternalObs(mark->obs[j]);
}

void swapPaternalPhase(marker_t *mark, int numInds) {
  for (int j = 0; j < numInds; j++) mark->obs[j] = swapPaternalObs(mark->obs[j]);
}

}  // namespace qorv
