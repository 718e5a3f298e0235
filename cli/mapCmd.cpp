// qorv map: evaluate, build or improve the map of a list of markers and
// write its report and chart.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cliCommon.h"
#include "commands.h"
#include "mapping.h"
#include "overviewSvg.h"
#include "progress.h"
#include "requests/markerNames.h"

namespace qorv::cli {

CLI::App *addMapCommand(CLI::App &app, mapOptions_t *o) {
  CLI::App *cmd =
      app.add_subcommand("map",
                         "Map of a list of markers: evaluate a given order, build an order, or improve one "
                         "(outbred data are phased first).");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  CLI::Option *markers =
      cmd->add_option("--markers", o->markers, "Markers of the map, comma separated (default: all markers)")
          ->delimiter(',');
  CLI::Option *order = cmd->add_option("--order", o->order, "Order file: the markers of the map, in order");
  markers->excludes(order);
  cmd->add_flag("--split", o->split,
                "Separate maternal and paternal recombination fractions and error rates");
  CLI::Option *evaluate =
      cmd->add_flag("--evaluate", o->evaluate, "Fit the given order (default with --order)");
  CLI::Option *build = cmd->add_flag("--build", o->build, "Find an order of the markers (default otherwise)");
  CLI::Option *improve =
      cmd->add_flag("--improve", o->improve, "Fit the given order, then search for a better one");
  evaluate->excludes(build)->excludes(improve);
  build->excludes(improve);
  addBuildOptions(cmd, &o->method, &o->noBins);
  cmd->add_option("-o,--output", o->output, "Map report to write (TSV)")->required();
  cmd->add_option("--chart", o->chart, "Chart of the map to write (SVG)");
  addSeedOption(cmd, &o->seed);
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress display and no summary");
  return cmd;
}

namespace {

// The bins file of a build, beside its report: "lg2.tsv" gives "lg2.bins.tsv".
std::string binsPathFor(const std::string &report) {
  const std::string ext = ".tsv";
  bool hasExt =
      report.size() > ext.size() && report.compare(report.size() - ext.size(), ext.size(), ext) == 0;
  return (hasExt ? report.substr(0, report.size() - ext.size()) : report) + ".bins.tsv";
}

int mapType(const mapOptions_t &o) {
  if (o.evaluate) return MapEvaluate;
  if (o.build) return MapBuild;
  if (o.improve) return MapImprove;
  return o.order.empty() ? MapBuild : MapEvaluate;
}

void printSummary(const mapResult_t &res, bool split, const std::string &output, unsigned seed, int type,
                  const groupMapResult_t *group) {
  if (group)
    printf("ordered %d bins of %zu markers by the %s method, then refined\n", group->numBins,
           res.order.size(), mapMethodName(group->method));
  std::vector<double> moth = positionsOf(res.distsMoth), fath = positionsOf(res.distsFath);
  std::string markers = countOf(res.order.size(), "marker");
  if (split) {
    printf("%s, length %.1f cM (mother) %.1f cM (father), log10 likelihood %.3f\n", markers.c_str(),
           moth.back(), fath.back(), res.logLlhd);
  } else {
    printf("%s, length %.1f cM, log10 likelihood %.3f\n", markers.c_str(), moth.back(), res.logLlhd);
  }
  printf("EM continued for %s to convergence\n", countOf(res.emSteps, "step").c_str());
  printf("order:");
  for (const std::string &name : res.order) printf(" %s", name.c_str());
  printf("\n");
  if (type == MapImprove) printf("improvement seeded with %u\n", seed);
  printf("report written to %s\n", output.c_str());
  if (group) printf("bins written to %s\n", binsPathFor(output).c_str());
}

}  // namespace

int runMap(const mapOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data) || !namesAreUnique(data)) return ExitBadInput;
  pedigree_t *ped = data.ped.get();
  std::vector<int> indices;
  if (!o.order.empty()) {
    if (!readOrderIndices(ped, o.order, &indices)) return ExitBadInput;
  } else if (!o.markers.empty()) {
    if (!resolveMarkerNames(ped, o.markers, NamesStrict, &indices)) return ExitBadInput;
  } else {
    indices = dataOrder(ped);
  }
  if (indices.empty()) {
    fprintf(stderr, "Error: %s has no markers to map\n", o.data.c_str());
    return ExitBadInput;
  }

  // A marker without an informative observation cannot be placed: left out.
  std::vector<int> kept = withoutUninformative(ped, indices);
  if (kept.empty()) {
    fprintf(stderr, "Error: no marker of the map has an informative observation\n");
    return ExitBadInput;
  }
  indices = kept;
  bool progress = progressWanted(o.quiet);
  std::vector<swap_t> swaps;
  if (isOutbred(data)) swaps = phaseWithProgress(ped, progress, o.threads);
  std::vector<std::string> names = markerNamesAt(ped, indices);
  int type = mapType(o);
  static const char *const labels[] = {"evaluating", "building", "improving"};
  // A build goes through the group request: bins, the method for the
  // group's size and the likelihood refinement that every build ends with.
  groupMapResult_t group;
  mapResult_t found;
  if (type == MapBuild) {
    groupMapOptions_t opts = groupOptions(o.method, o.noBins, o.threads);
    opts.seed = o.seed;
    group = computeGroupMap(ped, names, o.split, opts, labels[type], progress);
    found = group.map;
  } else {
    found = computeMap(ped, names, o.split, type, labels[type], progress, o.threads, o.seed);
  }
  if (!found.ok || !found.computed) return ExitBadInput;
  // The library writes the report, refitting the order found and putting it
  // in its canonical form; the chart and the summary show the map as reported.
  // The report and the chart replace their old files together or not at all;
  // the chart's writer runs after the report's, whose result it draws.
  mapResult_t res;
  std::vector<output_t> outputs = {{o.output, [&](FILE *fp) {
                                      return writeMapRequestStream(ped, found.order, o.split, fp, &res,
                                                                   o.threads, true);
                                    }}};
  std::string chartText;
  if (!o.chart.empty()) {
    // Drawn by the rules of run's charts: the overview's scale for this one
    // group, with its axis, enlarged only where the names need it.
    outputs.push_back({o.chart, [&](FILE *fp) {
                         std::string title = "Map of " + o.data + (o.split ? " (mother and father)" : "");
                         chartMap_t chart = chartOf(res, o.split, title);
                         if (type == MapBuild) chart.binMember = binMemberFlags(group, res.order);
                         markInformative(res, swaps, &chart);
                         double common = commonScale({chart});
                         chartText = svgDocument(mapChartSvg(chart, chartScale(chart, common), common));
                         return textWriter(chartText)(fp);
                       }});
  }
  // A build's bins, in the order of the report (written before this writer runs).
  std::string binsText;
  if (type == MapBuild) {
    outputs.push_back({binsPathFor(o.output), [&](FILE *fp) {
                         binsText = binsTsv(group, res.order);
                         return textWriter(binsText)(fp);
                       }});
  }
  if (!writeOutputs(outputs)) return ExitBadInput;
  if (!o.quiet) printSummary(res, o.split, o.output, o.seed, type, type == MapBuild ? &group : nullptr);
  return ExitOk;
}

}  // namespace qorv::cli
