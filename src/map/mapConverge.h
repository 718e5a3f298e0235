// EM continued to the maximum. The specified fit stops once a step gains no
// more than 0.001 (log10), which near the top of a flat likelihood can be
// far from the maximum; what the command line reports is continued from the
// fitted values until the gain is negligible.
#pragma once

#include "map/map.h"

namespace qorv {

// The gain (log10) below which continueEm stops, and its cap on steps.
const prob_t ConvergedGain = 1e-6;
const int MaxContinuedSteps = 100000;

// Continues the EM of a fitted map (parameters and logLlhd as computeMapLlhd
// leaves them) from its current values, with the engine's own steps, until a
// step gains less than minGain or maxSteps were made. On return, as after a
// fit, logLlhd is that of the parameters just before their last update (the
// reported ones are at least as likely). Returns the number of steps; 0 for
// a map of fewer than two markers, which has nothing to estimate.
int continueEm(map_t *map, prob_t minGain = ConvergedGain, int maxSteps = MaxContinuedSteps);

}  // namespace qorv
