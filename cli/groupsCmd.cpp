// qorv groups: linkage groups by single linkage of the pairs whose LOD
// reaches a threshold.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "mapping.h"
#include "pairs.h"
#include "progress.h"
#include "requests/memoryRequest.h"

namespace qorv::cli {

CLI::App *addGroupsCommand(CLI::App &app, groupsOptions_t *o) {
  CLI::App *cmd = app.add_subcommand(
      "groups",
      "Linkage groups: markers joined by chains of pairs whose two-point LOD reaches --lod and whose "
      "recombination fraction is at most --max-rf (outbred data are phased first). Markers linked to no "
      "other are unlinked.");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  addLinkOptions(cmd, &o->lod, &o->maxRf);
  cmd->add_option("-o,--output", o->output, "Table of groups to write (TSV: group, marker)")->required();
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
  return cmd;
}

// Progress, the group lines and the closing summary depend on quiet, but errors and warnings do
// not. The summary comes after the table has been written, so it never announces a file that
// failed.
int runGroups(const groupsOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data)) return ExitBadInput;

  bool progress = progressWanted(o.quiet);
  // Outbred pairs in coupling in one parent and repulsion in the other look
  // unlinked until the data are phased.
  if (!pairMatrixFits(data.ped.get())) return ExitBadInput;
  // Phasing changes the pedigree in place, so it has to come before computePairs, which reads the
  // same pedigree.
  if (isOutbred(data)) phaseWithProgress(data.ped.get(), progress, o.threads);
  twoPointMatrix_t matrix = computePairs(data.ped.get(), progress, o.threads);
  // The returned list is dropped on purpose: the matrix and the groups still cover every marker,
  // and the warning appears even with --quiet.
  withoutUninformative(data.ped.get(), dataOrder(data.ped.get()));  // warns; they are unlinked
  std::vector<std::vector<int>> groups = linkageGroups(matrix, o.lod, o.maxRf);
  if (!writeTextFile(o.output, groupsTsv(matrix, groups))) return ExitBadInput;
  if (!o.quiet) {
    size_t linked = 0, unlinked = 0;
    for (size_t g = 0; g < groups.size(); g++) {
      // A group of one marker counts as unlinked and gets no line. The printed number is the
      // position in groups plus one: sizes 5, 3, 1 print LG1 and LG2, then a summary of 2 groups
      // and 1 unlinked marker.
      if (groups[g].size() < 2) {
        unlinked++;
        continue;
      }
      linked++;
      printf("LG%zu\t%s\n", g + 1, countOf(groups[g].size(), "marker").c_str());
    }
    printf("%s and %s at LOD %g and fractions up to %g written to %s\n", countOf(linked, "group").c_str(),
           countOf(unlinked, "unlinked marker").c_str(), o.lod, o.maxRf, o.output.c_str());
  }
  return ExitOk;
}

}  // namespace qorv::cli
