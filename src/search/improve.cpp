#include "search/improve.h"

#include <cmath>
#include <ctime>

#include "map/mapLlhd.h"

namespace qorv {

namespace {

const int RestartPerMarker = 50;  // proposals without improvement before a restart
const double Decay = 0.9;

double drawFraction(sfmt_t *rng) { return gen_rand32(rng) * WordToFraction; }

void reverseStretch(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  int n = oldMap->numMarks;
  int len = randIntDecay(rng, n - 3, Decay) + 2;
  int ndx = randInt(rng, n - len + 1);
  copyMap(newMap, oldMap);
  for (int k = 0; k < len; k++) newMap->order[ndx + k] = oldMap->order[ndx + len - 1 - k];
}

int moveMarker(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  int n = oldMap->numMarks;
  int src = randInt(rng, n);
  int dist = randIntDecay(rng, n - 1, Decay);
  int dst;
  if (gen_rand32(rng) & 0x80000000U) {
    dst = src + dist;
    if (dst >= n) return 0;
  } else {
    dst = src - dist;
    if (dst < 0) return 0;
  }
  newMap->numMarks = n;
  for (int k = 0; k < n; k++) newMap->order[k] = oldMap->order[k];
  marker_t *moved = oldMap->order[src];
  for (int k = src; k < dst; k++) newMap->order[k] = oldMap->order[k + 1];
  for (int k = src; k > dst; k--) newMap->order[k] = oldMap->order[k - 1];
  newMap->order[dst] = moved;
  return 1;
}

// Metropolis test against the best map so far (not the current state).
bool acceptProposal(sfmt_t *rng, prob_t diff, double temp) {
  if (diff > 0) return true;
  return std::exp(diff / temp) > drawFraction(rng);
}

void runStage(map_t *map, map_t *curMap, map_t *newMap, double temp, sfmt_t *rng, const mapFit_t &fit) {
  // 64-bit counts: 200 proposals per marker overflow an int on very long marker lists.
  long long n = map->numMarks;
  copyMap(curMap, map);
  long long lastImprove = 0;
  for (long long j = 0; j < ProposalsPerMarker * n; j++) {
    permuteMarkers(rng, newMap, curMap);
    fit(newMap);
    if (acceptProposal(rng, newMap->logLlhd - map->logLlhd, temp)) {
      swapMaps(curMap, newMap);
      if (curMap->logLlhd > map->logLlhd) {
        copyMap(map, curMap);
        lastImprove = j;
      }
    }
    if (j >= lastImprove + RestartPerMarker * n) {
      copyMap(curMap, map);
      lastImprove = j;
    }
  }
}

}  // namespace

void initRand(sfmt_t *rng) { init_gen_rand(rng, static_cast<uint32_t>(std::time(nullptr))); }

int randInt(sfmt_t *rng, int limit) {
  if (limit < 1) limit = 1;  // no division by zero on a bad limit
  uint32_t q = 0x80000000U / static_cast<uint32_t>(limit);
  uint32_t threshold = static_cast<uint32_t>(limit) * q;
  uint32_t r;
  do r = gen_rand32(rng) >> 1;
  while (r >= threshold);
  return static_cast<int>(r / q);
}

int randIntDecay(sfmt_t *rng, int limit, double decay) {
  if (decay == 1) return randInt(rng, limit);
  if (limit <= 1) {
    gen_rand32(rng);
    return 0;
  }
  double d = decay;
  for (int i = 1; i < limit; i++) d *= decay;
  double u = drawFraction(rng);
  double p = 1 - u / (1 - d);
  if (p >= decay) return 0;
  for (int i = 1;; i++) {
    if (i == limit - 1) return limit - 1;
    p /= decay;
    if (p >= decay) return i;
  }
}

int tryPermuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  if (drawFraction(rng) < 0.5) {
    reverseStretch(rng, newMap, oldMap);
    return 1;
  }
  return moveMarker(rng, newMap, oldMap);
}

void permuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  while (!tryPermuteMarkers(rng, newMap, oldMap)) {
  }
}

void improveMapWith(map_t *map, sfmt_t *rng, const mapFit_t &fit) {
  if (map->numMarks <= UnsearchedMarks) return;
  map_t curMap, newMap;
  allocSimilarMap(&curMap, map);
  allocSimilarMap(&newMap, map);
  for (double temp : ImproveTemps) runStage(map, &curMap, &newMap, temp, rng, fit);
  freeMap(&curMap);
  freeMap(&newMap);
}

void improveMap(map_t *map) {
  if (map->numMarks <= UnsearchedMarks) return;
  sfmt_t rng;
  initRand(&rng);
  improveMapWith(map, &rng, computeMapLlhd);
}

}  // namespace qorv
