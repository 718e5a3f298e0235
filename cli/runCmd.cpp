// qorv run: the whole workflow on one data file. Phase (outbred data), pairs,
// linkage groups, then build and improve the map of every group, writing
// every file of the single subcommands and an index.html over them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cliCommon.h"
#include "commands.h"
#include "htmlIndex.h"
#include "mapping.h"
#include "overviewSvg.h"
#include "pairs.h"
#include "progress.h"
#include "runFolder.h"
#include "requests/markerNames.h"
#include "requests/memoryRequest.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"
#include "svgWriters.h"

namespace qorv::cli {

CLI::App *addRunCommand(CLI::App &app, runOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "run",
      "The whole workflow: phase (outbred data), two-point, groups, then build and improve a map of "
      "every group (split for outbred data); writes every file and an index.html.");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("-d,--dir", o->outDir, "Folder to write into (created if missing)")->required();
  cmd->add_option("--lod", o->lod, "LOD threshold of a link between two markers of a group")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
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

// Builds, then improves, the map of one group and writes its files.
bool mapGroup(runState_t *st, const std::vector<int> &members, indexGroup_t *out) {
  pedigree_t *ped = st->data.ped.get();
  bool split = isOutbred(st->data);
  std::vector<std::string> names = markerNamesAt(ped, members);
  mapResult_t built =
      computeMap(ped, names, split, MapBuild, out->name + " building", st->progress, st->opts->threads);
  if (!built.ok) return false;
  mapResult_t improved = computeMap(ped, built.order, split, MapImprove, out->name + " improving",
                                    st->progress, st->opts->threads);
  if (!improved.ok) return false;

  // Every file shows the map as the report does (the library's canonical form).
  std::string folder = out->name + "/";
  auto report = [&](FILE *fp) {
    return writeMapRequestStream(ped, improved.order, split, fp, &out->map, st->opts->threads);
  };
  if (!makeFolder(st->dir + "/" + out->name) || !writeOutput(inDir(*st, folder + "report.tsv"), report))
    return false;
  const std::vector<int> &order = out->map.orderIndices;
  st->groupOrders.push_back(order);
  out->chart = chartOf(out->map, split, out->name);
  if (split && order.size() == out->chart.names.size() &&
      st->swaps.size() == static_cast<size_t>(ped->numMarks)) {
    for (int k : order) {
      out->chart.informMoth.push_back((st->swaps[k] & InformMoth) != 0);
      out->chart.informFath.push_back((st->swaps[k] & InformFath) != 0);
    }
  }
  out->heatmapSvg = heatmapSvg(st->matrix, order, {}, out->name + ": two-point linkage in map order");
  return writeOrderFile(inDir(*st, folder + "order.txt"), out->map.order) &&
         writeTextFile(inDir(*st, folder + "pairs.tsv"), pairsTsv(st->matrix, order)) &&
         writeTextFile(inDir(*st, folder + "rf.svg"), svgDocument(out->heatmapSvg));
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

void printSummary(const runState_t &st, const indexPage_t &page) {
  for (const indexGroup_t &g : page.groups) {
    std::vector<double> moth = positionsOf(g.map.distsMoth), fath = positionsOf(g.map.distsFath);
    printf("%-5s %3zu markers  %7.1f cM", g.name.c_str(), g.map.order.size(), moth.back());
    if (page.split) printf(" (mother) %7.1f cM (father)", fath.back());
    printf("  log10 L %.3f\n", g.map.logLlhd);
  }
  printf("%zu linkage groups, %zu unlinked markers\n", page.groups.size(), page.unlinked.size());
  printf("wrote %s\n", inDir(st, "index.html").c_str());
}

}  // namespace

int runRun(const runOptions_t &o) {
  runState_t st;
  st.opts = &o;
  if (!loadDataSet(o.data, &st.data) || !namesAreUnique(st.data)) return ExitBadInput;
  st.progress = progressWanted(o.quiet);
  st.dir = o.outDir;
  if (!st.folder.prepare(st.dir, o.force)) return ExitBadInput;
  pedigree_t *ped = st.data.ped.get();

  if (!pairMatrixFits(ped)) return ExitBadInput;
  if (isOutbred(st.data) && !writePhases(&st)) return ExitBadInput;
  st.matrix = computePairs(ped, st.progress, o.threads);
  std::vector<std::vector<int>> groups = linkageGroups(st.matrix, o.lod);
  if (!writeTextFile(inDir(st, "pairs.tsv"), pairsTsv(st.matrix, dataOrder(ped))) ||
      !writeTextFile(inDir(st, "groups.tsv"), groupsTsv(st.matrix, groups))) {
    return ExitBadInput;
  }

  indexPage_t page;
  page.dataPath = o.data;
  page.population = populationName(st.data);
  page.numInds = ped->numInds;
  page.numMarks = ped->numMarks;
  page.lod = o.lod;
  page.threads = o.threads;
  page.outbred = isOutbred(st.data);
  page.split = isOutbred(st.data);
  for (size_t g = 0; g < groups.size(); g++) {
    if (groups[g].size() < 2) {
      st.unlinked.insert(st.unlinked.end(), groups[g].begin(), groups[g].end());
      continue;
    }
    indexGroup_t group;
    group.name = strPrintf("LG%zu", g + 1);  // the number of the group in groups.tsv
    if (!mapGroup(&st, groups[g], &group)) return ExitBadInput;
    page.groups.push_back(std::move(group));
  }
  page.unlinked = markerNamesAt(ped, st.unlinked);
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
