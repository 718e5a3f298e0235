#include "map/map.h"

#include <cmath>
#include <utility>

namespace qorv {

namespace {

const prob_t MaxDist = 300;

void allocArrays(map_t *map, int numMarks, bool splitRecombs, bool splitErrors) {
  map->numMarks = numMarks;
  map->order = new marker_t *[numMarks];
  map->recombsMoth = new prob_t[numMarks > 1 ? numMarks - 1 : 0];
  map->recombsFath = splitRecombs ? new prob_t[numMarks > 1 ? numMarks - 1 : 0] : map->recombsMoth;
  map->errorsMoth = new prob_t[numMarks];
  map->errorsFath = splitErrors ? new prob_t[numMarks] : map->errorsMoth;
  map->logLlhd = 0;
}

void copyValues(prob_t *dst, const prob_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[i];
}

}  // namespace

void allocMap(map_t *map, pedigree_t *ped, int numMarks, int separateParents) {
  map->ped = ped;
  allocArrays(map, numMarks, separateParents != 0, separateParents != 0);
}

void allocSimilarMap(map_t *map, const map_t *model) {
  map->ped = model->ped;
  allocArrays(map, model->numMarks, model->recombsFath != model->recombsMoth,
              model->errorsFath != model->errorsMoth);
}

void copyMap(map_t *dst, const map_t *src) {
  dst->logLlhd = src->logLlhd;
  dst->ped = src->ped;
  dst->numMarks = src->numMarks;
  int n = src->numMarks;
  for (int i = 0; i < n; i++) dst->order[i] = src->order[i];
  copyValues(dst->recombsMoth, src->recombsMoth, n - 1);
  copyValues(dst->recombsFath, src->recombsFath, n - 1);
  copyValues(dst->errorsMoth, src->errorsMoth, n);
  copyValues(dst->errorsFath, src->errorsFath, n);
}

void freeMap(map_t *map) {
  delete[] map->order;
  if (map->recombsFath != map->recombsMoth) delete[] map->recombsFath;
  delete[] map->recombsMoth;
  if (map->errorsFath != map->errorsMoth) delete[] map->errorsFath;
  delete[] map->errorsMoth;
}

void swapMaps(map_t *a, map_t *b) { std::swap(*a, *b); }

prob_t theta2DistKosambi(prob_t theta) {
  if (theta >= 0.5) return MaxDist;
  prob_t d = 25 * std::log((1 + 2 * theta) / (1 - 2 * theta));
  if (d > MaxDist) return MaxDist;
  if (d > 0) return d;
  return 0;
}

prob_t theta2Dist(prob_t theta) { return theta2DistKosambi(theta); }

}  // namespace qorv
