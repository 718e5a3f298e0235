// What the subcommands of qorv share: exit statuses, the data set with its
// population, marker names, output files.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace CLI {
class App;
}

namespace qorv::cli {

// Exit statuses of the program.
enum : int {
  ExitOk = 0,
  ExitBadInput = 1,  // a data, order or output file cannot be used; stderr says why
  ExitUsage = 2      // the command line itself is wrong
};

struct pedDeleter_t {
  void operator()(pedigree_t *ped) const;
};
using pedPtr_t = std::unique_ptr<pedigree_t, pedDeleter_t>;

// A data set read from a file, with the path it was read from.
struct dataSet_t {
  pedPtr_t ped;
  std::string path;
};

// True when the header of the data set's file names an outbred full-sib family.
bool isOutbred(const dataSet_t &data);

// The population as geneticists say it: "backcross (BC1)", "intercross (F2)"
// or "outbred full-sib family" (the data file's keywords stay as they are).
const char *populationName(int fileType);
const char *populationName(const dataSet_t &data);

// Reads the data file at `path`. False when it cannot be read; the reader has
// written why on stderr.
bool loadDataSet(const std::string &path, dataSet_t *data);

// True when no two markers of the data set share a name; otherwise an
// "Error: " line names the first repeated name. Maps pass markers by name.
bool namesAreUnique(const dataSet_t &data);

// The indices 0..numMarks-1 of the markers, in data order.
std::vector<int> dataOrder(const pedigree_t *ped);

// Reads the order file at `path` into indices of the data set, in file order.
// False with the reader's messages, or an "Error: " line for a repeated marker
// (the strict resolveMarkerNames).
bool readOrderIndices(pedigree_t *ped, const std::string &path, std::vector<int> *indices);

// Phases the data set in place (phasePedigree on `threads` threads, 0 for
// every core) with a progress display when `progress`; returns one swap_t
// code per marker.
std::vector<swap_t> phaseWithProgress(pedigree_t *ped, bool progress, int threads);

// The markers of `indices` that have an informative observation, in their
// order; the others are named once in a "Warning: " line (the first few
// names) as left out of groups and maps.
std::vector<int> withoutUninformative(const pedigree_t *ped, const std::vector<int> &indices);

// Adds the --threads option, shared by every subcommand, to `cmd`.
void addThreadsOption(CLI::App *cmd, int *threads);

// Adds --lod and --max-rf, the two conditions of a link between markers.
void addLinkOptions(CLI::App *cmd, double *lod, double *maxRf);

// Adds --seed, the seed of every random choice of the subcommand.
void addSeedOption(CLI::App *cmd, unsigned *seed);

// Writes the file at `path` whole or not at all (a temporary beside it,
// renamed over it once `write` and the flush succeeded). False with one
// "Error: cannot write <path>: <reason>" line when the file cannot be opened
// or completed; the old file then stays as it was.
bool writeOutput(const std::string &path, const std::function<bool(FILE *fp)> &write);

// One of the outputs of a command that writes several.
struct output_t {
  std::string path;
  std::function<bool(FILE *fp)> write;
};

// Writes several outputs so that a failure of any (a bad second path, a full
// disk) leaves every target as it was: all are opened and written before the
// first is renamed into place. False with one "Error: " line.
bool writeOutputs(const std::vector<output_t> &outputs);

// Writes `text` to the file at `path`, replacing it whole. False with an "Error: " line.
bool writeTextFile(const std::string &path, const std::string &text);

// A writer of `text` (which must outlive it) for writeOutput and writeOutputs.
std::function<bool(FILE *fp)> textWriter(const std::string &text);

// Writes an order file: one name per line. No "name" header line, which the
// order reader would take for a marker of that name if the data set has one.
bool writeOrderFile(const std::string &path, const std::vector<std::string> &names);

// printf into a std::string.
std::string strPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qorv::cli
