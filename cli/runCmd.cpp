// qorv run: the whole workflow on one data file. Phase (outbred data), pairs,
// linkage groups, then build and improve the map of every group, writing
// every file of the single subcommands and an index.html over them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "cliCommon.h"
#include "commands.h"
#include "htmlIndex.h"
#include "linkedPairs.h"
#include "mapping.h"
#include "overviewSvg.h"
#include "pairs.h"
#include "progress.h"
#include "qorv/version.h"
#include "requests/groupingRequest.h"
#include "requests/markerNames.h"
#include "requests/memoryRequest.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"
#include "requests/unknownPairs.h"
#include "runFolder.h"
#include "svgWriters.h"

namespace qorv::cli {

CLI::App *addRunCommand(CLI::App &app, runOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "run",
      "The whole workflow: phase (outbred data), two-point, groups, then build and improve a map of "
      "every group (split for outbred data); writes every file and an index.html.");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("-d,--dir", o->outDir, "Folder to write into (created if missing)")->required();
  addLinkOptions(cmd, &o->lod, &o->maxRf);
  addSeedOption(cmd, &o->seed);
  addBuildOptions(cmd, &o->method, &o->noBins);
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress display and no summary");
  cmd->add_flag("--force", o->force,
                "Write into a folder that holds files of no earlier run (they are left alone)");
  return cmd;
}

namespace {

struct runState_t {
  const runOptions_t *opts;
  dataSet_t data;
  bool progress = false;
  progress_t *mapping = nullptr;  // the line of the mapping stage: group k of groupsToMap
  int groupsToMap = 0;
  std::string dir;
  mutable runFolder_t folder;  // lists each file in the run's manifest as its path is made
  twoPointMatrix_t matrix;
  std::vector<std::vector<int>> groupOrders;  // each mapped group's markers in map order
  std::vector<int> unlinked;                  // markers of no mapped group, data order
  std::vector<swap_t> swaps;  // per marker of an outbred family: in which parents it is informative
};

std::string inDir(const runState_t &st, const std::string &name) { return st.folder.file(name); }

bool makeFolder(const std::string &path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    fprintf(stderr, "Error: cannot create the folder %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Phase file and phased data set, for an outbred family.
bool writePhases(runState_t *st) {
  std::string phases = inDir(*st, "phases.txt"), phased = inDir(*st, "phased.txt");
  pedigree_t *ped = st->data.ped.get();
  st->swaps = phaseWithProgress(ped, st->progress, st->opts->threads);
  const std::vector<swap_t> &swaps = st->swaps;
  return writeOutput(phases, [&](FILE *fp) { return writePhaseStream(ped, swaps, fp, phases.c_str()); }) &&
         writeOutput(phased, [&](FILE *fp) { return writePedigreeStream(ped, fp, phased.c_str()); });
}

// What mapping a group computes before its files are written: the build
// (bins, method) and the improved map.
struct groupMaps_t {
  groupMapResult_t built;
  mapResult_t improved;
  bool tried = false;  // computed (ok or not), rather than left to be computed
  bool ok = false;
};

// Builds, then improves, the map of the group `name`, number k of the
// groups to map. `bar` is the mapping stage's line, which the requests
// report to; `steps` (when given) is where the steps are shown instead,
// without the requests' reports, while several groups are mapped at once.
groupMaps_t computeGroupMaps(const runState_t &st, const std::vector<int> &members, int k,
                             const std::string &name, progress_t *bar,
                             const std::function<void(const std::string &)> &steps) {
  pedigree_t *ped = st.data.ped.get();
  bool split = isOutbred(st.data);
  auto step = [&](const std::string &what) {
    std::string text = groupStep(k, st.groupsToMap, name + " " + what);
    if (steps)
      steps(text);
    else
      progressStep(bar, text);
  };
  groupMaps_t res;
  res.tried = true;
  step("building");
  groupMapOptions_t opts = groupOptions(st.opts->method, st.opts->noBins, st.opts->threads);
  opts.seed = st.opts->seed;
  res.built = computeGroupMap(ped, markerNamesAt(ped, members), split, opts, bar);
  if (!res.built.map.ok) return res;
  // The annealing only for groups small enough for the insertion build, over
  // the bin representatives; the members are put back beside them afterwards.
  res.improved = res.built.map;
  if (res.built.method == MethodInsertion) {
    std::vector<std::string> reps;
    std::vector<char> member = binMemberFlags(res.built, res.built.map.order);
    for (size_t i = 0; i < member.size(); i++)
      if (!member[i]) reps.push_back(res.built.map.order[i]);
    step("improving");
    res.improved = computeMap(ped, reps, split, MapImprove, bar, st.opts->threads, st.opts->seed);
    if (!res.improved.ok) return res;
    res.improved.order = regroupBins(res.built, res.improved.order);
  }
  res.ok = true;
  return res;
}

// Writes the files of one group from its maps (computed here when null);
// false when they could not be computed.
bool mapGroup(runState_t *st, const std::vector<int> &members, indexGroup_t *out, groupMaps_t *given) {
  pedigree_t *ped = st->data.ped.get();
  bool split = isOutbred(st->data);
  groupMaps_t computed;
  if (!given) {
    int k = static_cast<int>(st->groupOrders.size()) + 1;
    computed = computeGroupMaps(*st, members, k, out->name, st->mapping, nullptr);
  }
  groupMaps_t &maps = given ? *given : computed;
  if (!maps.ok) return false;
  const groupMapResult_t &built = maps.built;
  const mapResult_t &improved = maps.improved;
  out->method = mapMethodName(built.method);

  // Every file shows the map as the report does (the library's canonical form).
  std::string folder = out->name + "/";
  auto report = [&](FILE *fp) {
    return writeMapRequestStream(ped, improved.order, split, fp, &out->map, st->opts->threads, true);
  };
  if (!makeFolder(st->dir + "/" + out->name) || !writeOutput(inDir(*st, folder + "report.tsv"), report))
    return false;
  const std::vector<int> &order = out->map.orderIndices;
  st->groupOrders.push_back(order);
  out->chart = chartOf(out->map, split, out->name);
  out->chart.binMember = binMemberFlags(built, out->map.order);
  if (split && order.size() == out->chart.names.size() &&
      st->swaps.size() == static_cast<size_t>(ped->numMarks)) {
    for (int k : order) {
      out->chart.informMoth.push_back((st->swaps[k] & InformMoth) != 0);
      out->chart.informFath.push_back((st->swaps[k] & InformFath) != 0);
    }
  }
  out->heatmapSvg = heatmapSvg(st->matrix, order, {}, out->name + ": two-point linkage in map order");
  return writeOrderFile(inDir(*st, folder + "order.txt"), out->map.order) &&
         writeTextFile(inDir(*st, folder + "bins.tsv"), binsTsv(built, out->map.order)) &&
         writeRunPairs(inDir(*st, folder + "pairs.tsv"), st->matrix, order, st->opts->lod) &&
         writeTextFile(inDir(*st, folder + "rf.svg"), svgDocument(out->heatmapSvg));
}

// No linkage is shown by an interval this long (θ above 0.497 under Kosambi's
// function; the library writes 300 cM for θ of 0.5 or more).
const prob_t UnlinkedDistance = 150;

// The first interval of a map at least UnlinkedDistance long, in either
// parent, or -1.
int unlinkedInterval(const mapResult_t &map) {
  const prob_t unlinked = UnlinkedDistance;
  for (size_t i = 0; i < map.distsMoth.size(); i++) {
    bool fath = i < map.distsFath.size() && map.distsFath[i] >= unlinked;
    if (map.distsMoth[i] >= unlinked || fath) return static_cast<int>(i);
  }
  return -1;
}

// Maps the group numbered `number` in groups.tsv into the page. When its
// map has an unlinked interval, the group is split there (and said so) and
// each piece is mapped on its own, as group <number>a, <number>b, ...; a
// piece of one marker is unlinked.
bool mapGroupOrPieces(runState_t *st, const std::vector<int> &members, const std::string &number,
                      indexPage_t *page, groupMaps_t *given = nullptr) {
  if (members.size() < 2) {
    st->unlinked.insert(st->unlinked.end(), members.begin(), members.end());
    return true;
  }
  indexGroup_t group;
  group.name = "LG" + number;
  if (!mapGroup(st, members, &group, given)) return false;
  int cut = unlinkedInterval(group.map);
  if (cut < 0) {
    page->groups.push_back(std::move(group));
    return true;
  }
  const std::vector<std::string> &names = group.map.order;
  fprintf(stderr,
          "Warning: %s split between %s and %s: the map puts them %.0f cM or more apart, a recombination "
          "fraction of about 0.5 (unlinked)\n",
          group.name.c_str(), names[cut].c_str(), names[cut + 1].c_str(), UnlinkedDistance);
  std::error_code ec;
  std::filesystem::remove_all(st->dir + "/" + group.name, ec);
  st->groupOrders.pop_back();
  const std::vector<int> &order = group.map.orderIndices;
  std::vector<int> left(order.begin(), order.begin() + cut + 1), right(order.begin() + cut + 1, order.end());
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return mapGroupOrPieces(st, left, number + "a", page) && mapGroupOrPieces(st, right, number + "b", page);
}

// The maps of the groups small enough for the insertion build, computed side
// by side, indexed like `groups` (not ok where not computed: the larger
// groups, whose searches use the threads well on their own and need more
// memory each, are mapped one after another afterwards). A data set of many
// small groups spends nearly all its time in their annealings, each of
// which keeps few threads busy. Nothing is computed side by side for one
// such group or one thread.
std::vector<groupMaps_t> mapSmallGroupsAtOnce(const runState_t &st,
                                              const std::vector<std::vector<int>> &groups) {
  std::vector<int> small;  // indices into groups, largest first as the groups come
  for (size_t g = 0; g < groups.size(); g++)
    if (groups[g].size() >= 2 && groups[g].size() <= static_cast<size_t>(InsertionMaxMarks))
      small.push_back(static_cast<int>(g));
  std::vector<groupMaps_t> maps(groups.size());
  if (small.size() < 2 || st.opts->threads == 1) return maps;
  // The number of each group among those to map, as the display counts them.
  std::vector<int> number(groups.size(), 0);
  for (size_t g = 0, k = 0; g < groups.size(); g++)
    if (groups[g].size() >= 2) number[g] = static_cast<int>(++k);
  auto steps = [&st](const std::string &text) { progressStep(st.mapping, text, ProgressHeartbeat); };
  forEachGroup(static_cast<int>(small.size()), st.opts->threads, [&](int i) {
    int g = small[i];
    progress_t silent;  // the requests' reports of several groups would fight over one bar
    maps[g] = computeGroupMaps(st, groups[g], number[g], "LG" + std::to_string(g + 1), &silent, steps);
  });
  return maps;
}

// groups.tsv of the groups as mapped (members in data order), then the unlinked markers.
std::string finalGroupsTsv(const runState_t &st, const indexPage_t &page) {
  std::string out = "group\tmarker\n";
  for (const indexGroup_t &g : page.groups) {
    std::vector<int> members = g.map.orderIndices;
    std::sort(members.begin(), members.end());
    for (int k : members) out += g.name.substr(2) + "\t" + st.matrix.names[k] + "\n";
  }
  for (int k : st.unlinked) out += "unlinked\t" + st.matrix.names[k] + "\n";
  return out;
}

// All markers: each group in map order, the unlinked ones last, a line between groups.
void overallOrder(const runState_t &st, const std::vector<indexGroup_t> &groups, std::vector<int> *order,
                  std::vector<heatmapGroup_t> *starts) {
  for (size_t g = 0; g < st.groupOrders.size(); g++) {
    starts->push_back({static_cast<int>(order->size()), groups[g].name});
    order->insert(order->end(), st.groupOrders[g].begin(), st.groupOrders[g].end());
  }
  if (!st.unlinked.empty()) starts->push_back({static_cast<int>(order->size()), "unlinked"});
  order->insert(order->end(), st.unlinked.begin(), st.unlinked.end());
}

// run.tsv: how the run was made, for `qorv export` and for people.
bool writeRunSettings(const runState_t &st) {
  const runOptions_t &o = *st.opts;
  std::string text = "data\t" + o.data + "\npopulation\t" + populationName(st.data) + "\n";
  // No thread count: the results do not depend on it, so neither does this file.
  text += strPrintf("lod\t%g\nmax-rf\t%g\nseed\t%u\n", o.lod, o.maxRf, o.seed);
  text += std::string("version\t") + QORV_VERSION + "\n";
  text += "method\t" + o.method + (o.noBins ? "\nbins\toff\n" : "\nbins\ton\n");
  return writeTextFile(inDir(st, "run.tsv"), text);
}

void printSummary(const runState_t &st, const indexPage_t &page) {
  for (const indexGroup_t &g : page.groups) {
    std::vector<double> moth = positionsOf(g.map.distsMoth), fath = positionsOf(g.map.distsFath);
    printf("%-5s %12s  %7.1f cM", g.name.c_str(), countOf(g.map.order.size(), "marker").c_str(), moth.back());
    if (page.split) printf(" (mother) %7.1f cM (father)", fath.back());
    printf("  log10 L %.3f (%s to convergence)  %s\n", g.map.logLlhd,
           countOf(g.map.emSteps, "EM step").c_str(), g.method.c_str());
  }
  printf("%s, %s\n", countOf(page.groups.size(), "linkage group").c_str(),
         countOf(page.unlinked.size(), "unlinked marker").c_str());
  printf("improvement seeded with %u\n", page.seed);
  printf("wrote %s\n", (st.dir + "/index.html").c_str());
}

}  // namespace

int runRun(const runOptions_t &o) {
  runState_t st;
  st.opts = &o;
  if (!loadDataSet(o.data, &st.data) || !namesAreUnique(st.data)) return ExitBadInput;
  st.progress = progressWanted(o.quiet);
  st.dir = o.outDir;
  if (!st.folder.prepare(st.dir, o.force) || !writeRunSettings(st)) return ExitBadInput;
  pedigree_t *ped = st.data.ped.get();

  if (!pairMatrixFits(ped)) return ExitBadInput;
  if (isOutbred(st.data) && !writePhases(&st)) return ExitBadInput;
  st.matrix = computePairs(ped, st.progress, o.threads);
  withoutUninformative(ped, dataOrder(ped));  // warns once; their pairs are unknown, so they are unlinked
  std::vector<std::vector<int>> groups = linkageGroups(st.matrix, o.lod, o.maxRf);
  if (!writeRunPairs(inDir(st, "pairs.tsv"), st.matrix, dataOrder(ped), o.lod)) return ExitBadInput;

  indexPage_t page;
  page.dataPath = o.data;
  page.population = populationName(st.data);
  page.numInds = ped->numInds;
  page.numMarks = ped->numMarks;
  page.lod = o.lod;
  page.maxRf = o.maxRf;
  page.seed = o.seed;
  page.uninformative = markerNamesAt(ped, uninformativeMarkers(ped));
  page.outbred = isOutbred(st.data);
  page.split = isOutbred(st.data);
  for (const std::vector<int> &group : groups) st.groupsToMap += group.size() >= 2;
  progress_t mapping;
  progressBegin(&mapping, "mapping", st.progress && st.groupsToMap > 0);
  st.mapping = &mapping;
  std::vector<groupMaps_t> early = mapSmallGroupsAtOnce(st, groups);
  for (size_t g = 0; g < groups.size(); g++) {
    if (groups[g].size() < 2) {
      st.unlinked.insert(st.unlinked.end(), groups[g].begin(), groups[g].end());
      continue;
    }
    // The number of the group in groups.tsv
    groupMaps_t *given = early[g].tried ? &early[g] : nullptr;
    if (!mapGroupOrPieces(&st, groups[g], strPrintf("%zu", g + 1), &page, given)) return ExitBadInput;
  }
  progressEnd(&mapping, strPrintf("%d linkage group%s", st.groupsToMap, st.groupsToMap == 1 ? "" : "s"));
  page.unlinked = markerNamesAt(ped, st.unlinked);
  if (!writeTextFile(inDir(st, "groups.tsv"), finalGroupsTsv(st, page))) return ExitBadInput;
  // Every chart on the overview's scale, enlarged only where a group's names need it.
  std::vector<chartMap_t> charts;
  for (const indexGroup_t &g : page.groups) charts.push_back(g.chart);
  double common = commonScale(charts);
  for (indexGroup_t &g : page.groups) {
    chartMap_t chart = g.chart;
    chart.title = g.name + (page.split ? " (mother and father)" : "");
    g.chartSvg = mapChartSvg(chart, chartScale(chart, common), common);
    if (!writeTextFile(inDir(st, g.name + "/map.svg"), svgDocument(g.chartSvg))) return ExitBadInput;
  }
  page.overviewSvg =
      overviewSvg(charts, common, "Linkage groups of " + std::filesystem::path(o.data).filename().string());
  if (!writeTextFile(inDir(st, "overview.svg"), svgDocument(page.overviewSvg))) return ExitBadInput;
  std::vector<int> order;
  std::vector<heatmapGroup_t> starts;
  overallOrder(st, page.groups, &order, &starts);
  page.overallHeatmapSvg = heatmapSvg(st.matrix, order, starts, "All markers: two-point linkage");
  if (!writeTextFile(inDir(st, "rf.svg"), svgDocument(page.overallHeatmapSvg)) ||
      !writeTextFile(inDir(st, "index.html"), indexHtml(page)) || !st.folder.finish()) {
    return ExitBadInput;
  }
  if (!o.quiet) printSummary(st, page);
  return ExitOk;
}

}  // namespace qorv::cli
