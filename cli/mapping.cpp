/*
 * Runs map requests with a progress display and reshapes their results for tables and charts. Each
 * kind of request comes in two forms: one owns its progress line from begin to end, the other
 * advances a line that the caller owns. For a chart, chartOf turns the distances of a result into
 * positions, and markInformative then adds the parents' flags to a split chart. Marker order ties
 * these steps together: names, positions and flags are parallel lists.
 */
#include "mapping.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "progress.h"

namespace qorv::cli {

// Passing `&bar` selects the overload that takes a progress line. progressBegin has to come first,
// since that overload reads `bar->enabled` to decide whether to report.
mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       const std::string &label, bool progress, int threads, unsigned seed) {
  progress_t bar;
  progressBegin(&bar, label, progress);
  mapResult_t res = computeMap(ped, names, split, type, &bar, threads, seed);
  progressEnd(&bar);
  return res;
}

groupMapResult_t computeGroupMap(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts, const std::string &label, bool progress) {
  progress_t bar;
  progressBegin(&bar, label, progress);
  mapProgress_t report;
  // Without a display the callback stays default-constructed and is passed on that way. The lambda
  // refers to the local `bar`, which outlives the request.
  if (progress)
    report = [&bar](long done, long total) { progressUpdate(&bar, static_cast<double>(done) / total); };
  groupMapResult_t res = mapGroupRequest(ped, names, split, opts, report);
  progressEnd(&bar);
  return res;
}

void addBuildOptions(CLI::App *cmd, std::string *method, bool *noBins) {
  cmd->add_option("--method", *method,
                  "Ordering of a build: insertion, large (the search for large groups) or auto (insertion "
                  "up to " +
                      std::to_string(InsertionMaxMarks) + " bins, large above)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "insertion", "large"}));
  cmd->add_flag("--no-bins", *noBins,
                "Map every marker on its own instead of one per bin of identical markers");
}

groupMapOptions_t groupOptions(const std::string &method, bool noBins, int threads) {
  groupMapOptions_t opts;
  // A negative result of the name lookup is raised to 0, so the request never receives a negative
  // method.
  opts.method = std::max(0, mapMethodFromName(method));
  opts.bins = !noBins;
  opts.numThreads = threads;
  return opts;
}

std::string binsTsv(const groupMapResult_t &res, const std::vector<std::string> &order) {
  std::string out = "marker\trepresentative\tbin_member\n";
  std::vector<char> flags = binMemberFlags(res, order);
  // Looked up by name because the order written may differ from the order in `res.markers`. A
  // marker that is not found there is listed as its own representative.
  std::map<std::string, std::string> repOf;
  for (size_t i = 0; i < res.markers.size(); i++) repOf[res.markers[i]] = res.representative[i];
  for (size_t i = 0; i < order.size(); i++) {
    auto found = repOf.find(order[i]);
    const std::string &rep = found != repOf.end() ? found->second : order[i];
    out += order[i] + "\t" + rep + "\t" + (flags[i] ? "yes" : "no") + "\n";
  }
  return out;
}

mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       progress_t *bar, int threads, unsigned seed) {
  mapProgress_t report;
  if (bar->enabled) {
    // Turns counts into a fraction, so 3 of 12 gives 0.25. A total of 0 shows as 0 instead of
    // dividing by zero.
    report = [bar](long done, long total) {
      progressUpdate(bar, total > 0 ? static_cast<double>(done) / total : 0);
    };
  }
  mapSettings_t settings;
  // The seed is set for every type of request, not just for an improvement.
  settings.seeded = true;
  settings.seed = seed;
  return makeMapRequest(ped, names, split, type, threads, report, settings);
}

groupMapResult_t computeGroupMap(pedigree_t *ped, const std::vector<std::string> &names, bool split,
                                 const groupMapOptions_t &opts, progress_t *bar) {
  mapProgress_t report;
  if (bar->enabled) {
    report = [bar](long done, long total) {
      progressUpdate(bar, total > 0 ? static_cast<double>(done) / total : 0);
    };
  }
  return mapGroupRequest(ped, names, split, opts, report);
}

std::string countOf(size_t count, const std::string &noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Gives one position more than there are distances: 5 and 2.5 become 0, 5 and 7.5. The result is
// never empty, so callers may use back() even for a single marker.
std::vector<double> positionsOf(const std::vector<prob_t> &dists) {
  std::vector<double> pos(1, 0.0);
  for (prob_t d : dists) pos.push_back(pos.back() + d);
  return pos;
}

chartMap_t chartOf(const mapResult_t &res, bool split, const std::string &title) {
  chartMap_t chart;
  chart.title = title;
  chart.names = res.order;
  chart.posMoth = positionsOf(res.distsMoth);
  if (split) chart.posFath = positionsOf(res.distsFath);
  // Keeps positions parallel to the names. With no markers, positionsOf still returns its starting
  // 0, which is cut off here.
  chart.posMoth.resize(chart.names.size());
  if (split) chart.posFath.resize(chart.names.size());
  return chart;
}

void markInformative(const mapResult_t &res, const std::vector<swap_t> &swaps, chartMap_t *chart) {
  // An empty `posFath` means the chart is not split. This and the range check below come before
  // the first change, so the chart is either marked completely or left untouched. Empty `swaps`,
  // as runMap passes for data that are not outbred, fail the range check at the first marker.
  if (chart->posFath.empty() || res.orderIndices.size() != chart->names.size()) return;
  for (int k : res.orderIndices)
    if (k < 0 || static_cast<size_t>(k) >= swaps.size()) return;
  chart->informMoth.clear();
  chart->informFath.clear();
  for (int k : res.orderIndices) {
    // `k` is the marker's index in the data set, not its place on the map. The two bits are tested
    // separately, so the flags of one parent do not depend on the other's.
    chart->informMoth.push_back((swaps[k] & InformMoth) != 0);
    chart->informFath.push_back((swaps[k] & InformFath) != 0);
  }
}

}  // namespace qorv::cli
