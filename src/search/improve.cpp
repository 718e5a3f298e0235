#include "search/improve.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "map/mapLlhd.h"
#include "util/threadPool.h"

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

// Proposals drawn ahead per thread of a parallel stage. About one proposal
// in twelve is accepted (bench/searchBench.cpp): a run of rejections is
// then rarely longer than the threads, and drawing twice as many ahead was
// slower (more fits dropped at each acceptance than gained in balance).
const int LookaheadPerThread = 1;

// The proposals of a parallel stage drawn ahead, each with the generator as
// it stands right after its permutation and right after its acceptance draw.
struct lookahead_t {
  std::vector<map_t> maps;
  std::vector<sfmt_t> afterPermute, afterDraw;
  std::vector<double> draws;
};

// runStage with the next proposals fitted side by side. Each proposal of
// the serial run is drawn from the current map, which changes only when a
// proposal is accepted or the stage restarts from the best map, and the
// acceptance test draws a word only when the proposal is not better than
// the best. So, assuming every proposal is rejected (nearly all are), the
// next ones are drawn in the serial sequence of draws: permutation, then
// acceptance word, then the next permutation from the map the serial run
// would then hold (the current one, or the best after a restart). They are
// fitted at once, then walked in order under the serial rule; at the first
// accepted one the generator goes back to where the serial run would stand
// after it, and the proposals behind it are dropped. Maps, values and
// generator state are those of runStage whatever the number of threads.
void runStageParallel(map_t *map, map_t *curMap, double temp, sfmt_t *rng, int numThreads,
                      const threadFit_t &fit, lookahead_t *ahead) {
  long long n = map->numMarks, total = ProposalsPerMarker * n;
  copyMap(curMap, map);
  long long lastImprove = 0;
  int size = (int)ahead->maps.size();
  for (long long j = 0; j < total;) {
    int count = (int)std::min<long long>(size, total - j);
    // Draw: what the serial run would draw if each of them were rejected.
    long long specLast = lastImprove;
    const map_t *from = curMap;
    for (int k = 0; k < count; k++) {
      permuteMarkers(rng, &ahead->maps[k], from);
      ahead->afterPermute[k] = *rng;
      ahead->draws[k] = drawFraction(rng);
      ahead->afterDraw[k] = *rng;
      if (j + k >= specLast + RestartPerMarker * n) {
        from = map;
        specLast = j + k;
      }
    }
    parallelForWorkers(count, numThreads, [&](int64_t k, int worker) { fit(&ahead->maps[k], worker); });
    // Walk them in order under the serial rule.
    for (int k = 0; k < count; k++, j++) {
      map_t *proposal = &ahead->maps[k];
      prob_t diff = proposal->logLlhd - map->logLlhd;
      bool accepted = diff > 0 || std::exp(diff / temp) > ahead->draws[k];
      if (accepted) {
        *rng = diff > 0 ? ahead->afterPermute[k] : ahead->afterDraw[k];
        swapMaps(curMap, proposal);
        if (curMap->logLlhd > map->logLlhd) {
          copyMap(map, curMap);
          lastImprove = j;
        }
      }
      if (j >= lastImprove + RestartPerMarker * n) {
        copyMap(curMap, map);
        lastImprove = j;
      }
      if (accepted) {
        j++;
        break;
      }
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

void improveMapParallel(map_t *map, sfmt_t *rng, int numThreads, const threadFit_t &fit) {
  if (map->numMarks <= UnsearchedMarks) return;
  numThreads = std::max(1, numThreads);
  map_t curMap;
  allocSimilarMap(&curMap, map);
  lookahead_t ahead;
  int size = numThreads > 1 ? numThreads * LookaheadPerThread : 1;  // one thread: nothing ahead
  ahead.maps.resize(size);
  for (map_t &m : ahead.maps) allocSimilarMap(&m, map);
  ahead.afterPermute.resize(size);
  ahead.afterDraw.resize(size);
  ahead.draws.resize(size);
  for (double temp : ImproveTemps) runStageParallel(map, &curMap, temp, rng, numThreads, fit, &ahead);
  for (map_t &m : ahead.maps) freeMap(&m);
  freeMap(&curMap);
}

int improveThreadsFor(int numThreads, int numMarks, int numInds) {
  // Cells (markers x individuals) of the smallest fit shared: a fit of 4
  // markers x 12 takes microseconds, less than waking a thread on a busy
  // machine, while 30 x 300 takes milliseconds.
  const double MinCells = 2048;
  double cells = (double)std::max(numMarks, 0) * std::max(numInds, 0);
  return cells >= MinCells ? std::max(1, numThreads) : 1;
}

void improveMap(map_t *map) {
  if (map->numMarks <= UnsearchedMarks) return;
  sfmt_t rng;
  initRand(&rng);
  improveMapWith(map, &rng, computeMapLlhd);
}

}  // namespace qorv
