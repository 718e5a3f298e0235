// qorv export: the maps of a finished `qorv run` folder for other programs.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cliCommon.h"
#include "commands.h"
#include "requests/exportRequest.h"
#include "util/atomicFile.h"

namespace qorv::cli {

// The options are bound to the fields of o, so the record must outlive the parse. The folder and
// the format are checked during parsing, which means runExportCommand starts with an existing
// directory and one of the three format names.
CLI::App *addExportCommand(CLI::App &app, exportOptions_t *o) {
  CLI::App *cmd = app.add_subcommand("export",
                                     "Exports the maps of a finished `qorv run` folder: an R/qtl CSV with "
                                     "the map (groups as chromosomes), a "
                                     "MapChart-style text file, or run.json for scripts.");
  cmd->add_option("RUN_DIR", o->runDir, "Folder written by qorv run")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--format", o->format, "What to write")
      ->required()
      ->check(CLI::IsMember({"rqtl", "mapchart", "json"}));
  cmd->add_option("-o,--output", o->output, "File to write")->required();
  cmd->add_option("--data", o->data,
                  "Data file of an F2 run, when the path that index.html records does not lead to it");
  return cmd;
}

int runExportCommand(const exportOptions_t &o) {
  runInfo_t info;
  std::string text;
  // exportRun works from the info that readRunInfo fills, and the || skips it when reading fails.
  // The whole text is built in memory before the output is touched, so a failed export leaves an
  // existing file alone.
  if (!readRunInfo(o.runDir, o.data, &info) || !exportRun(info, o.format, &text)) return ExitBadInput;
  std::string error;
  if (!writeFileAtomically(o.output, text, &error)) {
    fprintf(stderr, "Error: cannot write %s\n", error.c_str());
    return ExitBadInput;
  }
  return ExitOk;
}

}  // namespace qorv::cli
