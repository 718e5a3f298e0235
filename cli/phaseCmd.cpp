// qorv phase: the linkage phases of an outbred family, and the phased data.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "mapping.h"
#include "progress.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"

namespace qorv::cli {

// The options are bound to the fields of `*o` and filled when the command line is parsed, so `o`
// must outlive the parsing.
CLI::App *addPhaseCommand(CLI::App &app, phaseOptions_t *o) {
  CLI::App *cmd = app.add_subcommand("phase", "Linkage phases of the markers of an outbred full-sib family.");
  cmd->add_option("DATA", o->data, "Genotype data file")->required();
  cmd->add_option("-o,--output", o->output, "Phase file to write (marker and {mother father} phase)")
      ->required();
  cmd->add_option("--write-data", o->writeData, "Also write the phased data set as a data file");
  addThreadsOption(cmd, &o->threads);
  cmd->add_flag("-q,--quiet", o->quiet, "No progress display and no summary");
  return cmd;
}

// Loads the data, refuses anything but an outbred family, phases it and then writes the results.
// Nothing is written before the phasing has finished.
int runPhase(const phaseOptions_t &o) {
  dataSet_t data;
  if (!loadDataSet(o.data, &data)) return ExitBadInput;
  if (!isOutbred(data)) {
    fprintf(stderr,
            "Error: %s is an %s: its phases are known from the cross, only an outbred family is phased\n",
            o.data.c_str(), populationName(data));
    return ExitBadInput;
  }

  pedigree_t *ped = data.ped.get();
  // Has to come before the outputs: the phase file is written from `swaps`, and both writers read
  // `ped`.
  std::vector<swap_t> swaps = phaseWithProgress(ped, progressWanted(o.quiet), o.threads);
  // Both files replace their old ones together: a bad --write-data path leaves
  // the phase file of an earlier run as it was.
  std::vector<output_t> outputs = {
      {o.output, [&](FILE *fp) { return writePhaseStream(ped, swaps, fp, o.output.c_str()); }}};
  if (!o.writeData.empty())
    outputs.push_back(
        {o.writeData, [&](FILE *fp) { return writePedigreeStream(ped, fp, o.writeData.c_str()); }});
  // The writers hold references to `ped`, `swaps` and `o`, so they must run while this frame is
  // alive.
  if (!writeOutputs(outputs)) return ExitBadInput;
  if (!o.quiet) {
    int moth = 0, fath = 0, swapped = 0;
    // The counts overlap. A marker informative in both parents adds one to each parent's count,
    // while one swapped in both adds only one to `swapped`.
    for (swap_t s : swaps) {
      moth += (s & InformMoth) != 0;
      fath += (s & InformFath) != 0;
      swapped += (s & (SwapMoth | SwapFath)) != 0;
    }
    printf("%s: %d informative in the mother, %d in the father, %d with a phase swapped\n",
           countOf(swaps.size(), "marker").c_str(), moth, fath, swapped);
    printf("phases written to %s\n", o.output.c_str());
  }
  return ExitOk;
}

}  // namespace qorv::cli
