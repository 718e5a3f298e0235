/*
 * Slots fill in order of arrival, then a better newcomer overwrites the weakest in place, so the
 * array stays unsorted and both extremes are found by linear scan.
 */
#include "search/mapPool.h"

#include <utility>

namespace qorv {

void allocMapPool(mapPool_t *pool, int capacity) {
  pool->maps = new map_t[capacity > 0 ? capacity : 0];
  pool->size = 0;
  pool->capacity = capacity;
}

void addToMapPool(mapPool_t *pool, const map_t *map) {
  if (pool->size < pool->capacity) {
    map_t *slot = &pool->maps[pool->size];
    allocSimilarMap(slot, map);
    copyMap(slot, map);
    pool->size++;
    return;
  }
  if (pool->size == 0) return;  // a pool of capacity 0 keeps nothing
  // Log-likelihoods are at most 0, so the running minimum may start there.
  prob_t minLlhd = 0;
  int weakest = 0;
  for (int i = 0; i < pool->size; i++) {
    if (pool->maps[i].logLlhd < minLlhd) {
      minLlhd = pool->maps[i].logLlhd;
      weakest = i;
    }
  }
  // Slots at -12, -15, -15 offered -14 give weakest 1, whose existing arrays are reused without a
  // new allocation.
  if (map->logLlhd > minLlhd) copyMap(&pool->maps[weakest], map);
}

map_t *bestOfMapPool(mapPool_t *pool) {
  int best = 0;
  for (int i = 1; i < pool->size; i++) {
    if (pool->maps[i].logLlhd > pool->maps[best].logLlhd) best = i;
  }
  return &pool->maps[best];
}

void clearMapPool(mapPool_t *pool) {
  for (int i = 0; i < pool->size; i++) freeMap(&pool->maps[i]);
  // With size back at 0, later adds allocate their slots afresh and a second clear frees nothing
  // twice.
  pool->size = 0;
}

void freeMapPool(mapPool_t *pool) {
  clearMapPool(pool);
  delete[] pool->maps;
  pool->maps = nullptr;
}

void swapMapPools(mapPool_t *a, mapPool_t *b) { std::swap(*a, *b); }

}  // namespace qorv
