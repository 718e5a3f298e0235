// qorv twopoint: every pair of markers with its fraction, LOD and distance.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "mapping.h"
#include "pairs.h"
#include "progress.h"
#include "requests/memoryRequest.h"
#include "svgWriters.h"

namespace qorv::cli {

// Registers the twopoint subcommand and runs it. The options are bound to the fields of *o, which
// are filled when the app parses, so *o must outlive that parse; runTwopoint then reads them. A
// run loads the data, settles the marker order, phases outbred data unless told not to, and writes
// the table of pairs. With neither a heatmap nor an order file the pairs are streamed to the
// table; otherwise a matrix is computed first and serves the table, the heatmap and the count of
// unknown pairs.
CLI::App *addTwopointCommand(CLI::App &app, twopointOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "twopoint",
      "Recombination fraction, LOD and Kosambi distance of every pair of markers (outbred data are "
      "phased first, as groups, map and run do). NA: no individual is informative for both markers.");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("-o,--output", o->output, "Table of pairs to write (TSV)")->required();
  cmd->add_option("--heatmap", o->heatmap,
                  "Heatmap to write (SVG): recombination fractions above the diagonal, LODs below");
  cmd->add_option("--order", o->order,
                  "Order file: only its markers, in its order (e.g. a map order); default all markers in "
                  "data order");
  cmd->add_flag("--unphased", o->unphased,
                "Outbred data: estimate the pairs in the phases as coded in the file (a fraction above 0.5 "
                "then says the opposite phase fits better)");
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
  return cmd;
}

int runTwopoint(const twopointOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data)) return ExitBadInput;
  // Without an order file this order stands, and its size gives the marker count in the summary.
  std::vector<int> order = dataOrder(data.ped.get());
  if (!o.order.empty() && !readOrderIndices(data.ped.get(), o.order, &order)) return ExitBadInput;
  // Checked before phasing and pair estimation, so a refused data set ends the run before that
  // work starts.
  if (!pairMatrixFits(data.ped.get())) return ExitBadInput;

  bool progress = progressWanted(o.quiet);
  // Pairs in coupling in one parent and repulsion in the other look unlinked
  // until the data are phased.
  if (isOutbred(data) && !o.unphased) phaseWithProgress(data.ped.get(), progress, o.threads);
  long unknown = 0;
  if (o.heatmap.empty() && o.order.empty()) {
    // Nothing else needs the matrix: the pairs go to the file as they come.
    if (!writePairsStreamed(data.ped.get(), o.output, progress, o.threads, &unknown)) return ExitBadInput;
  } else {
    // The matrix is computed from the whole data set; order only selects and arranges what is
    // written from it.
    twoPointMatrix_t matrix = computePairs(data.ped.get(), progress, o.threads);
    if (!writePairsTsv(o.output, matrix, order)) return ExitBadInput;
    if (!o.heatmap.empty()) {
      std::string title = "Two-point linkage: " + o.data;
      // The empty group list leaves the heatmap without separators or group names. A failure here
      // comes after the table has been written.
      if (!writeTextFile(o.heatmap, svgDocument(heatmapSvg(matrix, order, {}, title)))) return ExitBadInput;
    }
    for (size_t a = 0; a < order.size(); a++) {
      for (size_t b = a + 1; b < order.size(); b++) {
        // The LOD is read with the larger index first, whichever marker comes first in the order:
        // markers 5 and 2 are read at lods[5][2].
        int hi = std::max(order[a], order[b]), lo = std::min(order[a], order[b]);
        unknown += std::isnan(matrix.lods[hi][lo]) ? 1 : 0;
      }
    }
  }
  if (!o.quiet) {
    // Pairs are unordered: 4 markers give 4 * 3 / 2 = 6, and none or one gives 0.
    size_t n = order.size();
    printf("%s, %s written to %s", countOf(n, "marker").c_str(),
           countOf(n * (n > 0 ? n - 1 : 0) / 2, "pair").c_str(), o.output.c_str());
    if (unknown) printf(" (%s unknown: NA)", countOf(static_cast<size_t>(unknown), "pair").c_str());
    printf("\n");
  }
  return ExitOk;
}

}  // namespace qorv::cli
