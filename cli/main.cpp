// qorv: genetic linkage mapping from the command line. Parses the command
// line and hands over to one subcommand; see commands.h.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cliCommon.h"
#include "commands.h"
#include "qorv/version.h"

using namespace qorv::cli;

namespace {

const char *const Footer =
    "Exit status: 0 on success, 1 when an input or output file cannot be used (the messages say why),\n"
    "2 when the command line is wrong.";

// The option structs live here because the add functions keep pointers into them: parse fills
// them, and the chosen handler reads them before this function returns.
int dispatch(int argc, char **argv) {
  CLI::App app{"qorv: genetic linkage mapping of F2 crosses and outbred full-sib families."};
  app.footer(Footer);
  app.set_version_flag("--version", "qorv " QORV_VERSION);
  // Exactly one subcommand must be given, so after a successful parse one of the seven is set. The
  // final return relies on this: when the six tests fail, it must be `run`.
  app.require_subcommand(1);
  twopointOptions_t twopoint;
  phaseOptions_t phase;
  groupsOptions_t groups;
  mapOptions_t map;
  runOptions_t run;
  importOptions_t import;
  exportOptions_t exportOpts;
  CLI::App *twopointCmd = addTwopointCommand(app, &twopoint);
  CLI::App *phaseCmd = addPhaseCommand(app, &phase);
  CLI::App *groupsCmd = addGroupsCommand(app, &groups);
  CLI::App *mapCmd = addMapCommand(app, &map);
  CLI::App *runCmd = addRunCommand(app, &run);
  CLI::App *importCmd = addImportCommand(app, &import);
  CLI::App *exportCmd = addExportCommand(app, &exportOpts);
  for (CLI::App *cmd : {twopointCmd, phaseCmd, groupsCmd, mapCmd, runCmd, importCmd, exportCmd})
    cmd->footer(Footer);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 also throws for --help and --version. app.exit prints the fitting text and returns 0
    // for these, which gives ExitOk; its various error codes all become ExitUsage.
    return app.exit(e) == 0 ? ExitOk : ExitUsage;
  }
  if (twopointCmd->parsed()) return runTwopoint(twopoint);
  if (phaseCmd->parsed()) return runPhase(phase);
  if (groupsCmd->parsed()) return runGroups(groups);
  if (mapCmd->parsed()) return runMap(map);
  if (importCmd->parsed()) return runImportCommand(import);
  if (exportCmd->parsed()) return runExportCommand(exportOpts);
  return runRun(run);
}

}  // namespace

// Last stop for exceptions that dispatch does not handle, such as std::bad_alloc from a
// subcommand. They end with a message and the status of a failed run instead of terminating the
// program.
int main(int argc, char **argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, "Internal error: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "Internal error: unknown failure\n");
  }
  return ExitBadInput;
}
