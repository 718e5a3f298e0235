// qorv map: evaluate, build or improve the map of a list of markers and
// write its report and chart.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "mapping.h"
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
  cmd->add_option("-o,--output", o->output, "Map report to write (TSV)")->required();
  cmd->add_option("--chart", o->chart, "Chart of the map to write (SVG)");
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress display and no summary");
  return cmd;
}

namespace {

int mapType(const mapOptions_t &o) {
  if (o.evaluate) return MapEvaluate;
  if (o.build) return MapBuild;
  if (o.improve) return MapImprove;
  return o.order.empty() ? MapBuild : MapEvaluate;
}

void printSummary(const mapResult_t &res, bool split, const std::string &output) {
  std::vector<double> moth = positionsOf(res.distsMoth), fath = positionsOf(res.distsFath);
  if (split) {
    printf("%zu markers, length %.1f cM (mother) %.1f cM (father), log10 likelihood %.3f\n", res.order.size(),
           moth.back(), fath.back(), res.logLlhd);
  } else {
    printf("%zu markers, length %.1f cM, log10 likelihood %.3f\n", res.order.size(), moth.back(),
           res.logLlhd);
  }
  printf("order:");
  for (const std::string &name : res.order) printf(" %s", name.c_str());
  printf("\nreport written to %s\n", output.c_str());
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

  bool progress = progressWanted(o.quiet);
  if (isOutbred(data)) phaseWithProgress(ped, progress, o.threads);
  std::vector<std::string> names = markerNamesAt(ped, indices);
  int type = mapType(o);
  static const char *const labels[] = {"evaluating", "building", "improving"};
  mapResult_t found = computeMap(ped, names, o.split, type, labels[type], progress, o.threads);
  if (!found.ok || !found.computed) return ExitBadInput;
  // The library writes the report, refitting the order found and putting it
  // in its canonical form; the chart and the summary show the map as reported.
  // The report and the chart replace their old files together or not at all;
  // the chart's writer runs after the report's, whose result it draws.
  mapResult_t res;
  std::vector<output_t> outputs = {{o.output, [&](FILE *fp) {
                                      return writeMapRequestStream(ped, found.order, o.split, fp, &res, o.threads);
                                    }}};
  std::string chart;
  if (!o.chart.empty()) {
    outputs.push_back({o.chart, [&](FILE *fp) {
                         std::string title = "Map of " + o.data + (o.split ? " (mother and father)" : "");
                         chart = svgDocument(mapChartSvg(chartOf(res, o.split, title)));
                         return textWriter(chart)(fp);
                       }});
  }
  if (!writeOutputs(outputs)) return ExitBadInput;
  if (!o.quiet) printSummary(res, o.split, o.output);
  return ExitOk;
}

}  // namespace qorv::cli
