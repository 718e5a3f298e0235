/*
 * Builds the map of one linkage group by ordering a representative of each marker bin and then
 * putting the other members back. mapGroupRequest resolves the names, bins the markers, orders and
 * refines the representatives, and finally evaluates the full marker list. binMemberFlags and
 * regroupBins use its result to mark bin members in a later order or to move them back beside
 * their representatives.
 */
#include "requests/largeMapRequest.h"

#include <cstdio>
#include <map>

#include "requests/markerNames.h"
#include "search/bins.h"
#include "search/largeOrder.h"
#include "util/parallel.h"

namespace qorv {

int mapMethodFromName(const std::string &name) {
  if (name == "auto") return MethodAuto;
  if (name == "insertion") return MethodInsertion;
  if (name == "large") return MethodLarge;
  return -1;
}

// Any value other than MethodLarge reads as "insertion", so MethodAuto should be resolved before
// it is passed here.
const char *mapMethodName(int method) { return method == MethodLarge ? "large" : "insertion"; }

namespace {

// The bins of the markers (one bin per marker when binning is off).
std::vector<markerBin_t> binsOf(const std::vector<marker_t *> &marks, int numInds, bool bins) {
  if (bins) return binMarkers(marks.data(), static_cast<int>(marks.size()), numInds);
  std::vector<markerBin_t> single(marks.size());
  for (size_t i = 0; i < marks.size(); i++) {
    single[i].representative = static_cast<int>(i);
    single[i].members = {static_cast<int>(i)};
  }
  return single;
}

// The insertion build's order of reps, as indices into reps.
bool insertionOrder(pedigree_t *ped, const std::vector<marker_t *> &reps, bool split, int numThreads,
                    const mapProgress_t &progress, std::vector<int> *order) {
  std::vector<std::string> names;
  // makeMapRequest answers with names, so this map leads back to positions in reps, which the
  // refinement works on.
  std::map<std::string, int> at;
  for (size_t i = 0; i < reps.size(); i++) {
    names.push_back(reps[i]->name);
    at[reps[i]->name] = static_cast<int>(i);
  }
  mapResult_t built = makeMapRequest(ped, names, split, MapBuild, numThreads, progress);
  // An order of a different length would not cover every representative, so it is refused.
  if (!built.ok || !built.computed || built.order.size() != reps.size()) return false;
  order->clear();
  for (const std::string &name : built.order) order->push_back(at[name]);
  return true;
}

}  // namespace

groupMapResult_t mapGroupRequest(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts, const mapProgress_t &progress) {
  groupMapResult_t res;
  if (!ped || names.empty()) {
    fprintf(stderr, "Error: no markers given for the map of a group\n");
    return res;
  }
  std::vector<int> indices;
  if (!resolveMarkerNames(ped, names, NamesStrict, &indices)) return res;
  std::vector<marker_t *> marks;
  marks.reserve(indices.size());
  for (int k : indices) marks.push_back(&ped->markers[k]);
  std::vector<markerBin_t> bins = binsOf(marks, ped->numInds, opts.bins);
  std::vector<marker_t *> reps;
  reps.reserve(bins.size());
  for (const markerBin_t &b : bins) reps.push_back(marks[b.representative]);
  int n = static_cast<int>(reps.size());
  res.numBins = n;
  // The automatic choice counts bins, not markers: a large group that collapses into at most
  // InsertionMaxMarks bins still takes the insertion build.
  res.method =
      opts.method == MethodAuto ? (n <= InsertionMaxMarks ? MethodInsertion : MethodLarge) : opts.method;

  // Order the representatives, then refine from the order built.
  pairMatrix_t pm;
  computePairMatrix(&pm, reps.data(), n, ped->numInds, opts.numThreads);
  std::vector<int> order;
  map_t refined;
  largeOrderStats_t stats;
  // Both branches leave the final order in order and the starting likelihood in stats. The
  // insertion build only supplies a start, which refineLargeOrder then improves. On failure the
  // result goes back with its marker list still empty.
  if (res.method == MethodInsertion) {
    if (!insertionOrder(ped, reps, split, opts.numThreads, progress, &order)) return res;
    if (!refineLargeOrder(&refined, &order, ped, reps.data(), n, pm, split ? 1 : 0, opts.seed,
                          opts.numThreads, &stats))
      return res;
  } else if (!orderLargeGroup(&refined, &order, ped, reps.data(), n, pm, split ? 1 : 0, opts.seed,
                              opts.numThreads, &stats)) {
    return res;
  }
  res.builtLlhd = stats.startLlhd;
  res.refinedLlhd = refined.logLlhd;
  freeMap(&refined);
  // The pair matrix is not used past this point, so it is emptied before the evaluation of the
  // whole group.
  pm = pairMatrix_t();

  // Every member beside its representative, then the whole group fitted.
  for (int r : order) {
    // reps was filled from bins in sequence, so an index into reps is also an index into bins.
    const markerBin_t &b = bins[r];
    const std::string &rep = marks[b.representative]->name;
    res.markers.push_back(rep);
    res.representative.push_back(rep);
    for (int m : b.members) {
      if (m == b.representative) continue;
      res.markers.push_back(marks[m]->name);
      res.representative.push_back(rep);
    }
  }
  // The refined map covered representatives only. Evaluating keeps the order just assembled and
  // fits all markers, the bin members included.
  res.map = makeMapRequest(ped, res.markers, split, MapEvaluate, opts.numThreads);
  res.map.orderChanged = true;
  return res;
}

std::vector<char> binMemberFlags(const groupMapResult_t &res, const std::vector<std::string> &order) {
  std::map<std::string, bool> member;
  for (size_t i = 0; i < res.markers.size(); i++)
    member[res.markers[i]] = res.representative[i] != res.markers[i];
  std::vector<char> flags;
  flags.reserve(order.size());
  // The count test keeps names outside the result from being added to the map; they get flag 0.
  for (const std::string &name : order) flags.push_back(member.count(name) && member[name] ? 1 : 0);
  return flags;
}

std::vector<std::string> regroupBins(const groupMapResult_t &res, const std::vector<std::string> &order) {
  std::map<std::string, std::vector<std::string>> members;
  for (size_t i = 0; i < res.markers.size(); i++)
    if (res.representative[i] != res.markers[i]) members[res.representative[i]].push_back(res.markers[i]);
  std::map<std::string, bool> isMember;
  for (size_t i = 0; i < res.markers.size(); i++)
    isMember[res.markers[i]] = res.representative[i] != res.markers[i];
  std::vector<std::string> out;
  for (const std::string &name : order) {
    // Members are skipped where they stand and written after their representative instead. If B
    // belongs to A, the order B, C, A becomes C, A, B. A name the result does not know counts as
    // no member and keeps its place, while a member whose representative is absent from order is
    // left out.
    if (isMember[name]) continue;
    out.push_back(name);
    auto found = members.find(name);
    if (found != members.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

}  // namespace qorv
