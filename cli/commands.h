// The subcommands of qorv. Each add...Command declares its options on the
// program's parser and fills an options record; each run... does the work
// once the command line is parsed and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qorv::cli {

struct twopointOptions_t {
  std::string data, output, heatmap, order;
  bool quiet = false;
  bool unphased = false;  // outbred data: the estimates of the phases as coded
  int threads = 0;        // 0: every core
};
CLI::App *addTwopointCommand(CLI::App &app, twopointOptions_t *opts);
int runTwopoint(const twopointOptions_t &opts);

struct phaseOptions_t {
  std::string data, output, writeData;
  bool quiet = false;
  int threads = 0;  // 0: every core
};
CLI::App *addPhaseCommand(CLI::App &app, phaseOptions_t *opts);
int runPhase(const phaseOptions_t &opts);

struct groupsOptions_t {
  std::string data, output;
  double lod = 3;
  double maxRf = 0.3;
  bool quiet = false;
  int threads = 0;  // 0: every core
};
CLI::App *addGroupsCommand(CLI::App &app, groupsOptions_t *opts);
int runGroups(const groupsOptions_t &opts);

struct mapOptions_t {
  std::string data, output, chart, order;
  std::vector<std::string> markers;
  bool split = false, evaluate = false, build = false, improve = false;
  std::string method = "auto";  // of a build: auto, insertion or large
  bool noBins = false;          // a build maps every marker, identical ones included
  bool quiet = false;
  unsigned seed = 1;  // of the improvement's random draws
  int threads = 0;    // 0: every core
};
CLI::App *addMapCommand(CLI::App &app, mapOptions_t *opts);
int runMap(const mapOptions_t &opts);

struct runOptions_t {
  std::string data, outDir;
  double lod = 3;
  std::string method = "auto";  // of every group's build: auto, insertion or large
  bool noBins = false;          // the builds map every marker, identical ones included
  double maxRf = 0.3;
  bool quiet = false;
  unsigned seed = 1;   // of the improvement's random draws
  bool force = false;  // write beside files of no earlier run
  int threads = 0;     // 0: every core
};
CLI::App *addRunCommand(CLI::App &app, runOptions_t *opts);
int runRun(const runOptions_t &opts);

struct importOptions_t {
  std::string input, output, format, cross, mother, father, parentA, parentB, ordersDir, report;
  std::vector<std::string> samples, genotypes;
  int minGq = 0, minDp = 0;
  double maxMissing = 1, maxDistortion = 0;
  bool quiet = false;
};
CLI::App *addImportCommand(CLI::App &app, importOptions_t *opts);
int runImportCommand(const importOptions_t &opts);

struct exportOptions_t {
  std::string runDir, format, output, data;
};
CLI::App *addExportCommand(CLI::App &app, exportOptions_t *opts);
int runExportCommand(const exportOptions_t &opts);

}  // namespace qorv::cli
