// A pool of the few best maps met during one step of the map search, ranked by
// logLlhd alone. Also the scoring hook shared by the building and the
// improvement searches.
#pragma once

#include <functional>

#include "map/map.h"

namespace qorv {

// Fits a candidate map in place: overwrites its fractions, error rates and
// logLlhd from its order (computeMapLlhd in every request; tests substitute
// their own scoring to watch the candidates go by).
using mapFit_t = std::function<void(map_t *map)>;

// The occupied slots are maps[0..size-1], in the order they were first filled.
// Each occupied slot owns a deep copy of the map offered to it.
struct mapPool_t {
  map_t *maps = nullptr;  // slot array, allocated for the capacity given at creation
  int size = 0;
  int capacity = 0;  // may be lowered on an empty pool, never raised above the slots allocated
};

// Allocates `capacity` empty slots (no map arrays yet); size 0.
void allocMapPool(mapPool_t *pool, int capacity);

// Offers a fitted map. A pool that is not full copies it into the next slot.
// A full pool copies it over its weakest slot (the first of the lowest
// logLlhd) when its logLlhd is strictly greater, else ignores it. The caller
// keeps `map`; every map of a pool has the same marker count and sharing.
void addToMapPool(mapPool_t *pool, const map_t *map);

// The first slot of the highest logLlhd; owned by the pool and valid until the
// pool changes. The pool must not be empty.
map_t *bestOfMapPool(mapPool_t *pool);

// Frees the arrays of every occupied slot; the slot array and capacity stay.
void clearMapPool(mapPool_t *pool);

// clearMapPool, then releases the slot array.
void freeMapPool(mapPool_t *pool);

// Exchanges the slot arrays, sizes and capacities of two pools.
void swapMapPools(mapPool_t *a, mapPool_t *b);

}  // namespace qorv
