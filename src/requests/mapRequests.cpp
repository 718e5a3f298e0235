#include "requests/mapRequests.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "data/inputOrder.h"
#include "map/mapConverge.h"
#include "map/mapLlhd.h"
#include "map/mapLlhdFast.h"
#include "requests/markerNames.h"
#include "requests/memoryRequest.h"
#include "search/build.h"
#include "search/improve.h"
#include "util/atomicFile.h"
#include "util/parallel.h"

namespace qorv {

namespace {

void exportResult(const map_t *map, mapResult_t *res) {
  int n = map->numMarks;
  res->order.clear();
  res->orderIndices.clear();
  for (int i = 0; i < n; i++) {
    res->order.push_back(map->order[i]->name);
    res->orderIndices.push_back(static_cast<int>(map->order[i] - map->ped->markers.data()));
  }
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

// Counts the fits of one request and passes them on to its progress callback.
// A fit that finds another thread reporting skips its report instead of
// waiting, so the search never waits for the caller.
struct fitCounter_t {
  const mapProgress_t *progress = nullptr;
  long total = 1;
  std::atomic<long> done{0};
  std::mutex reporting;
};

// Counts one fit of the serial search and reports the progress, unless
// another thread is reporting at that moment.
void countFit(fitCounter_t *counter) {
  long done = ++counter->done;
  if (!*counter->progress) return;
  std::unique_lock<std::mutex> guard(counter->reporting, std::try_to_lock);
  if (guard.owns_lock()) (*counter->progress)(std::min(done, counter->total), counter->total);
}

// The fit of every request: the fast engine, with the workspace of the
// search thread that fits (works[thread]), each fit splitting its individuals
// across fitThreads threads. It gives the plain engine's results bit for bit.
// With a counter, every fit counts towards the progress.
threadFit_t requestFit(fitCounter_t *counter, std::vector<mapLlhdWork_t> *works, int fitThreads) {
  return [counter, works, fitThreads](map_t *map, int thread) {
    computeMapLlhdFast(map, &(*works)[thread], fitThreads);
    if (counter) countFit(counter);
  };
}

// The fits a request of `type` makes over n markers, from the sizes of the
// search: buildMap fits one order of each class of eight that differ by
// reversal and end exchanges (n!/8) of up to PerfectMarks markers (only the
// given order of FixedOrderMarks or fewer), keeps StartKept, inserts the next
// marker at every position of each, then keeps StepKept per step; improveMap
// fits the given order and makes ProposalsPerMarker n proposals at each of
// its temperatures (none for UnsearchedMarks markers or fewer).
long expectedFits(int type, int n) {
  const long numTemps = sizeof(ImproveTemps) / sizeof(ImproveTemps[0]);
  if (type == MapImprove) return n > UnsearchedMarks ? 1 + numTemps * ProposalsPerMarker * n : 1;
  if (type != MapBuild || n <= FixedOrderMarks) return 1;
  long fits = 1;
  for (int k = 2; k <= std::min(n, PerfectMarks); k++) fits *= k;
  fits /= 8;
  for (int i = PerfectMarks; i < n; i++) fits += long(i == PerfectMarks ? StartKept : StepKept) * (i + 1);
  return fits;
}

// Builds an order of the request's markers (in request order) and puts it in
// place of the request's map.
void buildInto(map_t *map, int split, int numThreads, const threadFit_t &fit) {
  map_t built;
  buildMapParallel(&built, map->ped, map->numMarks, map->order, split, numThreads, fit);
  swapMaps(map, &built);
  freeMap(&built);
}

// improveMap with the request's fit, its proposals fitted on numThreads
// threads: the generator seeded from the clock, or from the caller's seed.
// The improvement counts the proposals as the serial run decides them, not
// its fits: a parallel run also fits proposals ahead that it then drops.
void improveWith(map_t *map, int numThreads, const threadFit_t &fit, const mapSettings_t &settings,
                 fitCounter_t *counter) {
  if (map->numMarks <= 3) return;  // no search, and no draw
  sfmt_t rng;
  if (settings.seeded) {
    init_gen_rand(&rng, static_cast<uint32_t>(settings.seed));
  } else {
    initRand(&rng);
  }
  improveMapParallel(map, &rng, numThreads, fit, [counter] { countFit(counter); });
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
  std::vector<int> indices;
  if (!resolveMarkerNames(ped, names, NamesLenient, &indices)) return false;
  int n = static_cast<int>(indices.size());
  allocMap(map, ped, n, split ? 1 : 0);
  for (int i = 0; i < n; i++) map->order[i] = &ped->markers[indices[i]];
  return true;
}

namespace {

// Workspaces of the fast engine for a request on numThreads threads: a
// search (build or improvement) fits many candidates side by side, one per
// thread and workspace; evaluating fits one map, whose individuals are split
// across the threads instead (*fitThreads) when the map is large enough for
// it to pay. Each workspace is grown at once for the request's largest map,
// so that no fit allocates on a worker thread; the threads of a search are
// cut so that the workspaces stay within WorkBudget.
const double WorkBudget = 2147483648.0;  // bytes

std::vector<mapLlhdWork_t> requestWorkspaces(bool search, int numThreads, int numMarks, int numInds,
                                             int *fitThreads) {
  int searchThreads = search ? numThreads : 1;
  *fitThreads = search ? 1 : fitThreadsFor(numThreads, numMarks, numInds);
  double perWork = 112.0 * (numMarks + 1) * (numInds + 8);  // 14 doubles a cell at most
  searchThreads = std::max(1, std::min(searchThreads, (int)(WorkBudget / perWork)));
  std::vector<mapLlhdWork_t> works(searchThreads);
  for (mapLlhdWork_t &w : works) reserveMapLlhdWork(&w, numMarks, numInds, *fitThreads);
  return works;
}

}  // namespace

mapResult_t makeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                           int numThreads, const mapProgress_t &progress, const mapSettings_t &settings) {
  mapResult_t res;
  map_t map;
  if (!orderFromNames(ped, &map, names, split)) return res;
  if (!mapWorkspaceFits(map.numMarks, ped->numInds)) {
    freeMap(&map);
    return res;
  }
  res.ok = true;
  res.computed = true;
  fitCounter_t counter;
  counter.progress = &progress;
  counter.total = expectedFits(type, map.numMarks);
  int fitThreads;
  std::vector<mapLlhdWork_t> works = requestWorkspaces(type != MapEvaluate, resolveThreads(numThreads),
                                                       map.numMarks, ped->numInds, &fitThreads);
  threadFit_t searchFit = requestFit(&counter, &works, fitThreads);
  mapFit_t fit = [&searchFit](map_t *m) { searchFit(m, 0); };
  // Continued before normalisation, which rewrites some values (end exchanges).
  auto converge = [&]() {
    if (settings.converge) res.emSteps = continueEm(&map);
  };
  switch (type) {
    case MapEvaluate:
      fit(&map);
      converge();
      normalizeMapDists(&map);
      break;
    case MapBuild:
      buildInto(&map, split ? 1 : 0, (int)works.size(), searchFit);
      converge();
      normalizeMap(&map);
      break;
    case MapImprove:
      fit(&map);
      improveWith(&map, improveThreadsFor((int)works.size(), map.numMarks, ped->numInds),
                  requestFit(nullptr, &works, fitThreads), settings, &counter);
      converge();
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

namespace {

// Normalises the fitted map, writes its report onto fp and exports what was
// reported; false when the stream reports a write error.
bool reportMap(map_t *map, FILE *fp, mapResult_t *reported, int emSteps = 0) {
  normalizeMap(map);
  writeMapReport(map, fp);
  if (reported) {
    *reported = mapResult_t();
    reported->ok = reported->computed = true;
    exportResult(map, reported);
    reported->emSteps = emSteps;
  }
  return !ferror(fp);
}

}  // namespace

bool writeMapRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split, const char *path,
                     mapResult_t *reported, int numThreads) {
  if (!path) {
    fprintf(stderr, "Error: no path given for the map report\n");
    return false;
  }
  map_t map;
  if (!orderFromNames(ped, &map, names, split)) return false;
  if (!mapWorkspaceFits(map.numMarks, ped->numInds)) {
    freeMap(&map);
    return false;
  }
  mapLlhdWork_t work;
  computeMapLlhdFast(&map, &work, numThreads);
  bool ok = writeWholeFile(
      path, [&](FILE *fp) { return reportMap(&map, fp, reported); },
      std::string("Couldn't open ") + path + "\n");
  freeMap(&map);
  return ok;
}

bool writeMapRequestStream(pedigree_t *ped, const std::vector<std::string> &names, bool split, FILE *fp,
                           mapResult_t *reported, int numThreads, bool converge) {
  map_t map;
  if (!orderFromNames(ped, &map, names, split)) return false;
  if (!mapWorkspaceFits(map.numMarks, ped->numInds)) {
    freeMap(&map);
    return false;
  }
  mapLlhdWork_t work;
  computeMapLlhdFast(&map, &work, numThreads);
  int emSteps = converge ? continueEm(&map) : 0;
  bool ok = reportMap(&map, fp, reported, emSteps);
  freeMap(&map);
  return ok;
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
