// qorv groups: linkage groups by single linkage of the pairs whose LOD
// reaches a threshold.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "pairs.h"
#include "progress.h"
#include "requests/memoryRequest.h"

namespace qorv::cli {

CLI::App *addGroupsCommand(CLI::App &app, groupsOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "groups",
      "Linkage groups: markers joined by chains of pairs whose two-point LOD reaches the threshold "
      "(outbred data are phased first).");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("--lod", o->lod, "LOD threshold of a link")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("-o,--output", o->output, "Table of groups to write (TSV: group, marker)")->required();
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
  return cmd;
}

int runGroups(const groupsOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data)) return ExitBadInput;

  bool progress = progressWanted(o.quiet);
  // Outbred pairs in coupling in one parent and repulsion in the other look
  // unlinked until the data are phased.
  if (!pairMatrixFits(data.ped.get())) return ExitBadInput;
  if (isOutbred(data)) phaseWithProgress(data.ped.get(), progress, o.threads);
  twoPointMatrix_t matrix = computePairs(data.ped.get(), progress, o.threads);
  std::vector<std::vector<int>> groups = linkageGroups(matrix, o.lod);
  if (!writeTextFile(o.output, groupsTsv(matrix, groups))) return ExitBadInput;
  if (!o.quiet) {
    for (size_t g = 0; g < groups.size(); g++) printf("LG%zu\t%zu markers\n", g + 1, groups[g].size());
    printf("%zu groups at LOD %g written to %s\n", groups.size(), o.lod, o.output.c_str());
  }
  return ExitOk;
}

}  // namespace qorv::cli
