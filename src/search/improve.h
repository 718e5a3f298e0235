// Improvement of a fitted map by a two-temperature random search over marker
// orders, and the integer draws it is built on.
#pragma once

#include <functional>

#include "map/map.h"
#include "search/SFMT.h"
#include "search/build.h"
#include "search/mapPool.h"

namespace qorv {

// A word turned into a fraction in [0, 1): word * 2^-32.
const double WordToFraction = 2.3283064365386963e-10;

// Sizes of the improvement, which also tell how many fits it makes.
const int UnsearchedMarks = 3;               // maps of up to this many markers are left as they are
const double ImproveTemps[2] = {0.5, 0.05};  // the temperatures, in turn
const int ProposalsPerMarker = 200;          // per temperature

// Seeds `rng` with the calendar time in whole seconds since the epoch, modulo 2^32.
void initRand(sfmt_t *rng);

// Uniform int in 0..limit-1 by rejection on 31-bit values, taken from the high
// end of the value (a quotient). limit >= 1; a smaller limit is taken as 1.
int randInt(sfmt_t *rng, int limit);

// Int in 0..limit-1 favouring small values: i (below limit-1) with probability
// (1-decay) decay^i (1-decay^limit), the rest on limit-1. decay in (0, 1];
// decay 1 is randInt(limit). For limit <= 1 it is 0. Draws exactly one word
// unless decay is 1.
int randIntDecay(sfmt_t *rng, int limit, double decay);

// One attempt at a random neighbouring order of oldMap (numMarks >= 4):
// reversal of a stretch of 2..n-2 markers (newMap becomes a full copy), or a
// move of one marker (only newMap's order and numMarks are written). Returns 0
// when the move fell outside the order and newMap was not written.
int tryPermuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap);

// Attempts until one succeeds; each attempt draws everything afresh.
void permuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap);

// Improves the fitted map in place (its logLlhd must be valid): on return it
// holds the best order met, with that order's fit; never a worse one. Maps of
// three markers or fewer are returned untouched and nothing is drawn.
// Otherwise `rng` (seeded by the caller) supplies every draw and `fit` scores
// every proposal: 200 n proposals at temperature 0.5 and 200 n at 0.05.
void improveMapWith(map_t *map, sfmt_t *rng, const mapFit_t &fit);

// improveMapWith with the proposals fitted on numThreads threads, fit(map,
// worker) being called with worker in 0..numThreads-1 (the workspace of the
// thread, see threadFit_t). A window of the next proposals is kept drawn and
// fitted ahead, as if each were rejected, and they are decided in order as
// their fits come in, kept only as far as the serial run would have kept
// them: the map and the generator state afterwards are those of
// improveMapWith from the same generator, at every thread count, for a fit
// whose result depends on the order alone. Fits beyond the serial run's are
// made (and dropped) when a proposal is accepted; one thread makes exactly
// the serial run's fits. An exception of a fit reaches the caller once the
// other threads have stopped, the map then being the best met so far.
// decided, when given, is called once for each proposal as the serial run
// decides it, in its order (on any of the threads, one call at a time): the
// count of the serial run's fits, for progress, which fits made ahead are not.
void improveMapParallel(map_t *map, sfmt_t *rng, int numThreads, const threadFit_t &fit,
                        const std::function<void()> &decided = {});

// The threads worth giving improveMapParallel for maps of numMarks markers
// and numInds individuals: numThreads (at least 1) when a fit is large
// enough to pay for handing each proposal to a thread and back, else 1.
int improveThreadsFor(int numThreads, int numMarks, int numInds);

// improveMapWith with computeMapLlhd and a generator seeded from the clock
// (only for maps of more than three markers), so runs started within the same
// second make the same draws.
void improveMap(map_t *map);

}  // namespace qorv
