#include "requests/mapRequests.h"

#include <cstdio>

#include "data/inputOrder.h"
#include "map/mapLlhd.h"
#include "search/build.h"
#include "search/improve.h"

namespace qorv {

namespace {

void exportResult(const map_t *map, mapResult_t *res) {
  int n = map->numMarks;
  res->order.clear();
  for (int i = 0; i < n; i++) res->order.push_back(map->order[i]->name);
  res->logLlhd = map->logLlhd;
  if (!res->computed) return;
  res->errorsMoth.assign(map->errorsMoth, map->errorsMoth + n);
  res->errorsFath.assign(map->errorsFath, map->errorsFath + n);
  res->distsMoth.clear();
  res->distsFath.clear();
  for (int i = 0; i + 1 < n; i++) {
    res->distsMoth.push_back(theta2Dist(map->recombsMoth[i]));
    res->distsFath.push_back(theta2Dist(map->recombsFath[i]));
  }
}

// Builds an order of the request's markers (in request order) and puts it in
// place of the request's map.
void buildInto(map_t *map, int split) {
  map_t built;
  buildMap(&built, map->ped, map->numMarks, map->order, split);
  swapMaps(map, &built);
  freeMap(&built);
}

bool arraySuffices(const char *what, int length, int needed) {
  if (length >= needed) return true;
  fprintf(stderr, "Error: the array %s has %d elements, the map needs %d\n", what, length, needed);
  return false;
}

}  // namespace

bool orderFromNames(pedigree_t *ped, map_t *map, const std::vector<std::string> &names, bool split) {
  if (!ped) {
    fprintf(stderr, "Error: no data set given for the map\n");
    return false;
  }
  if (names.empty()) {
    fprintf(stderr, "Error: no marker names given for the map\n");
    return false;
  }
  int n = static_cast<int>(names.size());
  std::vector<marker_t *> order(n);
  bool unknown = false;
  for (int i = 0; i < n; i++) {
    order[i] = findMarkerByName(ped, names[i]);
    if (order[i]) continue;
    fprintf(stderr, "Couldn't find marker %s\n", names[i].c_str());
    unknown = true;
  }
  if (unknown && ped->markers.empty()) {
    fprintf(stderr, "Error: the data set has no markers to stand in for unknown names\n");
    return false;
  }
  allocMap(map, ped, n, split ? 1 : 0);
  for (int i = 0; i < n; i++) map->order[i] = order[i] ? order[i] : &ped->markers[0];
  return true;
}

mapResult_t makeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                           int numThreads) {
  (void)numThreads;  // reserved: the search runs on the calling thread
  mapResult_t res;
  map_t map;
  if (!orderFromNames(ped, &map, names, split)) return res;
  res.ok = true;
  res.computed = true;
  switch (type) {
    case MapEvaluate:
      computeMapLlhd(&map);
      normalizeMapDists(&map);
      break;
    case MapBuild:
      buildInto(&map, split ? 1 : 0);
      normalizeMap(&map);
      break;
    case MapImprove:
      computeMapLlhd(&map);
      improveMap(&map);
      normalizeMap(&map);
      break;
    default:
      fprintf(stderr, "Bad make map type\n");
      res.computed = false;
  }
  res.orderChanged = type != MapEvaluate;
  exportResult(&map, &res);
  freeMap(&map);
  return res;
}

bool mapArraysSuffice(int type, int numNames, int lenDistsMoth, int lenDistsFath, int lenErrorsMoth,
                      int lenErrorsFath) {
  if (type != MapEvaluate && type != MapBuild && type != MapImprove) return true;
  int dists = numNames > 1 ? numNames - 1 : 0;
  return arraySuffices("errorsMoth", lenErrorsMoth, numNames) &&
         arraySuffices("errorsFath", lenErrorsFath, numNames) &&
         arraySuffices("distsMoth", lenDistsMoth, dists) && arraySuffices("distsFath", lenDistsFath, dists);
}

bool writeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split, const char *path) {
  if (!path) {
    fprintf(stderr, "Error: no path given for the map report\n");
    return false;
  }
  map_t map;
  if (!orderFromNames(ped, &map, names, split)) return false;
  computeMapLlhd(&map);
  FILE *fp = fopen(path, "w");
  if (!fp) {
    fprintf(stderr, "Couldn't open %s\n", path);
    freeMap(&map);
    return false;
  }
  normalizeMap(&map);
  writeMapReport(fp, &map);
  fclose(fp);
  freeMap(&map);
  return true;
}

bool readOrderRequest(pedigree_t *ped, const char *path, std::vector<std::string> *names) {
  names->clear();
  if (!ped) {
    fprintf(stderr, "Error: no data set given for the order file\n");
    return false;
  }
  if (!path) {
    fprintf(stderr, "Error: no order file given\n");
    return false;
  }
  std::vector<marker_t *> order;
  if (!readOrderFile(ped, &order, path)) {
    fprintf(stderr, "Couldn't read order file\n");
    return false;
  }
  for (marker_t *m : order) names->push_back(m->name);
  return true;
}

}  // namespace qorv
