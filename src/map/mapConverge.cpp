#include "map/mapConverge.h"

#include "map/mapLlhd.h"

namespace qorv {

int continueEm(map_t *map, prob_t minGain, int maxSteps) {
  if (!map || map->numMarks < 2) return 0;
  prob_t last = map->logLlhd;
  int steps = 0;
  while (steps < maxSteps) {
    emStep(map);  // sets logLlhd to that of the values it starts from
    steps++;
    prob_t gain = map->logLlhd - last;
    last = map->logLlhd;
    if (!(gain >= minGain)) break;  // also stops on NaN
  }
  return steps;
}

}  // namespace qorv
