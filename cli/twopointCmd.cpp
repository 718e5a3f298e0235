// qorv twopoint: every pair of markers with its fraction, LOD and distance.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "pairs.h"
#include "progress.h"
#include "requests/memoryRequest.h"
#include "svgWriters.h"

namespace qorv::cli {

CLI::App *addTwopointCommand(CLI::App &app, twopointOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "twopoint",
      "Recombination fraction, LOD and Kosambi distance of every pair of markers, for the data as given "
      "(phase outbred data first: qorv phase --write-data).");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("-o,--output", o->output, "Table of pairs to write (TSV)")->required();
  cmd->add_option("--heatmap", o->heatmap,
                  "Heatmap to write (SVG): recombination fractions above the diagonal, LODs below");
  cmd->add_option("--order", o->order,
                  "Order file: only its markers, in its order (e.g. a map order); default all markers in "
                  "data order");
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
  return cmd;
}

int runTwopoint(const twopointOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data)) return ExitBadInput;
  std::vector<int> order = dataOrder(data.ped.get());
  if (!o.order.empty() && !readOrderIndices(data.ped.get(), o.order, &order)) return ExitBadInput;
  if (!pairMatrixFits(data.ped.get())) return ExitBadInput;

  twoPointMatrix_t matrix = computePairs(data.ped.get(), progressWanted(o.quiet), o.threads);
  if (!writeTextFile(o.output, pairsTsv(matrix, order))) return ExitBadInput;
  if (!o.heatmap.empty()) {
    std::string title = "Two-point linkage: " + o.data;
    if (!writeTextFile(o.heatmap, svgDocument(heatmapSvg(matrix, order, {}, title)))) return ExitBadInput;
  }
  if (!o.quiet) {
    size_t n = order.size();
    printf("%zu markers, %zu pairs written to %s\n", n, n * (n > 0 ? n - 1 : 0) / 2, o.output.c_str());
  }
  return ExitOk;
}

}  // namespace qorv::cli
