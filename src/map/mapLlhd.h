// Multipoint likelihood of a map and the EM estimation of its recombination
// fractions and error rates: a hidden Markov chain along the map over the
// four inheritance states s = m + 2p of every individual.
//
// This is the plain engine: written step by step so that it can be read
// against the model, and kept as the reference that any faster engine must
// reproduce bit for bit.
#pragma once

#include "map/map.h"

namespace qorv {

// One probability per inheritance state, indexed by s = m + 2p.
struct genProbs_t {
  prob_t p[4];
};

// Fits the map's parameters to its data set and scores it.
//   map: ped, numMarks and order set, arrays allocated (allocMap). Every entry
//        of recombsMoth/Fath and errorsMoth/Fath is overwritten (the old
//        contents are not used as starting values); the error rates of the
//        two end positions are 0. logLlhd receives the base-10 log-likelihood
//        computed by the forward pass of the last EM step, i.e. of the
//        parameters just before their last update. A map of 0 markers is left
//        unchanged. Runs EM steps until the gain is no more than 0.001 (at
//        least two steps).
void computeMapLlhd(map_t *map);

// The building blocks of computeMapLlhd, exposed so that they can be checked
// one by one and reused by a faster engine.

// Sets the starting values of a fit: 0.1 for every fraction and error rate,
// except the end markers' error rates, which stay 0. numMarks >= 1.
void setStartValues(map_t *map);

// Change probabilities q[x] of the pattern x = s ^ s' (bit 0: the maternal
// homologue changes, bit 1: the paternal one) for a maternal probability
// recombMoth and a paternal recombFath.
void computeProbsRecomb(prob_t probs[4], prob_t recombMoth, prob_t recombFath);

// Fills the emission table from the map's current error rates.
//   markerProbs: numMarks * numInds entries, position-major (entry
//   i * numInds + k is individual k at position i); owned by the caller.
void computeMarkerProbs(const map_t *map, genProbs_t *markerProbs);

// One pass of the chain, forward (dir +1) or backward (dir -1).
//   probs, probsPreMarker: numMarks * numInds entries each, same layout as
//   markerProbs; filled with the normalised conditional probabilities and the
//   predictions before each observation. When logLlhd is not null it receives
//   the base-10 log-likelihood of all observations.
void computeCondProbs(const map_t *map, genProbs_t *probs, genProbs_t *probsPreMarker,
                      const genProbs_t *markerProbs, int dir, prob_t *logLlhd);

// EM update of one pair of parameters (an interval's two fractions or a
// marker's two error rates), in place.
//   probs1, probs2: numInds entries each, the left and right side of the pair.
//   distMoth, distFath: the pair; may be one location (shared arrays), which
//   then receives the mean of the maternal and paternal expectations. A pair
//   below 1e-7 in both parents becomes exactly 0 without further work.
void computeDist(const genProbs_t *probs1, const genProbs_t *probs2, int numInds, prob_t *distMoth,
                 prob_t *distFath);

// One EM step: emissions, forward pass (sets map->logLlhd), backward pass and
// the update of every fraction and every interior error rate. numMarks >= 1.
void emStep(map_t *map);

}  // namespace qorv
