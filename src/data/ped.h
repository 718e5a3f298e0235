// Operations on a whole data set and on marker rows.
#pragma once

#include "data/genmap.h"

namespace qorv {

// Releases what a data set owns (names, marker array, observation block) and
// leaves it empty with no markers. The record itself stays with its owner.
void freePed(pedigree_t *ped);

// Sets *mother (*father) to 1 when some observation of the marker tells the
// mother's (father's) two homologues apart, else 0.
void markerWhereInform(const marker_t *m, int numInds, int *mother, int *father);

// Apply the maternal / paternal phase swap to each of the marker's observations.
void swapMaternalPhase(marker_t *mark, int numInds);
void swapPaternalPhase(marker_t *mark, int numInds);

}  // namespace qorv
